#include "audio_toolkit/audio/time_stretch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orvalo::audio_toolkit::audio {

namespace {

// ⌊sr × ms / 1000⌋ computed in 32-bit float and truncated.
std::uint32_t frames_of(std::uint32_t sr, float ms) {
  return static_cast<std::uint32_t>(static_cast<float>(sr) * ms / 1000.0f);
}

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

std::optional<float> TimeStretch::next() {
  const float percent = rate_ ? static_cast<float>(rate_->load(std::memory_order_relaxed)) : 100.0f;
  const float rate = std::clamp(percent / 100.0f, 0.5f, 3.0f);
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

float TimeStretch::score(std::int64_t c) const {
  const auto end = static_cast<std::int64_t>(start_ + buffered_frames());
  if (c < static_cast<std::int64_t>(start_) || c + static_cast<std::int64_t>(overlap_) > end)
    return -std::numeric_limits<float>::infinity();
  const float* b = buffer_sum_.data() + (c - static_cast<std::int64_t>(start_));
  const float* a = tail_sum_.data();
  float dot = 0.0f;
  float energy = 0.0f;
  for (std::uint32_t j = 0; j < overlap_; ++j) {
    dot += a[j] * b[j];
    energy += b[j] * b[j];
  }
  return dot / std::sqrt(1e-9f + energy);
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
  const std::uint64_t want = p + window_ + H + 1;
  while (!exhausted_ && start_ + buffered_frames() < want) {
    auto s = inner_->next();
    if (!s) {
      exhausted_ = true;
      break;
    }
    buffer_.push_back(*s);
  }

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
    if (hi > lo) {
      // The channel sums the search compares (mono for one channel).
      tail_sum_.assign(O, 0.0f);
      for (std::uint64_t j = 0; j < O; ++j) {
        for (std::uint16_t c = 0; c < ch_; ++c) tail_sum_[j] += tail_[j * ch_ + c];
      }
      const std::uint64_t frames = buffered_frames();
      buffer_sum_.assign(frames, 0.0f);
      if (ch_ == 1) {
        std::copy(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frames), buffer_sum_.begin());
      } else {
        for (std::uint64_t f = 0; f < frames; ++f) {
          for (std::uint16_t c = 0; c < ch_; ++c) buffer_sum_[f] += buffer_[f * ch_ + c];
        }
      }
      std::int64_t best = lo;
      float best_score = -std::numeric_limits<float>::infinity();
      for (std::int64_t c = lo; c <= hi; c += 4) {
        const float s = score(c);
        if (s > best_score) {
          best_score = s;
          best = c;
        }
      }
      const std::int64_t from = std::max(lo, best - 4);
      const std::int64_t to = std::min(hi, best + 4);
      best_score = -std::numeric_limits<float>::infinity();
      for (std::int64_t c = from; c <= to; ++c) {
        const float s = score(c);
        if (s > best_score) {
          best_score = s;
          best = c;
        }
      }
      k = std::max<std::int64_t>(best, 0);
    }
  }

  const auto ku = static_cast<std::uint64_t>(k);
  const float* segment = buffer_.data() + (ku - start_) * ch_;
  if (tail_.size() == O * ch_) {
    for (std::uint64_t j = 0; j < O; ++j) {
      for (std::uint16_t c = 0; c < ch_; ++c) {
        const std::size_t i = j * ch_ + c;
        out_.push_back(tail_[i] * (1.0f - ramp_[j]) + segment[i] * ramp_[j]);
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
