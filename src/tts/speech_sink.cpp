/*
 * Plays queued sources by summing them, frame by frame, into one float buffer. The handle's calls
 * leave requests in a SpeechSinkCore shared with the mixer; fill() runs render() on each attached
 * core, which takes the requests up in control() and pulls frames through a ConvertedSource.
 * fill() keeps the mixer's lock while rendering and a core takes its own lock inside it, so code
 * holding a core's lock must not call into the mixer.
 */
#include "tts/speech_sink.h"

#include <soxr.h>

#include <algorithm>

namespace orvalo::tts {

namespace {

// Input frames read from a source per conversion.
constexpr std::size_t kBlockFrames = 256;

// One source converted to the mixer's rate and channel count.
class ConvertedSource {
 public:
  // Channels are mapped before the rate is converted, so the converter is created for
  // out_channels. in_channels_ is read through source_, which therefore has to stay declared
  // before it, and is at least 1 because read_frame() divides by it.
  ConvertedSource(std::unique_ptr<platform::SampleSource> source, std::uint16_t out_channels, std::uint32_t out_rate)
      : source_(std::move(source)),
        in_channels_(std::max<std::uint16_t>(source_->channels(), 1)),
        out_channels_(out_channels) {
    const std::uint32_t in_rate = source_->sample_rate();
    if (in_rate != out_rate && in_rate > 0) {
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      soxr_error_t error = nullptr;
      soxr_ = soxr_create(in_rate, out_rate, out_channels_, &error, &io, &quality, nullptr);
      if (error) soxr_ = nullptr;
      ratio_ = static_cast<double>(out_rate) / in_rate;
    }
  }
  ~ConvertedSource() {
    if (soxr_) soxr_delete(soxr_);
  }
  ConvertedSource(const ConvertedSource&) = delete;
  ConvertedSource& operator=(const ConvertedSource&) = delete;

  // Adds the next output frame to `frame` (out_channels samples); false at the end.
  bool add_next(float* frame) {
    // A loop, because refill() can succeed with nothing ready: the converter may take in a whole
    // block before it gives its first frame.
    while (next_ >= ready_.size()) {
      if (!refill()) return false;
    }
    for (std::uint16_t c = 0; c < out_channels_; ++c) frame[c] += ready_[next_ + c];
    next_ += out_channels_;
    return true;
  }

  std::expected<void, std::string> try_seek(platform::SourceTime t) {
    auto sought = source_->try_seek(t);
    if (sought) {
      // Samples already converted and the converter's history belong to the old position and would
      // be heard after the jump. Clearing both end flags lets a source that had been read to its
      // end play again. A failed seek changes none of this.
      ready_.clear();
      next_ = 0;
      finished_ = false;
      flushed_ = false;
      if (soxr_) soxr_clear(soxr_);
    }
    return sought;
  }

 private:
  // Converts the next block into ready_; false when the source and the converter are done.
  bool refill() {
    ready_.clear();
    next_ = 0;
    if (flushed_) return false;
    mapped_.clear();
    std::size_t frames = 0;
    while (!finished_ && frames < kBlockFrames) {
      if (!read_frame()) {
        finished_ = true;
        break;
      }
      ++frames;
    }
    if (!soxr_) {
      // Without a converter the end shows as an empty block: 300 frames come out as 256, then 44,
      // then none.
      if (frames == 0) flushed_ = true;
      ready_.swap(mapped_);
      return !ready_.empty();
    }
    // Room for the converted block plus 64 spare frames: 24000 to 48000 Hz has ratio 2, so 256 * 2
    // + 64 = 576 frames. While draining, frames is 0 and the full block size is used instead.
    const std::size_t capacity = static_cast<std::size_t>(static_cast<double>(std::max<std::size_t>(frames, kBlockFrames)) * ratio_) + 64;
    ready_.resize(capacity * out_channels_);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    if (frames > 0) {
      soxr_process(soxr_, mapped_.data(), frames, &consumed, ready_.data(), capacity, &produced);
    } else {
      // Null input tells soxr that the source is over. Each later refill() drains more of what it
      // still holds, until a call produces nothing.
      soxr_process(soxr_, nullptr, 0, nullptr, ready_.data(), capacity, &produced);
      if (produced == 0) flushed_ = true;
    }
    ready_.resize(produced * out_channels_);
    return !flushed_ || !ready_.empty();
  }

  // One input frame mapped to the output channels; false at the end (a partial frame is dropped).
  bool read_frame() {
    frame_.resize(in_channels_);
    for (std::uint16_t c = 0; c < in_channels_; ++c) {
      auto s = source_->next();
      if (!s) return false;
      frame_[c] = *s;
    }
    // The modulo repeats channels when going up: stereo into four gives 0, 1, 0, 1. Going down,
    // the channels past out_channels_ are left out.
    for (std::uint16_t c = 0; c < out_channels_; ++c) mapped_.push_back(frame_[c % in_channels_]);
    return true;
  }

  std::unique_ptr<platform::SampleSource> source_;
  std::uint16_t in_channels_;
  std::uint16_t out_channels_;
  soxr_t soxr_ = nullptr;
  double ratio_ = 1.0;
  std::vector<float> frame_;
  std::vector<float> mapped_;
  std::vector<float> ready_;
  std::size_t next_ = 0;
  bool finished_ = false;  // the source has ended
  bool flushed_ = false;   // the converter has given all it held
};

using SeekAnswer = std::promise<std::expected<void, std::string>>;

}  // namespace

// What the audio thread owns of a sink, and the requests its handle leaves for it.
class SpeechSinkCore {
 public:
  // 48000 Hz gives 48000 * 5 / 1000 = 240 frames per control period, 44100 Hz gives 220 (rounded
  // down). The minimum of 1 keeps the countdown in render() from wrapping below zero at very low
  // rates.
  SpeechSinkCore(std::uint16_t channels, std::uint32_t rate)
      : channels_(channels), rate_(rate),
        control_every_(std::max<std::size_t>(1, static_cast<std::size_t>(rate) * SpeechSink::kControlPeriod.count() / 1000)) {}

  // From the handle.
  void append(std::unique_ptr<platform::SampleSource> source) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    pending_.push_back(std::move(source));
    held_.fetch_add(1);
  }
  void set_paused(bool paused) { paused_.store(paused); }
  bool paused() const { return paused_.load(); }
  // Only the queued sources are dropped and uncounted here. The one playing belongs to the audio
  // thread, which releases it and lowers held_ in control(); until then empty() is already true
  // because it also checks stopped_.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    held_.fetch_sub(pending_.size());
    pending_.clear();
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }
  bool empty() const { return held_.load() == 0 || stopped(); }
  std::future<std::expected<void, std::string>> request_seek(platform::SourceTime t) {
    SeekAnswer answer;
    auto future = answer.get_future();
    std::lock_guard lock(mutex_);
    if (stopped_ || held_.load() == 0) {
      answer.set_value({});
      return future;
    }
    if (seek_) seek_->second.set_value({});  // a newer request replaces it
    seek_.emplace(t, std::move(answer));
    return future;
  }

  // Audio thread: adds this sink's next frames to `out`.
  void render(std::span<float> out) {
    for (std::size_t at = 0; at + channels_ <= out.size(); at += channels_) {
      if (until_control_ == 0) {
        control();
        until_control_ = control_every_;
      }
      --until_control_;
      // Skips the frame but not the rest of the buffer, so the countdown goes on and a resume can
      // take effect within the same buffer.
      if (playing_paused_ || dead_) continue;
      // When a source ends, the next one fills this same frame, so queued chunks follow without a
      // gap. With nothing queued the frame stays as it was.
      while (!current_ || !current_->add_next(out.data() + at)) {
        if (current_) {
          current_.reset();
          held_.fetch_sub(1);
        }
        if (!take_pending()) break;
      }
    }
  }

  bool dead() const { return dead_; }

 private:
  // Audio thread, once per control period: takes pause, stop and seek requests.
  void control() {
    std::optional<std::pair<platform::SourceTime, SeekAnswer>> seek;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        dead_ = true;
        if (seek_) seek_->second.set_value({});
        seek_.reset();
      }
      // The request is moved out so that the seek itself runs without the lock and callers do not
      // wait for the source.
      seek.swap(seek_);
    }
    if (dead_) {
      if (current_) {
        current_.reset();
        held_.fetch_sub(1);
      }
      return;
    }
    playing_paused_ = paused_.load();
    if (seek) {
      // A seek can arrive before the first queued source has started; it then applies to that
      // source. This also works while paused, as control() runs regardless.
      if (!current_) take_pending();
      if (current_) seek->second.set_value(current_->try_seek(seek->first));
      else seek->second.set_value({});
    }
  }

  bool take_pending() {
    std::unique_ptr<platform::SampleSource> next;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return false;
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    // Built after the lock is released, so creating a converter does not hold up append() or
    // stop().
    current_ = std::make_unique<ConvertedSource>(std::move(next), channels_, rate_);
    return true;
  }

  const std::uint16_t channels_;
  const std::uint32_t rate_;
  const std::size_t control_every_;  // output frames per control period

  // Guards pending_, seek_ and stopped_. The two atomics can be read without it.
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<platform::SampleSource>> pending_;
  std::optional<std::pair<platform::SourceTime, SeekAnswer>> seek_;
  bool stopped_ = false;
  std::atomic<bool> paused_{false};
  std::atomic<std::size_t> held_{0};  // sources queued or playing

  // Audio thread only.
  std::unique_ptr<ConvertedSource> current_;
  std::size_t until_control_ = 0;
  bool playing_paused_ = false;
  bool dead_ = false;
};

SpeechMixer::SpeechMixer(std::uint16_t channels, std::uint32_t sample_rate)
    : channels_(std::max<std::uint16_t>(channels, 1)), sample_rate_(sample_rate) {}

void SpeechMixer::attach(std::shared_ptr<SpeechSinkCore> core) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(core));
}

bool SpeechMixer::fill(std::span<float> out) {
  std::lock_guard lock(mutex_);
  if (sinks_.empty()) return false;
  // render() adds to the buffer, so it has to start from silence.
  std::fill(out.begin(), out.end(), 0.0f);
  for (const auto& sink : sinks_) sink->render(out);
  // A stopped sink leaves once its sources are dropped.
  std::erase_if(sinks_, [](const auto& s) { return s->dead(); });
  return true;
}

SpeechSink::SpeechSink(const std::shared_ptr<SpeechMixer>& mixer)
    : core_(std::make_shared<SpeechSinkCore>(mixer->channels(), mixer->sample_rate())) {
  mixer->attach(core_);
}

// Only marks the core as stopped; the mixer's own reference keeps it alive until a later fill()
// has seen it dead and removed it.
SpeechSink::~SpeechSink() { core_->stop(); }

void SpeechSink::append(std::unique_ptr<platform::SampleSource> source) { core_->append(std::move(source)); }
void SpeechSink::pause() { core_->set_paused(true); }
void SpeechSink::play() { core_->set_paused(false); }
bool SpeechSink::is_paused() const { return core_->paused(); }
void SpeechSink::stop() { core_->stop(); }
std::future<std::expected<void, std::string>> SpeechSink::try_seek(platform::SourceTime t) {
  return core_->request_seek(t);
}
bool SpeechSink::empty() const { return core_->empty(); }

}  // namespace orvalo::tts
