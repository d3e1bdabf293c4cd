/*
 * Drives the recorder's worker thread with a fake audio system, so that tests decide exactly which
 * samples arrive and when. Audio is pushed in blocks and the level callback signals that the
 * worker has metered one; the same callback can hold the worker still while commands queue up
 * behind it. A mutex and one condition variable join the two threads, and the number of queued
 * commands shows when a command has been sent or taken. On top of this the tests check pre-roll,
 * post-roll, trimming, competing stops, shutdown, device loss and resampling by counting samples.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio_toolkit/audio/recorder.h"
#include "audio_toolkit/vad/energy_gate.h"
#include "logging/log.h"
#include "platform/audio_fake.h"

namespace orvalo::audio_toolkit::audio {
namespace {

using namespace std::chrono_literals;
using platform::FakeAudioSystem;
using platform::SampleFormat;

// An upper limit for a hung worker, not a delay: the waits using it return as soon as their
// condition holds.
constexpr auto kWait = 10s;

// `count` is in frames, so the result has count * channels values, interleaved, with the same
// value in each channel of a frame. The 0.3 amplitude lies well above the 0.05 given to the energy
// gate, so the tone counts as speech while zeros count as silence.
std::vector<float> tone(std::size_t count, std::uint32_t rate = 16000, std::uint16_t channels = 1) {
  std::vector<float> out(count * channels);
  for (std::size_t i = 0; i < count; ++i) {
    const float v = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / rate);
    for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

// For conditions that notify nobody, such as the command queue. The last call after the deadline
// catches a condition that became true during the final sleep.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// A recorder on a fake 16 kHz microphone. Every pushed block of at least 512 samples completes
// one meter window, so waiting for the level callback tells the test the worker consumed it.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_->add_device(FakeAudioSystem::input("mic", "Test Mic", {SampleFormat::F32, 1, 16000}));
    audio_->set_default_input("mic");
  }

  // The detector and the callback are set before the recorder is opened, as the worker uses both.
  void open(bool with_vad = true) {
    if (with_vad) recorder_.with_vad(std::make_unique<vad::EnergyGate>(0.05f));
    recorder_.with_level_callback([this](std::vector<float> levels) {
      std::unique_lock lock(mutex_);
      last_levels_ = std::move(levels);
      ++levels_seen_;
      changed_.notify_all();
      // Waiting gives up the mutex, so the test can see the new count and queue commands while the
      // worker stays parked here. With `hold_` false the wait returns at once.
      changed_.wait(lock, [&] { return !hold_; });
    });
    ASSERT_TRUE(recorder_.open(std::nullopt).has_value());
    ASSERT_TRUE(audio_->wait_for_playing_input("mic", kWait));
  }

  // Pushes `samples` in blocks of `block` and waits until the worker has metered each one.
  void feed(const std::vector<float>& samples, std::size_t block = 960) {
    for (std::size_t at = 0; at < samples.size(); at += block) {
      // The last block holds what is left, which may be less than `block`.
      const std::size_t n = std::min(block, samples.size() - at);
      std::unique_lock lock(mutex_);
      // The count is read before the push, otherwise a fast worker could raise it first and the
      // wait below would miss that block. The mutex is released for the push because the level
      // callback needs it.
      const int before = levels_seen_;
      lock.unlock();
      audio_->push("mic", std::span(samples).subspan(at, n));
      lock.lock();
      ASSERT_TRUE(changed_.wait_for(lock, kWait, [&] { return levels_seen_ > before; }));
    }
  }

  // Starts a recording and waits until the worker has taken the command.
  void start() {
    ASSERT_TRUE(recorder_.start().has_value());
    // An empty queue means the worker has taken the start, so audio fed after this belongs to the
    // recording and not to the pre-roll.
    ASSERT_TRUE(wait_until([&] { return recorder_.queued_commands() == 0; }));
  }

  // Keeps feeding `block` until `stop` is answered (blocks drained by the finalisation are not
  // metered, so this does not wait for every block).
  std::expected<RecordingResult, std::string> feed_until_answered(
      std::future<std::expected<RecordingResult, std::string>>& stop, const std::vector<float>& block) {
    // A stop with post-roll is answered only after more audio or a deadline, so blocks go on being
    // pushed until the future is ready. A zero timeout merely polls it.
    while (stop.wait_for(0ms) != std::future_status::ready) {
      std::unique_lock lock(mutex_);
      const int before = levels_seen_;
      lock.unlock();
      audio_->push("mic", block);
      lock.lock();
      while (levels_seen_ == before && stop.wait_for(0ms) != std::future_status::ready) {
        // The answer to the stop does not signal this condition variable, so the wait is kept
        // short and the future is looked at again every 5 ms.
        changed_.wait_for(lock, 5ms);
      }
    }
    return stop.get();
  }

  // Makes the worker wait inside the next level callback until release().
  void hold_next_block(std::size_t samples = 960) {
    std::unique_lock lock(mutex_);
    // Set before the push, so the worker cannot slip through the callback for this block. Once the
    // function returns, the worker is inside that callback and commands sent now stay queued in
    // the order they were sent.
    hold_ = true;
    const int before = levels_seen_;
    lock.unlock();
    audio_->push("mic", tone(samples));
    lock.lock();
    ASSERT_TRUE(changed_.wait_for(lock, kWait, [&] { return levels_seen_ > before; }));
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    // Wakes all waiters, since the worker and a test thread can be waiting on the same variable.
    changed_.notify_all();
  }

  logging::LogCapture log_;
  std::shared_ptr<FakeAudioSystem> audio_ = std::make_shared<FakeAudioSystem>();
  // Guards the three members that the level callback shares with the test: the count, the hold
  // flag and the latest levels.
  std::mutex mutex_;
  std::condition_variable changed_;
  int levels_seen_ = 0;
  bool hold_ = false;
  std::vector<float> last_levels_;
  AudioRecorder recorder_{audio_};  // last: its worker uses the members above
};

// At 16 kHz a float format beats int16 even with more channels, and of two equal ranges the first
// listed is kept. In the last case no range contains 16000, so the device's native configuration
// is used and resampling is left to the recorder.
TEST(RecorderConfiguration, PrefersFloatAt16kHzElseTheNativeConfiguration) {
  struct Case {
    const char* name;
    std::vector<platform::StreamConfigRange> ranges;
    platform::StreamConfig native;
    platform::StreamConfig expected;
  } cases[] = {
      {"float wins over int16 at 16 kHz",
       {{SampleFormat::I16, 1, 8000, 48000}, {SampleFormat::F32, 2, 8000, 48000}},
       {SampleFormat::I16, 1, 48000},
       {SampleFormat::F32, 2, 16000}},
      {"first of equal scores wins", {{SampleFormat::I16, 1, 16000, 16000}, {SampleFormat::I16, 2, 16000, 16000}},
       {SampleFormat::I16, 2, 16000}, {SampleFormat::I16, 1, 16000}},
      {"only 48 kHz: the native configuration", {{SampleFormat::I16, 2, 48000, 48000}},
       {SampleFormat::I16, 2, 48000}, {SampleFormat::I16, 2, 48000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = std::make_shared<FakeAudioSystem>();
    auto device = FakeAudioSystem::input("mic", "Mic", c.native);
    device.input_configs = c.ranges;
    audio->add_device(device);
    AudioRecorder recorder(audio);
    ASSERT_TRUE(recorder.open(InputDevice{"mic", false}).has_value());
    ASSERT_TRUE(audio->wait_for_playing_input("mic", kWait));
    const auto config = audio->stream_config("mic");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->format, c.expected.format);
    EXPECT_EQ(config->channels, c.expected.channels);
    EXPECT_EQ(config->sample_rate, c.expected.sample_rate);
    recorder.close();
  }
}

TEST(RecorderConfiguration, RefusesAnUnsupportedFormatAndEndsTheWorker) {
  logging::LogCapture log;
  auto audio = std::make_shared<FakeAudioSystem>();
  audio->add_device(FakeAudioSystem::input("mic", "Mic", {SampleFormat::U16, 1, 16000}));
  AudioRecorder recorder(audio);
  // Opening succeeds although the format is refused, because the worker finds that out later.
  // wait_started is the call that hands the reason back.
  ASSERT_TRUE(recorder.open(InputDevice{"mic", false}).has_value());
  const auto started = recorder.wait_started(kWait);
  ASSERT_FALSE(started.has_value()) << "the worker ended before its stream played";
  EXPECT_EQ(started.error(), "unsupported sample format: U16");
  EXPECT_FALSE(recorder.worker_running());
  EXPECT_FALSE(recorder.stream_usable());
  EXPECT_TRUE(log.contains("Audio worker: unsupported sample format: U16"));
  EXPECT_FALSE(recorder.stream_live()->get());
  // Once a worker has ended, a start fails, unlike on a recorder that was never opened, where it
  // does nothing and succeeds.
  EXPECT_FALSE(recorder.start().has_value());
  EXPECT_FALSE(recorder.stop(true).has_value());
}

// Without a worker nothing may block: a stop, or a wait for the start, has to fail straight away.
// A failed open leaves the recorder in that same state, and closing it then is allowed.
TEST(RecorderLifecycle, CommandsWithoutAWorker) {
  auto audio = std::make_shared<FakeAudioSystem>();
  AudioRecorder recorder(audio);
  EXPECT_TRUE(recorder.start().has_value()) << "never opened: start does nothing";
  EXPECT_FALSE(recorder.stop(true).has_value()) << "stop fails at once";
  EXPECT_FALSE(recorder.wait_started(0ms).has_value()) << "no worker to wait for";
  EXPECT_FALSE(recorder.stream_usable());
  EXPECT_EQ(recorder.open(std::nullopt).error(), "No input device found");
  recorder.close();
  EXPECT_FALSE(recorder.stop(false).has_value());
}

TEST_F(RecorderTest, PreRollHoldsTheLatest300Milliseconds) {
  open();
  EXPECT_FALSE(recorder_.stream_live()->get());
  // 15360 samples are 960 ms at 16 kHz, far more than the pre-roll keeps. Only the latest 4800, or
  // 300 ms, go in front of the 960 recorded after the start, 5760 in all.
  feed(tone(15360));
  EXPECT_TRUE(recorder_.stream_live()->get());
  start();
  feed(tone(960));
  auto result = recorder_.stop(false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->samples.size(), 4800u + 960u);
  EXPECT_TRUE(log_.contains("Pre-roll: prepended 4800 samples (~300ms)"));
  EXPECT_TRUE(result->vad_enabled);
  EXPECT_GT(result->longest_voice_run, 0u);
  EXPECT_EQ(last_levels_.size(), 16u);
}

TEST_F(RecorderTest, NoPreRollLineWhenNothingArrivedYet) {
  open();
  start();
  feed(tone(960));
  auto result = recorder_.stop(false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->samples.size(), 960u);
  EXPECT_FALSE(log_.contains("Pre-roll"));
}

// A frame is 480 samples, or 30 ms. Ten frames of continued speech give 4800 samples, and three
// silent ones give 1440, after which the post-roll ends early.
TEST_F(RecorderTest, PostRollRunsTenFramesOfSpeechOrEndsAfterThreeSilentOnes) {
  open();
  for (const bool talking : {true, false}) {
    SCOPED_TRACE(talking ? "talking" : "silent");
    logging::LogCapture log;
    start();
    feed(tone(9600));
    // The stop blocks until the post-roll is complete, which takes audio pushed by this thread, so
    // it has to run on another one.
    auto stop = std::async(std::launch::async, [&] { return recorder_.stop(true); });
    auto result = feed_until_answered(stop, talking ? tone(960) : std::vector<float>(960, 0.0f));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(log.contains(talking ? "Post-roll: kept 4800 samples (~300ms) after stop"
                                     : "Post-roll: kept 1440 samples (~90ms) after stop"));
  }
}

TEST_F(RecorderTest, LongTrailingSilenceIsTrimmedToHalfASecondAfterSpeech) {
  open();
  // Every recording begins with 4800 samples of silent pre-roll, then 33600 of speech.
  constexpr std::size_t kSpeechEnd = 4800 + 33600;
  struct Case {
    std::size_t silence;
    std::size_t expected;
  } cases[] = {
      {48000, kSpeechEnd + 8000},   // 3 s of silence: cut 500 ms after the last speech frame
      {16320, kSpeechEnd + 8000},   // just over a second: cut
      {15840, kSpeechEnd + 15840},  // under a second: kept whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silence);
    // Fills the whole pre-roll with silence, so nothing of the previous case's audio enters this
    // recording.
    feed(std::vector<float>(4800, 0.0f));
    start();
    feed(tone(33600));
    feed(std::vector<float>(c.silence, 0.0f));
    auto result = recorder_.stop(false);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->samples.size(), c.expected);
    // The captured length is taken before trimming: in the first case 38400 + 48000 = 86400 were
    // captured but 46400 are returned.
    EXPECT_EQ(result->captured_samples, kSpeechEnd + c.silence);
  }
}

// Fifty frames of 480 samples are 1.5 s of silence. The count begins only after speech, so the
// opening 60 silent frames do nothing. After the tone, 48 frames are still too few and the next
// block brings frames 49 and 50. More speech and silence later in the same recording must not fire
// it again.
TEST_F(RecorderTest, SpeechEndFiresOnceOnThe50thSilentFrame) {
  open();
  std::atomic<int> fired{0};
  {
    // The slot is shared with the worker, so its mutex is held while the callback is replaced.
    std::lock_guard lock(recorder_.speech_end_slot()->mutex);
    recorder_.speech_end_slot()->callback = [&] { ++fired; };
  }
  start();
  feed(std::vector<float>(480 * 60, 0.0f), 960);
  EXPECT_EQ(fired, 0) << "never before any speech";
  feed(tone(4800));
  feed(std::vector<float>(480 * 48, 0.0f), 960);
  EXPECT_EQ(fired, 0);
  feed(std::vector<float>(960, 0.0f), 960);  // frames 49 and 50
  EXPECT_EQ(fired, 1);
  feed(tone(4800));
  feed(std::vector<float>(480 * 60, 0.0f), 960);
  EXPECT_EQ(fired, 1) << "at most once per recording";
  ASSERT_TRUE(recorder_.stop(false).has_value());
}

// With the worker held in a callback both stops have to queue, and waiting for each count in turn
// fixes which one is first. That one gets the 9600 samples and the held block of 960; no audio is
// pushed afterwards, so the post-roll adds nothing. The second finds no recording left, yet still
// reports that a detector is in use.
TEST_F(RecorderTest, ASecondStopGetsAnEmptyResultAndTheFirstTheRecording) {
  open();
  start();
  feed(tone(9600));
  hold_next_block();
  auto first = std::async(std::launch::async, [&] { return recorder_.stop(true); });
  ASSERT_TRUE(wait_until([&] { return recorder_.queued_commands() == 1; }));
  auto second = std::async(std::launch::async, [&] { return recorder_.stop(true); });
  ASSERT_TRUE(wait_until([&] { return recorder_.queued_commands() == 2; }));
  release();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->samples.size(), 9600u + 960u);
  EXPECT_TRUE(b->samples.empty());
  EXPECT_EQ(b->captured_samples, 0u);
  EXPECT_EQ(b->longest_voice_run, 0u);
  EXPECT_TRUE(b->vad_enabled);
}

TEST_F(RecorderTest, ShutdownDuringPostRollAnswersWithWhatWasGathered) {
  open();
  start();
  feed(tone(9600));
  // 40 frames are 19200 samples, or 1.2 s, which is over the one-second limit for trimming.
  feed(std::vector<float>(480 * 40, 0.0f));  // long silence: would be trimmed by a normal stop
  hold_next_block();
  auto stop = std::async(std::launch::async, [&] { return recorder_.stop(true); });
  ASSERT_TRUE(wait_until([&] { return recorder_.queued_commands() == 1; }));
  // Closing has to deal with a worker that is still held, so it runs on its own thread and leaves
  // this one free to release it.
  std::thread closer([&] { recorder_.close(); });
  ASSERT_TRUE(wait_until([&] { return recorder_.queued_commands() != 1; })) << "the shutdown was sent";
  release();
  auto result = stop.get();
  closer.join();
  ASSERT_TRUE(result.has_value());
  // 9600 + 19200 + 960 = 29760: a shutdown hands back all that was recorded, the trailing silence
  // included.
  EXPECT_EQ(result->samples.size(), 9600u + 480u * 40 + 960u) << "untrimmed, no post-roll";
  EXPECT_EQ(result->captured_samples, result->samples.size());
  EXPECT_FALSE(recorder_.worker_running());
}

TEST_F(RecorderTest, AStartAbandonsAPendingStopAndAStopWithoutStartHoldsNoOldAudio) {
  open();
  feed(tone(15360));
  // The 15360 samples fed before this were never part of a recording; they only serve as pre-roll
  // for a later start.
  auto idle = recorder_.stop(false);
  ASSERT_TRUE(idle.has_value());
  EXPECT_TRUE(idle->samples.empty()) << "idle audio is never handed out";

  start();
  feed(tone(960));
  hold_next_block();
  auto stop = std::async(std::launch::async, [&] { return recorder_.stop(true); });
  ASSERT_TRUE(wait_until([&] { return recorder_.queued_commands() == 1; }));
  // Calls the recorder directly, because the fixture's start() waits for an empty queue and the
  // held worker cannot empty it.
  ASSERT_TRUE(recorder_.start().has_value());
  release();
  EXPECT_FALSE(stop.get().has_value()) << "the abandoned stop ends with an error";
  // The start that abandoned the earlier stop began a recording of its own, which can be stopped
  // as usual.
  ASSERT_TRUE(recorder_.stop(false).has_value());
}

// Silence cannot be recognised without a detector, so the 3 s of zeros stay in the result and the
// post-roll runs its full ten frames on silent input, where a detector would have ended it after
// three.
TEST_F(RecorderTest, WithoutADetectorNothingIsTrimmedAndThePostRollRunsFull) {
  open(/*with_vad=*/false);
  start();
  feed(tone(960));
  feed(std::vector<float>(48000, 0.0f));
  auto stop = std::async(std::launch::async, [&] { return recorder_.stop(true); });
  auto result = feed_until_answered(stop, std::vector<float>(960, 0.0f));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->vad_enabled);
  EXPECT_EQ(result->longest_voice_run, 0u);
  EXPECT_EQ(result->captured_samples, result->samples.size());
  EXPECT_TRUE(log_.contains("Post-roll: kept 4800 samples (~300ms) after stop"));
}

// Separates three states: a stream error alone changes nothing but the log, the loss of the device
// makes the stream unusable, and the worker keeps running through both so that it can still answer
// a stop with the 4800 samples it holds.
TEST_F(RecorderTest, StreamErrorsAndDeviceLossAreLoggedAndAStopStillAnswers) {
  open();
  ASSERT_TRUE(recorder_.wait_started(kWait).has_value());
  start();
  feed(tone(4800));
  audio_->inject_error("mic", "timestamp unusable");
  EXPECT_TRUE(recorder_.stream_usable()) << "an error that keeps the device leaves the stream usable";
  audio_->lose_device("mic");
  EXPECT_TRUE(log_.contains("Stream error: timestamp unusable"));
  EXPECT_FALSE(recorder_.stream_usable()) << "the device is gone: the owner must open a new stream";
  EXPECT_TRUE(recorder_.worker_running()) << "the worker itself goes on until closed";
  auto result = recorder_.stop(true);  // no audio any more: answered after the deadline
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->samples.size(), 4800u);
}

TEST(RecorderResampling, A48kHzStereoMicrophoneRecordsAt16kHz) {
  auto audio = std::make_shared<FakeAudioSystem>();
  audio->add_device(FakeAudioSystem::input("usb", "USB", {SampleFormat::I16, 2, 48000}));
  // Declared before the recorder and so destroyed after it, because the callback refers to this
  // counter.
  std::atomic<int> levels{0};
  AudioRecorder recorder(audio);
  recorder.with_vad(std::make_unique<vad::EnergyGate>(0.05f));
  recorder.with_level_callback([&](std::vector<float> v) {
    EXPECT_EQ(v.size(), 16u);
    ++levels;
  });
  ASSERT_TRUE(recorder.open(InputDevice{"usb", false}).has_value());
  ASSERT_TRUE(audio->wait_for_playing_input("usb", kWait));
  ASSERT_TRUE(recorder.start().has_value());
  ASSERT_TRUE(wait_until([&] { return recorder.queued_commands() == 0; }));
  const auto second = tone(48000, 48000, 2);
  // 2048 interleaved values are 1024 stereo frames, so the second of audio goes out in 47 pushes,
  // the last one shorter.
  for (std::size_t at = 0; at < second.size(); at += 2048) {
    audio->push("usb", std::span(second).subspan(at, std::min<std::size_t>(2048, second.size() - at)));
  }
  ASSERT_TRUE(wait_until([&] { return levels.load() >= 40; }));
  auto result = recorder.stop(false);
  ASSERT_TRUE(result.has_value());
  // One second should give about 16000 samples at 16 kHz. The bounds leave room for audio still
  // inside the resampler or not yet processed at the stop, and for one extra frame of 480 above.
  // The full second has 33 whole frames, so a voice run over 25 shows that the tone survived
  // resampling.
  EXPECT_GE(result->samples.size(), 15000u);
  EXPECT_LE(result->samples.size(), 16480u);
  EXPECT_GT(result->longest_voice_run, 25u);
}

}  // namespace
}  // namespace orvalo::audio_toolkit::audio
