#include "audio_toolkit/audio/resampler.h"

#include "audio_toolkit/audio/fftw_plans.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace orvalo::audio_toolkit::audio {

namespace {

using Complex = std::complex<float>;

// Four-term Blackman-Harris window of `length` points.
double blackman_harris(std::size_t i, std::size_t length) {
  const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length - 1);
  return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
}

}  // namespace

// The FFT pair and the filter's spectrum. The transform sizes keep the rate ratio (size_in /
// size_out = from / to, so bin k means the same frequency on both sides) and hold at least
// 2 * block_in - 1 input points, so a block convolved with the one-block filter never wraps.
// Within that, the multiplier is the first power of two or three times one (beyond what the rate
// ratio itself forces), which the FFT handles fastest.
struct FftConverter::Fft {
  std::size_t size_in = 0;
  std::size_t size_out = 0;
  FftwBuffer<float> time_in;      // size_in
  FftwBuffer<Complex> spec_in;    // size_in / 2 + 1
  FftwBuffer<Complex> spec_out;   // size_out / 2 + 1
  FftwBuffer<float> time_out;     // size_out
  std::vector<Complex> filter;    // size_in / 2 + 1 bins
  FftwPlan forward;   // time_in -> spec_in, size_in points
  FftwPlan inverse;   // spec_out -> time_out, size_out points (overwrites spec_out)
};

namespace {

// A power of two, or three times one: the multipliers whose transforms FFTW runs fastest at
// these sizes (at 48 kHz, 2304 points take about half the time of 2160).
bool preferred(std::size_t m) {
  while (m % 2 == 0) m /= 2;
  return m == 1 || m == 3;
}

// Multiplier m of the unit sizes with m >= 2n and both transform sizes even.
std::size_t transform_multiplier(std::size_t n, std::size_t unit_in, std::size_t unit_out) {
  for (std::size_t m = 2 * n; m <= 4 * n; ++m)
    if (preferred(m) && (m * unit_in) % 2 == 0 && (m * unit_out) % 2 == 0) return m;
  return 2 * n;
}

}  // namespace

FftConverter::FftConverter(uint32_t from_rate, uint32_t to_rate, std::size_t max_chunk) {
  const std::size_t g = std::gcd(from_rate, to_rate);
  const std::size_t unit_in = from_rate / g, unit_out = to_rate / g;
  const std::size_t n = (max_chunk + unit_in - 1) / unit_in;
  block_in_ = n * unit_in;
  block_out_ = n * unit_out;

  fft_ = std::make_unique<Fft>();
  const std::size_t m = transform_multiplier(n, unit_in, unit_out);
  fft_->size_in = m * unit_in;
  fft_->size_out = m * unit_out;
  fft_->time_in = fftw_buffer<float>(fft_->size_in);
  fft_->spec_in = fftw_buffer<Complex>(fft_->size_in / 2 + 1);
  fft_->spec_out = fftw_buffer<Complex>(fft_->size_out / 2 + 1);
  fft_->time_out = fftw_buffer<float>(fft_->size_out);
  fft_->filter.resize(fft_->size_in / 2 + 1);
  fft_->forward = make_fftw_plan([&] {
    return fftwf_plan_dft_r2c_1d(static_cast<int>(fft_->size_in), fft_->time_in.get(), as_fftw(fft_->spec_in.get()), FFTW_ESTIMATE);
  });
  fft_->inverse = make_fftw_plan([&] {
    return fftwf_plan_dft_c2r_1d(static_cast<int>(fft_->size_out), as_fftw(fft_->spec_out.get()), fft_->time_out.get(), FFTW_ESTIMATE);
  });
  if (!fft_->forward || !fft_->inverse) throw std::runtime_error("no FFT plan for the resampler");

  // Windowed-sinc low-pass at the input rate, one block long. The cut-off sits one half main
  // lobe of the window (4 bins of the block) below the lower Nyquist frequency, so the stop band
  // starts at that frequency.
  const double nyquist = 0.5 * static_cast<double>(std::min(from_rate, to_rate)) / static_cast<double>(from_rate);
  const double cutoff = std::max(nyquist - 4.0 / static_cast<double>(block_in_), 0.25 * nyquist);
  const double centre = static_cast<double>(block_in_ - 1) / 2.0;
  std::vector<double> taps(block_in_);
  double sum = 0.0;
  for (std::size_t i = 0; i < block_in_; ++i) {
    const double t = static_cast<double>(i) - centre;
    const double arg = 2.0 * cutoff * t;
    const double sinc = arg == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
    taps[i] = 2.0 * cutoff * sinc * blackman_harris(i, block_in_);
    sum += taps[i];
  }
  // Unit gain at DC, including the size_in scaling of the unnormalised FFT pair.
  float* filter_time = fft_->time_in.get();  // zero-filled; the plan's own input array
  for (std::size_t i = 0; i < block_in_; ++i)
    filter_time[i] = static_cast<float>(taps[i] / sum / static_cast<double>(fft_->size_in));
  fftwf_execute(fft_->forward.get());
  std::copy_n(fft_->spec_in.get(), fft_->filter.size(), fft_->filter.begin());

  saved_.assign(block_in_ + max_chunk, 0.0f);
  overlap_.assign(fft_->size_out - block_out_, 0.0f);
  const std::size_t max_blocks = (block_in_ - 1 + max_chunk) / block_in_;
  output_.assign(std::max<std::size_t>(max_blocks, 1) * block_out_, 0.0f);
}

FftConverter::~FftConverter() = default;

void FftConverter::convert_block(const float* in, float* out) {
  Fft& f = *fft_;
  // time_in's tail past block_in stays zero from construction (only the head is ever written).
  std::copy_n(in, block_in_, f.time_in.get());
  fftwf_execute(f.forward.get());
  // Bins kept: all of the input's when upsampling, those below the output's Nyquist otherwise.
  const std::size_t kept = f.size_in < f.size_out ? f.size_in / 2 + 1 : f.size_out / 2;
  const Complex* a = f.spec_in.get();
  const Complex* b = f.filter.data();
  Complex* c = f.spec_out.get();
  for (std::size_t k = 0; k < kept; ++k) {
    const float ar = a[k].real(), ai = a[k].imag(), br = b[k].real(), bi = b[k].imag();
    c[k] = Complex(ar * br - ai * bi, ar * bi + ai * br);
  }
  std::fill(c + kept, c + f.size_out / 2 + 1, Complex(0.0f, 0.0f));
  fftwf_execute(f.inverse.get());
  // Overlap-add: the first block_out samples are done; the tail adds into the next blocks.
  const float* t = f.time_out.get();
  const std::size_t tail = overlap_.size();
  for (std::size_t i = 0; i < block_out_; ++i) out[i] = t[i] + overlap_[i];
  for (std::size_t i = 0; i < tail; ++i)
    overlap_[i] = (i + block_out_ < tail ? overlap_[i + block_out_] : 0.0f) + t[block_out_ + i];
}

std::span<const float> FftConverter::process(std::span<const float> chunk) {
  const std::size_t take = std::min(chunk.size(), saved_.size() - saved_len_);
  std::copy_n(chunk.begin(), take, saved_.begin() + static_cast<std::ptrdiff_t>(saved_len_));
  saved_len_ += take;
  std::size_t consumed = 0, produced = 0;
  while (saved_len_ - consumed >= block_in_ && produced + block_out_ <= output_.size()) {
    convert_block(saved_.data() + consumed, output_.data() + produced);
    consumed += block_in_;
    produced += block_out_;
  }
  std::copy(saved_.begin() + static_cast<std::ptrdiff_t>(consumed), saved_.begin() + static_cast<std::ptrdiff_t>(saved_len_),
            saved_.begin());
  saved_len_ -= consumed;
  return std::span<const float>(output_.data(), produced);
}

FrameResampler::FrameResampler(std::unique_ptr<FftConverter> converter) : converter_(std::move(converter)) {
  input_.reserve(kBlockLength);
  frame_.reserve(kFrameLength);
}

FrameResampler::FrameResampler(FrameResampler&&) noexcept = default;
FrameResampler& FrameResampler::operator=(FrameResampler&&) noexcept = default;
FrameResampler::~FrameResampler() = default;

std::expected<FrameResampler, ResamplerError> FrameResampler::create(uint32_t capture_rate) {
  if (capture_rate == 0) return std::unexpected(ResamplerError{"Failed to create resampler"});
  if (capture_rate == kOutputRate) return FrameResampler(nullptr);
  return FrameResampler(std::make_unique<FftConverter>(capture_rate, kOutputRate, kBlockLength));
}

void FrameResampler::assemble(std::span<const float> samples, FrameSink emit) {
  while (!samples.empty()) {
    const std::size_t take = std::min(samples.size(), kFrameLength - frame_.size());
    frame_.insert(frame_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    samples = samples.subspan(take);
    if (frame_.size() == kFrameLength) {
      emit(std::span<const float>(frame_));
      frame_.clear();
    }
  }
}

void FrameResampler::convert_input(FrameSink emit) {
  // The converter cannot fail on a full block; its output goes straight to frame assembly.
  assemble(converter_->process(input_), emit);
  input_.clear();
}

void FrameResampler::push(std::span<const float> block, FrameSink emit) {
  if (!converter_) {
    assemble(block, emit);
    return;
  }
  while (!block.empty()) {
    const std::size_t take = std::min(block.size(), kBlockLength - input_.size());
    input_.insert(input_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    block = block.subspan(take);
    if (input_.size() == kBlockLength) convert_input(emit);
  }
}

void FrameResampler::finish(FrameSink emit) {
  if (converter_ && !input_.empty()) {
    input_.resize(kBlockLength, 0.0f);
    convert_input(emit);
  }
  if (!frame_.empty()) {
    frame_.resize(kFrameLength, 0.0f);
    emit(std::span<const float>(frame_));
    frame_.clear();
  }
}

void downmix_to_mono(std::span<const float> interleaved, std::size_t channels, std::vector<float>& out) {
  if (channels <= 1) {
    out.assign(interleaved.begin(), interleaved.end());
    return;
  }
  const std::size_t frames = interleaved.size() / channels;
  out.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    out[f] = sum / static_cast<float>(channels);
  }
}

}  // namespace orvalo::audio_toolkit::audio
