// FrameResampler: mono blocks at the capture rate in, 480-sample frames at 16 kHz out.
//
//   auto resampler = FrameResampler::create(48000);           // "Failed to create resampler" for 0
//   resampler->push(block, [&](std::span<const float> frame) { detect(frame); });   // any length
//   resampler->finish(on_frame);                               // end of a take: pads and flushes
//
// Above or below 16 kHz the samples go through a synchronous FFT (overlap-add) converter fed in
// fixed blocks of 1024 capture-rate samples; at exactly 16 kHz they are only regrouped. Emitted
// frames are views of an internal buffer, valid only during the callback (copy to keep). After
// finish() the next push starts from empty buffers; the converter's own state carries on.
// Nothing is allocated after construction. Not shared: one thread feeds an instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvalo::audio_toolkit::audio {

// A non-owning reference to a frame callback (no allocation, unlike std::function).
class FrameSink {
 public:
  template <typename F>
    requires std::is_invocable_v<F&, std::span<const float>> && (!std::is_same_v<std::remove_cvref_t<F>, FrameSink>)
  FrameSink(F&& f)  // NOLINT: implicit on purpose, callers pass a lambda
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, std::span<const float> frame) { (*static_cast<std::remove_reference_t<F>*>(o))(frame); }) {}
  void operator()(std::span<const float> frame) const { call_(object_, frame); }

 private:
  void* object_;
  void (*call_)(void*, std::span<const float>);
};

struct ResamplerError {
  std::string message;  // "Failed to create resampler"
};

class FftConverter;

class FrameResampler {
 public:
  static constexpr uint32_t kOutputRate = 16000;
  static constexpr std::size_t kBlockLength = 1024;  // capture-rate samples per conversion
  static constexpr std::size_t kFrameLength = 480;   // 30 ms at 16 kHz

  // A resampler from `capture_rate` Hz; fails for 0 with "Failed to create resampler".
  static std::expected<FrameResampler, ResamplerError> create(uint32_t capture_rate);

  FrameResampler(FrameResampler&&) noexcept;
  FrameResampler& operator=(FrameResampler&&) noexcept;
  ~FrameResampler();

  // Emits every frame the block completes, in order, before returning.
  void push(std::span<const float> block, FrameSink emit);
  // Converts a partial block padded with zeros, emits a partial frame padded with zeros, and
  // leaves both buffers empty. On empty buffers it emits nothing.
  void finish(FrameSink emit);

  bool converts() const { return converter_ != nullptr; }

 private:
  explicit FrameResampler(std::unique_ptr<FftConverter> converter);
  void assemble(std::span<const float> samples, FrameSink emit);
  void convert_input(FrameSink emit);

  std::vector<float> input_;   // capture-rate samples of the next block (at most 1024)
  std::vector<float> frame_;   // 16 kHz samples of the frame being filled (at most 480)
  std::unique_ptr<FftConverter> converter_;  // null at 16 kHz
};

// The FFT overlap-add converter behind FrameResampler, usable on its own (one channel).
// With g = gcd(from, to) and n = ceil(1024 / (from / g)) it converts FFT blocks of n * from / g
// input samples into n * to / g output samples through a windowed-sinc low-pass (Blackman-Harris
// window, cut-off just below the lower Nyquist frequency), keeping the remainder and the overlap
// between calls.
class FftConverter {
 public:
  FftConverter(uint32_t from_rate, uint32_t to_rate, std::size_t max_chunk);
  ~FftConverter();
  FftConverter(const FftConverter&) = delete;
  FftConverter& operator=(const FftConverter&) = delete;

  // Appends `chunk` (at most max_chunk samples) and converts every complete FFT block; returns
  // the output (zero or more whole output blocks), valid until the next call.
  std::span<const float> process(std::span<const float> chunk);

  std::size_t block_in() const { return block_in_; }
  std::size_t block_out() const { return block_out_; }

 private:
  struct Fft;
  void convert_block(const float* in, float* out);

  std::size_t block_in_;
  std::size_t block_out_;
  std::unique_ptr<Fft> fft_;
  std::vector<float> saved_;     // input waiting for a complete block (capacity block_in + max_chunk)
  std::size_t saved_len_ = 0;
  std::vector<float> overlap_;   // tail of earlier blocks not yet output (transform size - block_out)
  std::vector<float> output_;    // the output of one call
};

// Mono from interleaved samples: each complete frame of `channels` samples becomes their mean
// (summed in channel order); an incomplete trailing frame is dropped. `out` is resized (it
// keeps its capacity, so a reused buffer does not allocate). One channel copies unchanged.
void downmix_to_mono(std::span<const float> interleaved, std::size_t channels, std::vector<float>& out);

}  // namespace orvalo::audio_toolkit::audio
