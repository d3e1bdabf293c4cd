// The recorder's consumer loop: filter, meter, resample, pre-roll, judge, post-roll, trim, answer.
#include <cmath>
#include <deque>
#include <numbers>

#include "audio_toolkit/audio/recorder_channels.h"
#include "audio_toolkit/audio/resampler.h"
#include "audio_toolkit/audio/visualizer.h"
#include "logging/log.h"

namespace orvalo::audio_toolkit::audio {

namespace {

constexpr const char* kTarget = "orvalo_app_lib::audio_toolkit::audio::recorder";

// Bounds each wait so that queued commands and the post-roll deadline are still looked at when no
// audio arrives.
constexpr auto kBlockWait = std::chrono::milliseconds(50);
constexpr std::size_t kFrame = 480;
constexpr std::size_t kPreRoll = 4800;
constexpr std::size_t kPostRoll = 4800;
constexpr std::uint32_t kPostRollSilentFrames = 2;  // ended when exceeded
// Longer than the 300 ms that kPostRoll spans at 16 kHz, so the sample count normally ends the
// post-roll and the deadline takes over when blocks come late or not at all.
constexpr auto kPostRollDeadline = std::chrono::milliseconds(400);
// Counted in 480-sample frames of 30 ms, so 50 of them make 1.5 s of silence.
constexpr std::uint32_t kSpeechEndFrames = 50;
constexpr std::size_t kTrimAfter = 16000;
constexpr std::size_t kKeepAfterSpeech = 8000;
constexpr std::size_t kMeterWindow = 512;
constexpr float kMeterLow = 120.0f;
constexpr float kMeterHigh = 6000.0f;

std::size_t ms_of(std::size_t samples) { return samples * 1000 / 16000; }

// Second-order high-pass at 80 Hz, Q = 1/sqrt(2), transposed direct form II in f64.
struct HighPass {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double s1 = 0, s2 = 0;

  explicit HighPass(std::uint32_t rate) {
    const double w = 2.0 * std::numbers::pi * 80.0 / static_cast<double>(rate);
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    const double c = std::cos(w);
    // b0 + b1 + b2 is zero, so a constant offset in the input is removed entirely once the filter
    // settles.
    b0 = (1.0 + c) / (2.0 * a0);
    b2 = b0;
    b1 = -(1.0 + c) / a0;
    a1 = -2.0 * c / a0;
    a2 = (1.0 - alpha) / a0;
  }
  // Filters in place. s1 and s2 carry over from block to block, so block boundaries leave no step
  // in the signal; s1 has to be updated before s2 because it needs the previous s2.
  void run(std::vector<float>& block) {
    for (float& sample : block) {
      const double x = sample;
      const double y = b0 * x + s1;
      s1 = b1 * x - a1 * y + s2;
      s2 = b2 * x - a2 * y;
      sample = static_cast<float>(y);
    }
  }
  void reset() { s1 = s2 = 0; }
};

struct PendingStop {
  std::optional<std::promise<RecordingResult>> reply;
  std::chrono::steady_clock::time_point deadline;
};

// Holds the state of one worker. Its own members have no lock because only the thread inside run()
// touches them; the detector and the speech-end slot are shared and bring their own mutexes.
class ConsumerLoop {
 public:
  ConsumerLoop(const ConsumerInputs& in, FrameResampler resampler)
      : in_(in), channels_(*in.channels), resampler_(std::move(resampler)), filter_(in.capture_rate),
        meter_(in.capture_rate, kMeterWindow, kMeterLow, kMeterHigh) {}

  // Each pass takes at most one block, then every queued command, then checks whether a pending
  // stop is due. Because that check comes last, a stop without post-roll, whose deadline is the
  // current time, is answered in the same pass.
  void run() {
    for (;;) {
      std::vector<float> block;
      const auto got = channels_.samples.recv_for(kBlockWait, block);
      if (got == Channel<std::vector<float>>::Recv::Closed) return;  // a pending reply is dropped with us
      if (got == Channel<std::vector<float>>::Recv::Value) on_block(block);
      while (auto command = channels_.commands.try_recv()) {
        if (std::holds_alternative<ShutdownCommand>(*command)) {
          shutdown();
          return;
        }
        if (std::holds_alternative<StartCommand>(*command)) on_start();
        else on_stop(std::move(std::get<StopCommand>(*command)));
      }
      if (pending_ && (post_roll_remaining_ == 0 || std::chrono::steady_clock::now() >= pending_->deadline)) finalise();
    }
  }

 private:
  bool vad_enabled() const { return in_.detector != nullptr; }

  // The verdict and the raw decision (the verdict when the detector keeps none) of one frame.
  std::pair<bool, bool> judge(std::span<const float> frame) {
    // Held across both calls, so the raw decision read below belongs to this frame and not to one
    // from another user of the detector.
    std::lock_guard lock(in_.detector->mutex);
    auto& detector = *in_.detector->detector;
    auto verdict = detector.process_frame(frame);
    const bool speech = !verdict || verdict->is_speech();  // a detector error counts as speech
    const auto raw = detector.last_raw_decision();
    return {speech, raw.value_or(speech)};
  }

  void track_voice(bool raw_speech) {
    if (raw_speech) {
      // The frame is already in samples_, so this is the index just past its last sample; callers
      // must append before they track.
      last_speech_end_ = samples_.size();
      ++voice_run_;
      longest_voice_run_ = std::max(longest_voice_run_, voice_run_);
    } else {
      voice_run_ = 0;
    }
  }

  void on_block(std::vector<float>& block) {
    // Runs first and in place, so the meter and the resampler both see the filtered signal.
    filter_.run(block);
    const auto levels = meter_.feed(block);
    resampler_.push(block, [this](std::span<const float> frame) { on_frame(frame); });
    // Levels go out once the block's frames are handled, so a level event also tells that the
    // block has been consumed.
    if (levels && in_.level_callback && *in_.level_callback) {
      (*in_.level_callback)(std::vector<float>(levels->begin(), levels->end()));
    }
  }

  void on_frame(std::span<const float> frame) {
    // While idle, only the newest 4800 samples (300 ms, ten frames) are kept, for on_start to put
    // in front of the take.
    if (!recording_) {
      for (float sample : frame) {
        if (pre_roll_.size() >= kPreRoll) pre_roll_.pop_front();
        pre_roll_.push_back(sample);
      }
      return;
    }
    samples_.insert(samples_.end(), frame.begin(), frame.end());
    // Without a detector both stay true, so silence neither shortens the post-roll nor signals the
    // end of speech.
    bool verdict = true;
    bool raw = true;
    if (vad_enabled()) {
      std::tie(verdict, raw) = judge(frame);
      track_voice(raw);
    }
    if (post_roll_remaining_ > 0) {
      post_roll_kept_ += kFrame;
      bool ended = false;
      if (raw) {
        // Voice restarts the count: two silent frames in a row are tolerated and the third ends
        // the post-roll early.
        post_roll_silence_ = 0;
      } else if (++post_roll_silence_ > kPostRollSilentFrames) {
        post_roll_remaining_ = 0;
        ended = true;
      }
      if (!ended) post_roll_remaining_ = post_roll_remaining_ > kFrame ? post_roll_remaining_ - kFrame : 0;
    }
    // Signals at most once per take and only after some speech. This uses the verdict, whereas the
    // post-roll and the voice runs use the raw decision.
    if (!speech_end_signalled_) {
      if (verdict) {
        speech_seen_ = true;
        silence_frames_ = 0;
      } else if (speech_seen_ && ++silence_frames_ >= kSpeechEndFrames) {
        speech_end_signalled_ = true;
        if (in_.speech_end) {
          std::lock_guard lock(in_.speech_end->mutex);
          if (in_.speech_end->callback && *in_.speech_end->callback) (*in_.speech_end->callback)();
        }
      }
    }
  }

  // Appends a frame and runs the detector on it, without post-roll or end-of-speech handling.
  void on_drained_frame(std::span<const float> frame) {
    samples_.insert(samples_.end(), frame.begin(), frame.end());
    if (vad_enabled()) track_voice(judge(frame).second);
  }

  void on_start() {
    samples_.clear();
    if (!pre_roll_.empty()) {
      samples_.insert(samples_.end(), pre_roll_.begin(), pre_roll_.end());
      logging::debug(kTarget, "Pre-roll: prepended {} samples (~{}ms)", pre_roll_.size(), ms_of(pre_roll_.size()));
      pre_roll_.clear();
    }
    recording_ = true;
    speech_seen_ = false;
    silence_frames_ = 0;
    speech_end_signalled_ = false;
    last_speech_end_.reset();
    voice_run_ = 0;
    longest_voice_run_ = 0;
    post_roll_remaining_ = 0;
    post_roll_kept_ = 0;
    pending_.reset();  // an abandoned stop: its caller gets an error
    meter_.reset();
    filter_.reset();
    if (vad_enabled()) {
      std::lock_guard lock(in_.detector->mutex);
      auto& detector = *in_.detector->detector;
      detector.reset();
      // The detector has just been reset, so the pre-roll, all that samples_ holds here, is
      // replayed through it. A full pre-roll gives ten frames.
      for (std::size_t at = 0; at + kFrame <= samples_.size(); at += kFrame) {
        auto verdict = detector.process_frame(std::span<const float>(samples_).subspan(at, kFrame));
        const bool speech = !verdict || verdict->is_speech();
        const bool raw = detector.last_raw_decision().value_or(speech);
        if (raw) {
          ++voice_run_;
          longest_voice_run_ = std::max(longest_voice_run_, voice_run_);
        } else {
          voice_run_ = 0;
        }
        speech_seen_ = speech_seen_ || speech;
      }
      // Speech anywhere in the pre-roll counts as lasting to its end, which can only make later
      // trimming keep more.
      if (speech_seen_) last_speech_end_ = samples_.size();
    }
  }

  void on_stop(StopCommand command) {
    const auto now = std::chrono::steady_clock::now();
    // A second stop gets an empty result at once and cuts the first one's post-roll short; the
    // first caller still receives the audio at the end of this pass.
    if (pending_) {
      RecordingResult empty;
      empty.vad_enabled = vad_enabled();
      command.reply.set_value(std::move(empty));
      post_roll_remaining_ = 0;
      pending_->deadline = now;
      return;
    }
    PendingStop stop;
    stop.reply = std::move(command.reply);
    if (command.post_roll) {
      post_roll_remaining_ = recording_ ? kPostRoll : 0;
      post_roll_kept_ = 0;
      post_roll_silence_ = 0;
      stop.deadline = now + kPostRollDeadline;
      // Keeps the silence after a requested stop from also firing the end-of-speech callback.
      speech_end_signalled_ = true;
    } else {
      post_roll_remaining_ = 0;
      stop.deadline = now;
    }
    pending_ = std::move(stop);
  }

  // Answers a waiting stop with what has been gathered so far, without draining the queue,
  // flushing the resampler or trimming.
  void shutdown() {
    if (pending_ && pending_->reply) {
      RecordingResult result;
      result.captured_samples = samples_.size();
      result.samples = std::move(samples_);
      result.vad_enabled = vad_enabled();
      result.longest_voice_run = longest_voice_run_;
      pending_->reply->set_value(std::move(result));
    }
    pending_.reset();
  }

  void finalise() {
    recording_ = false;
    post_roll_remaining_ = 0;
    if (post_roll_kept_ > 0) {
      logging::debug(kTarget, "Post-roll: kept {} samples (~{}ms) after stop", post_roll_kept_, ms_of(post_roll_kept_));
    }
    // on_frame would send these frames to the pre-roll, since recording_ is already false.
    auto drained = [this](std::span<const float> frame) { on_drained_frame(frame); };
    while (auto block = channels_.samples.try_recv()) resampler_.push(*block, drained);
    // Pads the last partial frame with zeros, so the padding counts as captured and the next take
    // starts on a frame boundary.
    resampler_.finish(drained);
    const std::size_t captured = samples_.size();
    // With speech ending at 32000 and 48000 captured, the gap of 16000 is just enough: 40000 are
    // kept and 500 ms go. At 47520 nothing is cut, nor when no voice was ever found. The min keeps
    // the unsigned subtraction from wrapping.
    if (last_speech_end_ && captured - std::min(captured, *last_speech_end_) >= kTrimAfter) {
      const std::size_t keep = std::min(captured, *last_speech_end_ + kKeepAfterSpeech);
      if (keep < captured) {
        logging::debug(kTarget, "Trimmed {}ms of trailing non-speech before transcription", ms_of(captured - keep));
        samples_.resize(keep);
      }
    }
    RecordingResult result;
    result.samples = std::move(samples_);
    samples_ = {};
    result.captured_samples = captured;
    result.vad_enabled = vad_enabled();
    result.longest_voice_run = longest_voice_run_;
    if (pending_->reply) pending_->reply->set_value(std::move(result));
    pending_.reset();
    post_roll_kept_ = 0;
  }

  // A reference, so the inputs must outlive the loop.
  const ConsumerInputs& in_;
  AudioRecorder::Channels& channels_;
  FrameResampler resampler_;
  HighPass filter_;
  AudioVisualizer meter_;

  bool recording_ = false;
  std::vector<float> samples_;
  std::deque<float> pre_roll_;
  bool speech_seen_ = false;
  std::uint32_t silence_frames_ = 0;
  bool speech_end_signalled_ = false;
  // An index into samples_, empty until voice is found in the current take.
  std::optional<std::size_t> last_speech_end_;
  std::uint32_t voice_run_ = 0;
  std::uint32_t longest_voice_run_ = 0;
  std::size_t post_roll_remaining_ = 0;
  std::size_t post_roll_kept_ = 0;
  std::uint32_t post_roll_silence_ = 0;
  std::optional<PendingStop> pending_;
};

}  // namespace

// A capture rate of 0 makes create fail; the function then logs and returns without reading a
// block or a command.
void run_consumer_loop(const ConsumerInputs& inputs) {
  auto resampler = FrameResampler::create(inputs.capture_rate);
  if (!resampler) {
    logging::error(kTarget, "Audio worker: {}", resampler.error().message);
    return;
  }
  ConsumerLoop loop(inputs, std::move(*resampler));
  loop.run();
}

}  // namespace orvalo::audio_toolkit::audio
