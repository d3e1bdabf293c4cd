// The mixer of a speech output stream and the sinks attached to it.
//
//   auto sink = std::make_shared<tts::SpeechSink>(output.mixer);   // attached at once
//   sink->append(std::move(limiter));       // converted to the device's rate and channel count
//   sink->pause(); sink->play();            // take effect on the audio thread within 5 ms
//   auto answer = sink->try_seek(2.0s);     // a future: the source's own answer from the audio thread
//   sink->empty();                          // true once the sink holds no sound (played out or stopped)
//
// The mixer is pulled on the audio thread (SpeechMixer::fill); it sums the attached sinks (a
// paused or empty sink gives silence) and reports "nothing attached" while no sink is attached (a
// stopped sink leaves at its next control period). A sink carries out its control
// requests (pause, stop, seek) on the audio thread once per 5 ms of output. Sample rates are
// converted with libsoxr (streaming, one converter per source), channel counts by taking the
// first channels of each frame (down) or repeating them in turn (up; mono goes to every channel).
// All methods of SpeechSink are safe from any thread; a sink stops when its last handle goes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sample_source.h"

namespace orvalo::tts {

class SpeechSinkCore;

class SpeechMixer {
 public:
  SpeechMixer(std::uint16_t channels, std::uint32_t sample_rate);

  std::uint16_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

  // Audio thread: `out` (interleaved, whole frames) becomes the sum of the attached sinks.
  // False, with `out` untouched, while no sink is attached.
  bool fill(std::span<float> out);

 private:
  friend class SpeechSink;
  void attach(std::shared_ptr<SpeechSinkCore> core);

  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<SpeechSinkCore>> sinks_;
};

class SpeechSink {
 public:
  static constexpr std::chrono::milliseconds kControlPeriod{5};

  explicit SpeechSink(const std::shared_ptr<SpeechMixer>& mixer);
  ~SpeechSink();
  SpeechSink(const SpeechSink&) = delete;
  SpeechSink& operator=(const SpeechSink&) = delete;

  // Queues `source` after what the sink holds.
  void append(std::unique_ptr<platform::SampleSource> source);
  void pause();
  void play();
  bool is_paused() const;
  // Drops everything the sink holds; it plays nothing more.
  void stop();
  // Asks the audio thread to seek the source playing now to `t`; the future gets the source's
  // answer. With nothing to seek (the sink holds no sound) the answer is success at once; when the
  // sink goes before it answers, the future reports a broken promise.
  std::future<std::expected<void, std::string>> try_seek(platform::SourceTime t);
  // Whether the sink holds no sound (every source played to its end, or stopped).
  bool empty() const;

 private:
  std::shared_ptr<SpeechSinkCore> core_;
};

}  // namespace orvalo::tts
