// The converter against the KissFFT implementation it replaced: the same windowed-sinc filter and
// overlap-add, computed with the earlier FFT, on a fixed signal at each capture rate in use. The
// outputs agree to within float rounding (1e-6), so no recording changes with the FFT library.
#include <kiss_fftr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "audio_toolkit/audio/resampler.h"

namespace orvalo::audio_toolkit::audio {
namespace {

// The earlier converter, kept here as the reference.
class KissReference {
 public:
  // All sizes come from the reduced rate ratio. For 48000 to 16000 and a chunk of 1024 the units
  // are 3 and 1, n is 342, and a block is 1026 samples in, 342 out.
  KissReference(uint32_t from_rate, uint32_t to_rate, std::size_t max_chunk) {
    const std::size_t g = std::gcd(from_rate, to_rate);
    const std::size_t unit_in = from_rate / g, unit_out = to_rate / g;
    const std::size_t n = (max_chunk + unit_in - 1) / unit_in;
    block_in_ = n * unit_in;
    block_out_ = n * unit_out;
    std::size_t m = 2 * n;
    // A power of two always lies between 2n and 4n, so the search succeeds. Both lengths must be
    // even for KissFFT's real transforms. For n = 342 it stops at 720, giving FFTs of 2160 and
    // 720.
    for (std::size_t c = 2 * n; c <= 4 * n; ++c)
      if (smooth(c) && (c * unit_in) % 2 == 0 && (c * unit_out) % 2 == 0) {
        m = c;
        break;
      }
    size_in_ = m * unit_in;
    size_out_ = m * unit_out;
    forward_ = kiss_fftr_alloc(static_cast<int>(size_in_), 0, nullptr, nullptr);
    inverse_ = kiss_fftr_alloc(static_cast<int>(size_out_), 1, nullptr, nullptr);
    filter_.resize(size_in_ / 2 + 1);
    time_in_.assign(size_in_, 0.0f);
    spec_in_.resize(size_in_ / 2 + 1);
    spec_out_.resize(size_out_ / 2 + 1);
    time_out_.resize(size_out_);
    const double nyquist = 0.5 * static_cast<double>(std::min(from_rate, to_rate)) / static_cast<double>(from_rate);
    // In cycles per input sample, slightly below the lower Nyquist: at 48000 with blocks of 1026,
    // about 7813 Hz. The floor keeps the cutoff positive when blocks are very short.
    const double cutoff = std::max(nyquist - 4.0 / static_cast<double>(block_in_), 0.25 * nyquist);
    const double centre = static_cast<double>(block_in_ - 1) / 2.0;
    std::vector<double> taps(block_in_);
    double sum = 0.0;
    for (std::size_t i = 0; i < block_in_; ++i) {
      const double t = static_cast<double>(i) - centre;
      const double arg = 2.0 * cutoff * t;
      // An odd block such as 1323 has a tap exactly at the centre, where the quotient would be
      // 0/0.
      const double sinc = arg == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
      const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(block_in_ - 1);
      const double window = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
      taps[i] = 2.0 * cutoff * sinc * window;
      sum += taps[i];
    }
    std::vector<float> filter_time(size_in_, 0.0f);
    // Dividing by the sum gives unit gain at DC; dividing by size_in_ makes up for KissFFT scaling
    // neither direction.
    for (std::size_t i = 0; i < block_in_; ++i)
      filter_time[i] = static_cast<float>(taps[i] / sum / static_cast<double>(size_in_));
    kiss_fftr(forward_, filter_time.data(), filter_.data());
    overlap_.assign(size_out_ - block_out_, 0.0f);
  }
  ~KissReference() {
    kiss_fftr_free(forward_);
    kiss_fftr_free(inverse_);
  }

  // Every complete block of `in` converted, in order.
  std::vector<float> convert(const std::vector<float>& in) {
    std::vector<float> out;
    // A trailing partial block is dropped, while overlap_ carries over into the next call.
    for (std::size_t pos = 0; pos + block_in_ <= in.size(); pos += block_in_) {
      std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(pos), block_in_, time_in_.begin());
      // Block and filter together span at most 2 * block_in_ - 1 samples, which fits in size_in_,
      // so with zero padding the circular convolution does not wrap round.
      std::fill(time_in_.begin() + static_cast<std::ptrdiff_t>(block_in_), time_in_.end(), 0.0f);
      kiss_fftr(forward_, time_in_.data(), spec_in_.data());
      // Downsampling leaves out the output's Nyquist bin (360 of 361 bins kept at 48000);
      // upsampling keeps every input bin and the rest stay zero.
      const std::size_t kept = size_in_ < size_out_ ? size_in_ / 2 + 1 : size_out_ / 2;
      for (std::size_t k = 0; k < kept; ++k) {
        const kiss_fft_cpx a = spec_in_[k], b = filter_[k];
        spec_out_[k] = {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
      }
      std::fill(spec_out_.begin() + static_cast<std::ptrdiff_t>(kept), spec_out_.end(), kiss_fft_cpx{0.0f, 0.0f});
      kiss_fftri(inverse_, spec_out_.data(), time_out_.data());
      const std::size_t tail = overlap_.size();
      for (std::size_t i = 0; i < block_out_; ++i) out.push_back(time_out_[i] + overlap_[i]);
      // Runs upwards in place, reading old values before they are overwritten. At 48000 the tail
      // is 378 and a block 342, so 36 old samples still reach into the next block.
      for (std::size_t i = 0; i < tail; ++i)
        overlap_[i] = (i + block_out_ < tail ? overlap_[i + block_out_] : 0.0f) + time_out_[block_out_ + i];
    }
    return out;
  }

 private:
  // m must not be zero, or the division never ends. 720 reduces to 1; 684 leaves 19 and is
  // refused.
  static bool smooth(std::size_t m) {
    for (std::size_t p : {2u, 3u, 5u})
      while (m % p == 0) m /= p;
    return m == 1;
  }

  std::size_t block_in_ = 0, block_out_ = 0, size_in_ = 0, size_out_ = 0;
  kiss_fftr_cfg forward_ = nullptr, inverse_ = nullptr;
  std::vector<kiss_fft_cpx> filter_, spec_in_, spec_out_;
  std::vector<float> time_in_, time_out_, overlap_;
};

TEST(FftConverter, MatchesTheKissFftConverterItReplaced) {
  for (const uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    // Three seconds of two tones, a chirp and noise near full scale.
    std::mt19937 random(rate);
    // Both converters get the same samples, so the test does not depend on the exact noise
    // sequence.
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    std::vector<float> in(rate * 3);
    for (std::size_t i = 0; i < in.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      // Amplitudes total at most 0.9 with the noise. The chirp's frequency is 100 + 4000t Hz,
      // passing the output's 8 kHz Nyquist after about 2 s, so the stop band is compared too.
      in[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) + 0.2 * std::sin(2 * std::numbers::pi * 6100 * t) +
                                 0.2 * std::sin(2 * std::numbers::pi * (100 + 2000 * t) * t)) +
              noise(random);
    }
    KissReference reference(rate, 16000, FrameResampler::kBlockLength);
    const std::vector<float> expected = reference.convert(in);

    FftConverter converter(rate, 16000, FrameResampler::kBlockLength);
    std::vector<float> got;
    for (std::size_t pos = 0; pos < in.size(); pos += FrameResampler::kBlockLength) {
      const std::size_t n = std::min(FrameResampler::kBlockLength, in.size() - pos);
      auto out = converter.process(std::span<const float>(in).subspan(pos, n));
      got.insert(got.end(), out.begin(), out.end());
    }
    ASSERT_EQ(got.size(), expected.size());
    // Keeps the comparison from passing on little output; 8000 Hz gives the fewest samples, 23
    // blocks of 2048, or 47104.
    ASSERT_GT(got.size(), 40000u);
    float worst = 0.0f;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
    EXPECT_LE(worst, 1e-6f);
  }
}

}  // namespace
}  // namespace orvalo::audio_toolkit::audio
