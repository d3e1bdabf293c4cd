// A pull source of interleaved 32-bit float samples: what the audio decoder yields and what the
// speech chain (time stretch, limiter, the output sink) passes on, one sample per call.
//
//   while (auto s = source.next()) consume(*s);     // nullopt: the source has ended
//   std::size_t got = source.read(block);            // or a block at a time: fewer only at the end
//   if (auto sought = source.try_seek(2.5s); !sought) log(sought.error());
//
// Not shared between threads: one thread (the audio thread, for playback) pulls a source.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace orvalo::platform {

// Time within a source, in seconds with fractions.
using SourceTime = std::chrono::duration<double>;

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // The next sample (channel after channel within a frame), or nullopt at the end.
  virtual std::optional<float> next() = 0;
  // Fills `out` with the next samples, as many calls of next() would; returns how many were
  // written, fewer than out.size() only when the source has ended. Sources that hold their
  // samples in blocks override it to copy them without a call per sample.
  virtual std::size_t read(std::span<float> out) {
    std::size_t n = 0;
    for (; n < out.size(); ++n) {
      auto s = next();
      if (!s) break;
      out[n] = *s;
    }
    return n;
  }
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // Moves to time `t`; the next sample is the first of the frame there. Fails with a text when
  // the source cannot seek (it is left as it was, or at a place the caller should not rely on).
  virtual std::expected<void, std::string> try_seek(SourceTime t) = 0;
};

}  // namespace orvalo::platform
