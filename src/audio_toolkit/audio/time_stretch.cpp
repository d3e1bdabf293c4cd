#include "audio_toolkit/audio/time_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace orvalo::audio_toolkit::audio {

namespace {

// ⌊sr × ms / 1000⌋ computed in 32-bit float and truncated.
std::uint32_t frames_of(std::uint32_t sr, float ms) {
  return static_cast<std::uint32_t>(static_cast<float>(sr) * ms / 1000.0f);
}

using Floats8 = float __attribute__((vector_size(32)));

// 32-byte vectors never cross a call here (load8 is always inlined), so the calling convention
// for them, which differs with and without AVX, does not matter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline Floats8 load8(const float* p) {
  Floats8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Σ a[j] × b[j] over n points, in eight lanes of four accumulators (a fixed order, so the same
// inputs always give the same sum). The AVX2 build of it runs where the processor has AVX2; it
// uses no fused multiply-add, so both builds round alike.
__attribute__((target_clones("avx2", "default"))) float correlation(const float* a, const float* b,
                                                                   std::size_t n) {
  Floats8 s0{}, s1{}, s2{}, s3{};
  std::size_t j = 0;
  for (; j + 32 <= n; j += 32) {
    s0 += load8(a + j) * load8(b + j);
    s1 += load8(a + j + 8) * load8(b + j + 8);
    s2 += load8(a + j + 16) * load8(b + j + 16);
    s3 += load8(a + j + 24) * load8(b + j + 24);
  }
  for (; j + 8 <= n; j += 8) s0 += load8(a + j) * load8(b + j);
  float rest = 0.0f;
  for (; j < n; ++j) rest += a[j] * b[j];
  const Floats8 s = (s0 + s1) + (s2 + s3);
  return (((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]))) + rest;
}
#pragma GCC diagnostic pop

}  // namespace

TimeStretch::TimeStretch(std::unique_ptr<platform::SampleSource> inner,
                         std::shared_ptr<std::atomic<std::uint32_t>> rate,
                         std::shared_ptr<std::atomic<std::uint64_t>> position)
    : inner_(std::move(inner)),
      rate_(std::move(rate)),
      position_(std::move(position)),
      sr_(inner_->sample_rate()),
      ch_(std::max<std::uint16_t>(inner_->channels(), 1)),
      window_(frames_of(sr_, 30.0f)),
      overlap_(std::max<std::uint32_t>(window_ / 2, 1)),
      radius_(frames_of(sr_, 15.0f)) {
  ramp_.resize(overlap_);
  for (std::uint32_t j = 0; j < overlap_; ++j) {
    const float s = std::sin(static_cast<float>(j) / static_cast<float>(overlap_) * (std::numbers::pi_v<float> / 2.0f));
    ramp_[j] = s * s;
  }
}

void TimeStretch::publish_position() {
  if (!position_) return;
  const double ms = sr_ == 0 ? 0.0 : std::floor(pos_ / static_cast<double>(sr_) * 1000.0);
  position_->store(static_cast<std::uint64_t>(std::max(0.0, ms)), std::memory_order_relaxed);
}

float TimeStretch::current_rate() const {
  const float percent = rate_ ? static_cast<float>(rate_->load(std::memory_order_relaxed)) : 100.0f;
  return std::clamp(percent / 100.0f, 0.5f, 3.0f);
}

std::optional<float> TimeStretch::next() {
  const float rate = current_rate();
  if (out_next_ < out_.size()) return out_[out_next_++];
  out_.clear();
  out_next_ = 0;
  if (std::fabs(rate - 1.0f) < 0.01f) return pass_through();
  if (pos_ - std::floor(pos_) > 1e-6) return pass_through();
  while (out_.empty()) {
    if (step(rate) == Step::End) return std::nullopt;
  }
  return out_[out_next_++];
}

std::size_t TimeStretch::read(std::span<float> out) {
  std::size_t n = 0;
  while (n < out.size()) {
    if (out_next_ < out_.size()) {
      const std::size_t take = std::min(out.size() - n, out_.size() - out_next_);
      std::copy_n(out_.data() + out_next_, take, out.data() + n);
      out_next_ += take;
      n += take;
      continue;
    }
    out_.clear();
    out_next_ = 0;
    const float rate = current_rate();
    if (std::fabs(rate - 1.0f) < 0.01f) {
      const std::size_t wanted = out.size() - n;
      const std::size_t got = pass_through_run(out.subspan(n));
      n += got;
      if (got < wanted) break;  // the inner source has ended
      continue;
    }
    if (pos_ - std::floor(pos_) > 1e-6) {
      auto s = pass_through();
      if (!s) break;
      out[n++] = *s;
      continue;
    }
    bool ended = false;
    while (out_.empty() && !ended) ended = step(rate) == Step::End;
    if (ended) break;
  }
  return n;
}

std::optional<float> TimeStretch::pass_through() {
  const auto idx = static_cast<std::uint64_t>(std::llround(pos_ * ch_));
  const std::uint64_t frame = idx / ch_;
  const std::uint64_t channel = idx % ch_;
  float sample = 0.0f;
  if (frame >= start_ && (frame - start_) * ch_ + channel < buffer_.size()) {
    sample = buffer_[(frame - start_) * ch_ + channel];
  } else {
    buffer_.clear();
    start_ = frame;
    auto s = inner_->next();
    if (!s) return std::nullopt;
    sample = *s;
  }
  pos_ = static_cast<double>(idx + 1) / ch_;
  publish_position();
  return sample;
}

// What repeated pass_through() calls give, at once: the buffered samples from the read position
// on, then the inner source's own block read; fewer than out.size() only at the inner end.
std::size_t TimeStretch::pass_through_run(std::span<float> out) {
  std::size_t n = 0;
  while (n < out.size()) {
    const auto idx = static_cast<std::uint64_t>(std::llround(pos_ * ch_));
    const std::uint64_t frame = idx / ch_;
    const std::uint64_t at = (frame - start_) * ch_ + idx % ch_;
    if (frame >= start_ && at < buffer_.size()) {
      const std::size_t take = std::min<std::size_t>(out.size() - n, buffer_.size() - at);
      std::copy_n(buffer_.data() + at, take, out.data() + n);
      n += take;
      pos_ = static_cast<double>(idx + take) / ch_;
      continue;
    }
    // Past the buffer: straight from the inner source, which the buffer no longer continues.
    buffer_.clear();
    const std::size_t wanted = out.size() - n;
    const std::size_t got = inner_->read(out.subspan(n));
    n += got;
    pos_ = static_cast<double>(idx + got) / ch_;
    start_ = (idx + got - (got == wanted && got > 0 ? 1 : 0)) / ch_;
    break;
  }
  publish_position();
  return n;
}

void TimeStretch::fill(std::uint64_t want) {
  if (exhausted_ || start_ + buffered_frames() >= want) return;
  const std::size_t have = buffer_.size();
  const std::size_t need = static_cast<std::size_t>((want - start_) * ch_) - have;
  buffer_.resize(have + need);
  const std::size_t got = inner_->read(std::span<float>(buffer_.data() + have, need));
  buffer_.resize(have + got);
  if (got < need) exhausted_ = true;
}

// The best segment start among lo … hi for the tail (coarse pass every fourth candidate, fine
// pass around the best; the earliest of equal scores wins).
std::int64_t TimeStretch::search(std::int64_t lo, std::int64_t hi) {
  const std::uint64_t O = overlap_;
  const std::int64_t begin = static_cast<std::int64_t>(start_);
  // The channel sums the search compares (the buffer itself for one channel).
  tail_sum_.assign(O, 0.0f);
  for (std::uint64_t j = 0; j < O; ++j) {
    for (std::uint16_t c = 0; c < ch_; ++c) tail_sum_[j] += tail_[j * ch_ + c];
  }
  const float* sums = buffer_.data();
  if (ch_ > 1) {
    const std::uint64_t frames = buffered_frames();
    buffer_sum_.assign(frames, 0.0f);
    for (std::uint64_t f = 0; f < frames; ++f) {
      for (std::uint16_t c = 0; c < ch_; ++c) buffer_sum_[f] += buffer_[f * ch_ + c];
    }
    sums = buffer_sum_.data();
  }
  // Running sums of squares over the frames the candidates cover: energy(c) is one difference.
  const std::size_t span = static_cast<std::size_t>(hi - lo) + O;
  energy_sums_.resize(span + 1);
  energy_sums_[0] = 0.0;
  const float* from_lo = sums + (lo - begin);
  for (std::size_t i = 0; i < span; ++i) {
    const double b = from_lo[i];
    energy_sums_[i + 1] = energy_sums_[i] + b * b;
  }
  auto score = [&](std::int64_t c) {
    const std::size_t at = static_cast<std::size_t>(c - lo);
    const float dot = correlation(tail_sum_.data(), from_lo + at, O);
    const auto energy = static_cast<float>(std::max(0.0, energy_sums_[at + O] - energy_sums_[at]));
    return dot / std::sqrt(1e-9f + energy);
  };
  std::int64_t best = lo;
  float best_score = -std::numeric_limits<float>::infinity();
  for (std::int64_t c = lo; c <= hi; c += 4) {
    const float s = score(c);
    if (s > best_score) {
      best_score = s;
      best = c;
    }
  }
  const std::int64_t first = std::max(lo, best - 4);
  const std::int64_t last = std::min(hi, best + 4);
  best_score = -std::numeric_limits<float>::infinity();
  for (std::int64_t c = first; c <= last; ++c) {
    const float s = score(c);
    if (s > best_score) {
      best_score = s;
      best = c;
    }
  }
  return best;
}

TimeStretch::Step TimeStretch::step(float rate) {
  const std::uint64_t O = overlap_;
  const std::uint64_t H = radius_;
  if (buffer_.empty()) start_ = static_cast<std::uint64_t>(std::floor(pos_));
  const auto p = static_cast<std::uint64_t>(std::floor(pos_));

  // Keep the input from H + 1 frames before the read position on.
  const std::uint64_t keep_from = p >= H + 1 ? p - (H + 1) : 0;
  if (keep_from > start_) {
    const std::uint64_t drop = std::min(keep_from - start_, buffered_frames());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop * ch_));
    start_ += drop;
  }

  // Fill up to W + H + 1 frames from the read position.
  fill(p + window_ + H + 1);

  const std::uint64_t end = start_ + buffered_frames();
  if (end < p + 2 * O) {
    if (!exhausted_ || end <= p) return Step::End;
    // The last frames, fewer than two segments: out unchanged.
    out_.insert(out_.end(), buffer_.begin() + static_cast<std::ptrdiff_t>((p - start_) * ch_),
                buffer_.begin() + static_cast<std::ptrdiff_t>((end - start_) * ch_));
    pos_ = static_cast<double>(end);
    publish_position();
    return Step::Emitted;
  }

  std::int64_t k = static_cast<std::int64_t>(p);
  if (!tail_.empty()) {
    const auto sp = static_cast<std::int64_t>(p);
    const std::int64_t lo = std::max(static_cast<std::int64_t>(start_), sp - static_cast<std::int64_t>(H));
    const std::int64_t hi = std::min(static_cast<std::int64_t>(end) - static_cast<std::int64_t>(O),
                                     sp + static_cast<std::int64_t>(H));
    if (hi > lo) k = std::max<std::int64_t>(search(lo, hi), 0);
  }

  const auto ku = static_cast<std::uint64_t>(k);
  const float* segment = buffer_.data() + (ku - start_) * ch_;
  if (tail_.size() == O * ch_) {
    const std::size_t at = out_.size();
    out_.resize(at + O * ch_);
    float* mixed = out_.data() + at;
    for (std::uint64_t j = 0; j < O; ++j) {
      for (std::uint16_t c = 0; c < ch_; ++c) {
        const std::size_t i = j * ch_ + c;
        mixed[i] = tail_[i] * (1.0f - ramp_[j]) + segment[i] * ramp_[j];
      }
    }
  } else {
    out_.insert(out_.end(), segment, segment + O * ch_);
  }
  if (ku + 2 * O <= end) tail_.assign(segment + O * ch_, segment + 2 * O * ch_);
  else tail_.clear();

  pos_ += static_cast<double>(O) * static_cast<double>(rate);
  publish_position();
  return Step::Emitted;
}

std::expected<void, std::string> TimeStretch::try_seek(platform::SourceTime t) {
  if (auto sought = inner_->try_seek(t); !sought) return sought;
  const auto f = static_cast<std::uint64_t>(std::floor(std::max(0.0, t.count()) * sr_));
  buffer_.clear();
  tail_.clear();
  out_.clear();
  out_next_ = 0;
  start_ = f;
  pos_ = static_cast<double>(f);
  exhausted_ = false;
  publish_position();
  return {};
}

}  // namespace orvalo::audio_toolkit::audio
