// The level meter against the KissFFT implementation it replaced: the same analysis with the
// earlier complex transform of real input and its buffer handling, on the meters' own settings
// and signals fed in blocks that cut across windows. The levels agree to within float rounding.
#include <kiss_fft.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio_toolkit/audio/visualizer.h"

namespace orvalo::audio_toolkit::audio {
namespace {

// The earlier meter, kept here as the reference.
class KissReference {
 public:
  using Levels = AudioVisualizer::Levels;
  static constexpr std::size_t kBands = AudioVisualizer::kBands;

  // `cfg_` is a forward transform of n points, allocated here and released in the destructor. The
  // constructor also fixes the Hann window and the bin range of each band, which `reset()` leaves
  // alone.
  KissReference(std::uint32_t sample_rate, std::size_t n, float min_freq, float max_freq)
      : n_(n), window_(n), cfg_(kiss_fft_alloc(static_cast<int>(n), 0, nullptr, nullptr)), in_(n), out_(n) {
    for (std::size_t i = 0; i < n_; ++i)
      window_[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n_)));
    // Limits above half the sample rate are pulled down to it, since no bin exists beyond n/2.
    const float nyquist = static_cast<float>(sample_rate) / 2.0f;
    const float lo = std::min(min_freq, nyquist), hi = std::min(max_freq, nyquist);
    for (std::size_t b = 0; b < kBands; ++b) {
      const float t0 = static_cast<float>(b) / kBands, t1 = static_cast<float>(b + 1) / kBands;
      // Squaring t makes the bands narrow at the low end and wide at the high end; neighbours
      // share an edge frequency.
      const float f0 = lo + (hi - lo) * t0 * t0, f1 = lo + (hi - lo) * t1 * t1;
      const auto bin0 = static_cast<std::size_t>(std::floor(f0 * static_cast<float>(n_) / static_cast<float>(sample_rate)));
      const auto bin1 = static_cast<std::size_t>(std::floor(f1 * static_cast<float>(n_) / static_cast<float>(sample_rate)));
      // A band narrower than one bin still gets one. At 48000 Hz with 512 points, band 0 runs from
      // 120 to about 143 Hz; both edges floor to bin 1, so the range becomes 1 to 2, end
      // exclusive.
      const std::size_t end = bin1 > bin0 ? bin1 : bin0 + 1;
      bands_[b] = {std::min(bin0, n_ / 2), std::min(end, n_ / 2)};
    }
    floors_.fill(-40.0f);
  }
  ~KissReference() { kiss_fft_free(cfg_); }

  void reset() {
    pending_.clear();
    start_ = 0;
    floors_.fill(-40.0f);
  }

  // Returns nothing until a full window is pending. A block that completes several windows gives
  // the levels of the last one only, though each window moves the noise floors.
  std::optional<Levels> feed(std::span<const float> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    if (pending_.size() - start_ < n_) return std::nullopt;
    Levels levels{};
    const float n = static_cast<float>(n_);
    while (pending_.size() - start_ >= n_) {
      levels.fill(0.0f);
      const float* x = pending_.data() + start_;
      double sum = 0.0;
      // Summed in double and subtracted before windowing, so that a constant offset doesn't spill
      // into the lowest bins.
      for (std::size_t i = 0; i < n_; ++i) sum += x[i];
      const float mean = static_cast<float>(sum / static_cast<double>(n_));
      for (std::size_t i = 0; i < n_; ++i) in_[i] = {(x[i] - mean) * window_[i], 0.0f};
      kiss_fft(cfg_, in_.data(), out_.data());
      for (std::size_t b = 0; b < kBands; ++b) {
        const auto [start, end] = bands_[b];
        // Clamping to n/2 can leave a band empty. It is skipped, which keeps its level at 0 and
        // avoids dividing by zero below.
        if (!(start < end && end <= n_ / 2)) continue;
        double power = 0.0;
        for (std::size_t k = start; k < end; ++k) power += double(out_[k].r) * out_[k].r + double(out_[k].i) * out_[k].i;
        const float p = static_cast<float>(power / static_cast<double>(end - start));
        // Digital silence would reach log10(0), so tiny power is set to -80 dB.
        const float db = p > 1e-12f ? 20.0f * std::log10(std::sqrt(p) / n) : -80.0f;
        float& floor = floors_[b];
        // The floor falls quickly and rises slowly: 5% of the gap per window downwards, 0.2%
        // upwards. One silent window after a reset takes it from -40 to -42 dB.
        floor = db < floor ? 0.95f * floor + 0.05f * db : 0.998f * floor + 0.002f * db;
        const float ref = floor > -55.0f ? std::min(floor + 5.0f, -20.0f) : -75.0f;
        // `top` is at least 25 dB above `ref`, so the division below never sees zero. With the
        // floor at -42, `ref` is -37 and `top` is -8.
        const float top = std::max(ref + 25.0f, -8.0f);
        const float v = std::clamp((db - ref) / (top - ref), 0.0f, 1.0f);
        // The factor 1.5 makes a band reach full level at two thirds of the range; the exponent
        // lifts quiet levels.
        levels[b] = std::clamp(std::pow(1.5f * v, 0.55f), 0.0f, 1.0f);
      }
      start_ += n_;
    }
    // The windows used are erased once after the loop, leaving fewer than n samples for the next
    // call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    // Smoothing works in place from low to high, so each band mixes in its lower neighbour's
    // already smoothed value. Levels 0, 1, 0 followed by 0 become 0, 0.7, 0.105. The two outer
    // bands stay as they are.
    for (std::size_t b = 1; b + 1 < kBands; ++b) levels[b] = 0.7f * levels[b] + 0.15f * levels[b - 1] + 0.15f * levels[b + 1];
    return levels;
  }

 private:
  std::size_t n_;
  std::vector<float> window_;
  std::array<std::pair<std::size_t, std::size_t>, kBands> bands_{};
  std::array<float, kBands> floors_{};
  std::vector<float> pending_;
  std::size_t start_ = 0;
  kiss_fft_cfg cfg_;
  std::vector<kiss_fft_cpx> in_, out_;
};

struct Signal {
  std::string name;
  std::vector<float> samples;
};

// Silence, a steady tone, a sweep, white noise and speech-like bursts of noise between pauses,
// each a few seconds long at `rate`.
std::vector<Signal> signals(std::uint32_t rate) {
  const std::size_t count = 3 * rate;
  std::vector<Signal> out;
  out.push_back({"silence", std::vector<float>(count, 0.0f)});
  std::vector<float> tone(count), sweep(count), noise(count), bursts(count);
  std::mt19937 random(7);
  std::normal_distribution<float> gauss(0.0f, 0.2f);
  double phase = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    tone[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * t) + 0.01);  // with a DC offset
    // Phase is accumulated from the momentary frequency, which climbs from 100 to 7600 Hz over the
    // three seconds and so stays below half of the lowest rate used, 16000 Hz.
    phase += 2.0 * std::numbers::pi * (100.0 + 2500.0 * t) / rate;
    sweep[i] = static_cast<float>(0.5 * std::sin(phase));
    noise[i] = gauss(random);
    // Quarter-second stretches alternate between full noise and noise 60 dB lower. Both branches
    // draw one number, and the fixed seed repeats the signal on each run.
    bursts[i] = (i / (rate / 4)) % 2 == 0 ? gauss(random) : 0.001f * gauss(random);
  }
  out.push_back({"tone", std::move(tone)});
  out.push_back({"sweep", std::move(sweep)});
  out.push_back({"noise", std::move(noise)});
  out.push_back({"bursts", std::move(bursts)});
  return out;
}

struct Meter {
  std::uint32_t rate;
  std::size_t window;
  float low, high;
};

TEST(AudioVisualizer, SameLevelsAsTheKissFftMeterItReplaced) {
  // The recording meter at the capture rates in use, the meeting meter, the speech meter.
  const Meter meters[] = {{16000, 512, 120.0f, 6000.0f}, {44100, 512, 120.0f, 6000.0f}, {48000, 512, 120.0f, 6000.0f},
                          {24000, 2048, 80.0f, 8000.0f}};
  // Block lengths: device blocks, a window exactly, odd lengths that end windows mid-block, one
  // sample at a time for a stretch, and blocks holding several windows.
  const std::vector<std::size_t> block_lengths = {1024, 512, 511, 513, 1, 37, 3000, 480, 1};
  double worst = 0.0;
  for (const Meter& m : meters) {
    for (const Signal& s : signals(m.rate)) {
      SCOPED_TRACE(std::to_string(m.rate) + " Hz, " + std::to_string(m.window) + " points, " + s.name);
      AudioVisualizer ours(m.rate, m.window, m.low, m.high);
      KissReference reference(m.rate, m.window, m.low, m.high);
      std::size_t at = 0, turn = 0, answers = 0;
      while (at < s.samples.size()) {
        const std::size_t len = std::min(block_lengths[turn++ % block_lengths.size()], s.samples.size() - at);
        const std::span<const float> block(s.samples.data() + at, len);
        at += len;
        // `turn` was already incremented, so this is the 40th block, not yet fed. The 39 before it
        // hold 26363 samples, which leaves 251 pending with 512-point windows and 1787 with 2048.
        if (turn == 40) {  // a reset part-way, with samples pending
          ours.reset();
          reference.reset();
        }
        const auto a = ours.feed(block);
        const auto b = reference.feed(block);
        // Both meters must answer on the same block, which also checks that they buffer alike.
        ASSERT_EQ(a.has_value(), b.has_value()) << "block " << turn;
        if (!a) continue;
        ++answers;
        for (std::size_t band = 0; band < AudioVisualizer::kBands; ++band) {
          worst = std::max(worst, static_cast<double>(std::abs((*a)[band] - (*b)[band])));
          ASSERT_NEAR((*a)[band], (*b)[band], 5e-5) << "block " << turn << ", band " << band;
        }
      }
      // Guards against a run in which hardly any levels were compared.
      EXPECT_GT(answers, 10u);
    }
  }
  RecordProperty("worst_difference", std::to_string(worst));
  std::printf("worst level difference: %g\n", worst);
}

}  // namespace
}  // namespace orvalo::audio_toolkit::audio
