// TimeStretch: speech played faster or slower without a change of pitch, as a sample source over
// the decoded speech (overlap-add of fixed segments, each taken near its nominal place where it
// best continues what was played last). At a rate of 1 (within 0.01) samples pass through as
// they are.
//
//   auto rate = std::make_shared<std::atomic<std::uint32_t>>(150);      // percent, 50..300 used
//   auto position = std::make_shared<std::atomic<std::uint64_t>>(0);    // ms of the speech read
//   TimeStretch stretch(std::move(decoder), rate, position);
//   while (auto s = stretch.next()) ...                                 // on the audio thread
//   std::size_t got = stretch.read(block);                              // or a block at a time
//
// Sizes at sample rate sr: window W = sr × 30 ms, overlap O = W / 2 (every segment and every
// output step), search radius H = sr × 15 ms. Each step emits O frames and moves the read position
// by O × rate frames. The rate is read before every step or passed-through sample; the position
// (⌊read position / sr × 1000⌋) is written after each. Correlations, scores and the mixing are
// 32-bit floats (a candidate's energy is taken from 64-bit running sums of squares), the read
// position a 64-bit float. One thread pulls it; the two shared values are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/sample_source.h"

namespace orvalo::audio_toolkit::audio {

class TimeStretch final : public platform::SampleSource {
 public:
  TimeStretch(std::unique_ptr<platform::SampleSource> inner, std::shared_ptr<std::atomic<std::uint32_t>> rate,
              std::shared_ptr<std::atomic<std::uint64_t>> position);

  std::optional<float> next() override;
  // The samples next() would give, a block at a time: at a rate of 1 they are copied from the
  // inner source's own block reads; otherwise whole steps are copied out of the output queue.
  // The rate is read before every step or run of passed-through samples, the position written
  // after each.
  std::size_t read(std::span<float> out) override;
  std::uint16_t channels() const override { return ch_; }
  std::uint32_t sample_rate() const override { return sr_; }
  // Seeks the inner source (its failure is returned unchanged), then empties every buffer and
  // shows the target in the position at once.
  std::expected<void, std::string> try_seek(platform::SourceTime t) override;

  std::uint32_t window() const { return window_; }
  std::uint32_t overlap() const { return overlap_; }
  std::uint32_t search_radius() const { return radius_; }

 private:
  enum class Step { Emitted, End };

  float current_rate() const;
  std::optional<float> pass_through();
  std::size_t pass_through_run(std::span<float> out);
  Step step(float rate);
  void fill(std::uint64_t want);
  std::int64_t search(std::int64_t lo, std::int64_t hi);
  std::uint64_t buffered_frames() const { return buffer_.size() / ch_; }
  void publish_position();

  std::unique_ptr<platform::SampleSource> inner_;
  std::shared_ptr<std::atomic<std::uint32_t>> rate_;
  std::shared_ptr<std::atomic<std::uint64_t>> position_;
  std::uint32_t sr_;
  std::uint16_t ch_;
  std::uint32_t window_;
  std::uint32_t overlap_;
  std::uint32_t radius_;
  std::vector<float> ramp_;

  std::vector<float> buffer_;    // interleaved input; its first frame is `start_`
  std::uint64_t start_ = 0;
  double pos_ = 0.0;             // read position in frames of the inner source
  std::vector<float> tail_;      // O frames continuing the segment played last, or empty
  std::vector<float> out_;       // output queue, read from out_next_
  std::size_t out_next_ = 0;
  bool exhausted_ = false;

  // Per-step scratch: the channel sums of the tail and of the buffered frames (the buffer itself
  // for one channel), and running sums of the squared buffered sums from the search's first
  // candidate on, from which each candidate's energy is one difference.
  std::vector<float> tail_sum_;
  std::vector<float> buffer_sum_;
  std::vector<double> energy_sums_;
};

}  // namespace orvalo::audio_toolkit::audio
