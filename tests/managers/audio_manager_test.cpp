/*
 * Runs the recording manager on the fake audio layer: opening and closing the stream, choosing a
 * device, recording, stopping, cancelling, recovering from a lost device, and playing sounds with
 * the mute around a recording. Tests push a tone into a fake device with speak() and check return
 * values, emitted events, log lines and the fake's record of sounds and mute calls. Part of the
 * work happens on other threads, so tests wait for a state with a time limit before relying on it.
 * Idle timeouts pass only when a test advances the manual sleeper.
 */
#include <future>

#include "audio_fixture.h"

namespace orvalo::testing::audio_tests {
namespace {

using namespace std::chrono_literals;
using managers::audio::AudioRecordingManager;
// An upper limit, not a delay: a wait ends as soon as its condition holds, so the generous value
// costs time only when a test fails.
constexpr auto kWait = 10s;

TEST_F(AudioManagerTest, AlwaysOnOpensAtStartUpAndOnDemandOpensForTheRecording) {
  // This has to be set before the manager is built, because the constructor itself opens the
  // stream in always-on mode.
  store->change([](settings::AppSettings& s) { s.always_on_microphone = true; });
  {
    // The inner scope destroys this manager before the second one is built on the same devices,
    // emitter and counters.
    AudioRecordingManager manager(deps());
    EXPECT_TRUE(manager.is_stream_open());
    EXPECT_FALSE(manager.is_on_demand());
    EXPECT_EQ(mic_stream_events(), std::vector<bool>{true});
    EXPECT_TRUE(manager.start_microphone_stream().has_value());
    EXPECT_TRUE(log.contains("Microphone stream already active"));
    EXPECT_EQ(mic_stream_events().size(), 1u) << "a second open emits nothing";
    ASSERT_TRUE(manager.start_recording("transcribe"));
    speak();
    ASSERT_TRUE(manager.stop_recording("transcribe").has_value());
    EXPECT_TRUE(manager.is_stream_open()) << "always-on: the stream stays open";
    manager.stop_microphone_stream();
  }
  store->change([](settings::AppSettings& s) { s.always_on_microphone = false; });
  AudioRecordingManager manager(deps());
  EXPECT_FALSE(manager.is_stream_open());
  ASSERT_TRUE(manager.start_recording("transcribe"));
  EXPECT_TRUE(manager.is_stream_open());
  EXPECT_TRUE(log.contains("Microphone opened: Built-in Microphone (setting: system default)"));
  // The counter belongs to the fixture, so it adds up the one recording of each manager: 1 + 1 =
  // 2.
  EXPECT_EQ(paused.load(), 2) << "each dictation pauses media once";
}

// A failed open at start-up is logged, not thrown. The manager remains usable in on-demand mode
// although the setting still says always-on.
TEST_F(AudioManagerTest, AlwaysOnWithoutMicrophoneFallsBackToOnDemand) {
  store->change([](settings::AppSettings& s) { s.always_on_microphone = true; });
  audio->set_default_input(std::nullopt);
  AudioRecordingManager manager(deps());
  EXPECT_TRUE(log.contains("Audio recording manager init failed (no microphone?): No usable input device found"));
  EXPECT_FALSE(manager.is_stream_open());
  EXPECT_TRUE(manager.is_on_demand());
  EXPECT_TRUE(mic_stream_events().empty());
  audio->set_default_input("builtin");
  EXPECT_TRUE(manager.start_recording("transcribe")) << "the first recording opens the stream";
}

// Settings name a device by its shown name, while the fake is asked by id, so "USB Mic" is
// expected to open "usb". The name must match exactly, and a missing device is an error even
// though a default input exists.
TEST_F(AudioManagerTest, DeviceChoiceFollowsTheLidAndNeverFallsBack) {
  struct Case {
    const char* name;
    bool lid_closed;
    std::optional<std::string> selected;
    std::optional<std::string> clamshell;
    std::optional<std::string> opened;  // the device streamed from, or none: the open fails
  } cases[] = {
      {"default", false, std::nullopt, std::nullopt, "builtin"},
      {"selected", false, "USB Mic", std::nullopt, "usb"},
      {"lid open ignores clamshell", false, "USB Mic", "Built-in Microphone", "usb"},
      {"lid closed uses clamshell", true, "USB Mic", "Built-in Microphone", "builtin"},
      {"lid closed without clamshell", true, "USB Mic", std::nullopt, "usb"},
      {"case differs: no match", false, "usb mic", std::nullopt, std::nullopt},
      {"missing: no fallback", false, "Ghost", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lid and both choices are in place before the manager is built, and each row gets its own
    // manager, so no row inherits a stream.
    lid_closed = c.lid_closed;
    store->change([&](settings::AppSettings& s) {
      s.selected_microphone = c.selected;
      s.clamshell_microphone = c.clamshell;
    });
    AudioRecordingManager manager(deps());
    auto opened = manager.start_microphone_stream();
    if (c.opened) {
      ASSERT_TRUE(opened.has_value()) << opened.error();
      EXPECT_TRUE(audio->wait_for_playing_input(*c.opened, kWait));
      manager.stop_microphone_stream();
      // Checked without waiting: the device must be released by the time stop_microphone_stream()
      // returns.
      EXPECT_EQ(audio->open_inputs(*c.opened), 0);
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), "No usable input device found (selected microphone unavailable)");
      // The built-in microphone is the default input, so a count of zero here shows that nothing
      // was opened in place of the missing choice.
      EXPECT_EQ(audio->open_inputs("builtin"), 0);
      EXPECT_FALSE(manager.is_stream_open());
    }
  }
}

TEST_F(AudioManagerTest, IdleCloseIsBeatenByANewStart) {
  AudioRecordingManager manager(deps());
  ASSERT_TRUE(manager.start_recording("transcribe"));
  speak();
  ASSERT_TRUE(manager.stop_recording("transcribe").has_value());
  // The idle close must already be waiting when the new start comes; otherwise the overlap this
  // test is about would not occur.
  ASSERT_TRUE(sleeper->wait_for_sleepers(1, kWait)) << "the idle close waits";
  ASSERT_TRUE(manager.start_recording("transcribe"));
  // The full timeout passes during the second recording. The old wait ends, but it finds that a
  // newer recording has started and leaves the stream alone.
  sleeper->advance(60s);
  ASSERT_TRUE(sleeper->wait_for_sleepers(0, kWait));
  EXPECT_TRUE(manager.is_stream_open()) << "the earlier idle close saw a newer counter";
  EXPECT_FALSE(log.contains("Idle timeout reached"));

  speak();
  ASSERT_TRUE(manager.stop_recording("transcribe").has_value());
  ASSERT_TRUE(sleeper->wait_for_sleepers(1, kWait));
  // The two steps pin the limit: at 59 s the stream is still open, and one more second reaches 60
  // s and closes it.
  sleeper->advance(59s);
  EXPECT_TRUE(manager.is_stream_open());
  sleeper->advance(1s);
  ASSERT_TRUE(sleeper->wait_for_sleepers(0, kWait));
  // The waiting thread leaves the sleeper before it has closed the stream, so the second event is
  // polled for, up to 2000 times 5 ms, which is 10 s.
  for (int i = 0; i < 2000 && mic_stream_events().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(manager.is_stream_open());
  EXPECT_TRUE(log.contains("Idle timeout reached — closing microphone stream"));
  // One open and one close for two recordings: the second recording reused the stream that the
  // first had opened.
  EXPECT_EQ(mic_stream_events(), (std::vector<bool>{true, false}));
}

TEST_F(AudioManagerTest, ShortRecordingsArePaddedAndOtherBindingsIgnored) {
  AudioRecordingManager manager(deps());
  ASSERT_TRUE(manager.start_recording("transcribe"));
  EXPECT_FALSE(manager.start_recording("quick_ask")) << "one recording at a time";
  EXPECT_FALSE(manager.stop_recording("quick_ask").has_value());
  EXPECT_TRUE(manager.is_recording());
  ASSERT_TRUE(audio->wait_for_playing_input("builtin", kWait));
  // 8 blocks of 960 samples, 0.48 s at 16 kHz. The result is filled up with zeros to 20000
  // samples, while captured_samples still tells how much was really recorded.
  speak("builtin", 7680);
  auto result = manager.stop_recording("transcribe");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->samples.size(), 20000u);
  EXPECT_GE(result->captured_samples, 7680u);
  EXPECT_LT(result->captured_samples, 16000u);
  EXPECT_EQ(result->samples.back(), 0.0f);
  EXPECT_FALSE(manager.stop_recording("transcribe").has_value()) << "a second stop returns nothing";
  // Stop was called three times, for the wrong binding, for the right one and once too often, but
  // only the one that took the recording resumed the media.
  EXPECT_EQ(resumed.load(), 1);
}

// request_stop() ends the capture without handing over the samples. The recording then waits
// inside the manager until stop_recording() takes it or cancel_recording() drops it, and until
// then its binding blocks any other start.
TEST_F(AudioManagerTest, AStopAskedForEarlyIsTakenByTheStopOrDroppedByACancel) {
  AudioRecordingManager manager(deps());
  // The answer comes from another thread, so this polls until it is there or the time is up, then
  // reads the state once more for the result.
  const auto answered = [&] {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!manager.stop_answered() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return manager.stop_answered();
  };
  EXPECT_FALSE(manager.request_stop("transcribe")) << "nothing records";
  ASSERT_TRUE(manager.start_recording("transcribe"));
  ASSERT_TRUE(audio->wait_for_playing_input("builtin", kWait));
  speak();
  EXPECT_FALSE(manager.request_stop("quick_ask")) << "another binding's recording";
  ASSERT_TRUE(manager.request_stop("transcribe"));
  EXPECT_FALSE(manager.request_stop("transcribe")) << "asked once";
  EXPECT_TRUE(manager.is_recording()) << "the binding stays until its recording is taken";
  EXPECT_FALSE(manager.start_recording("quick_ask")) << "no start before the recording is taken";
  // Waiting here makes the next stop collect a capture that has already ended, rather than end it
  // itself.
  ASSERT_TRUE(answered());
  auto first = manager.stop_recording("transcribe");
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(first->captured_samples, 16320u);
  EXPECT_FALSE(manager.stop_answered()) << "taken";

  // A cancel after the early stop: the recording is dropped, and the next one is whole.
  ASSERT_TRUE(manager.start_recording("transcribe"));
  speak();
  // There is no wait for the answer this time, so the cancel has to work whether or not the early
  // stop has been answered yet.
  ASSERT_TRUE(manager.request_stop("transcribe"));
  manager.cancel_recording();
  EXPECT_FALSE(manager.is_recording());
  EXPECT_FALSE(manager.stop_answered());
  EXPECT_FALSE(manager.stop_recording("transcribe").has_value()) << "the cancel dropped the recording";
  ASSERT_TRUE(manager.start_recording("transcribe"));
  ASSERT_TRUE(audio->wait_for_playing_input("builtin", kWait));
  speak();
  auto next = manager.stop_recording("transcribe");
  ASSERT_TRUE(next.has_value());
  EXPECT_GE(next->captured_samples, 16320u);
  // Both recordings get 16320 samples. If the cancelled one had leaked into this one, the count
  // would reach at least 32640.
  EXPECT_LT(next->captured_samples, 2 * 16320u) << "nothing of the cancelled recording";
  ASSERT_TRUE(manager.wait_for_feedback(kWait));
}

TEST_F(AudioManagerTest, CancelInOnDemandClosesAtOnceAndAStreamCloseKeepsTheBinding) {
  AudioRecordingManager manager(deps());
  manager.cancel_recording();  // nothing to cancel
  EXPECT_TRUE(mic_stream_events().empty());
  ASSERT_TRUE(manager.start_recording("transcribe"));
  // A cancel closes the on-demand stream without the idle wait: the manual sleeper is never
  // advanced in this test.
  manager.cancel_recording();
  EXPECT_FALSE(manager.is_recording());
  EXPECT_FALSE(manager.is_stream_open());
  EXPECT_EQ(mic_stream_events(), (std::vector<bool>{true, false}));

  ASSERT_TRUE(manager.start_recording("transcribe"));
  // Closing the stream ends the capture but not the recording's claim on its binding. The later
  // stop therefore returns a result with no samples and no padding, unlike the empty optional
  // given when nothing was recording.
  manager.stop_microphone_stream();
  EXPECT_TRUE(manager.is_recording()) << "the binding survives a stream close";
  auto result = manager.stop_recording("transcribe");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->samples.empty());
  EXPECT_TRUE(log.contains("stop() failed"));
  ASSERT_TRUE(manager.wait_for_feedback(kWait));
}

// Forces a stop and a start to overlap. The worker is held inside an event callback, the first
// stop has to wait for it, and the second start is launched only once that stop is under way.
TEST_F(AudioManagerTest, AStartDuringAStopWaitsAndIsNeverStoppedByIt) {
  store->change([](settings::AppSettings& s) { s.always_on_microphone = true; });
  AudioRecordingManager manager(deps());
  ASSERT_TRUE(audio->wait_for_playing_input("builtin", kWait));
  // Hold the worker inside its next level event, so the first stop cannot be answered yet.
  std::mutex m;
  std::condition_variable cv;
  bool hold = false, held = false;
  // The hook runs on the thread that emits, so blocking in it blocks the worker. Level events pass
  // straight through until hold is set, and the flag is read under the lock because the test
  // thread changes it.
  emitter->on_emit([&](const EmittedEvent& e) {
    if (e.event != "mic-level") return;
    std::unique_lock lock(m);
    if (!hold) return;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
  });
  ASSERT_TRUE(manager.start_recording("first"));
  speak();
  {
    std::lock_guard lock(m);
    hold = true;
  }
  // One more block gives the worker something to report, which brings it into the hook while hold
  // is set.
  speak("builtin", 960);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return held; }));
  }
  // The launch policy matters: a deferred task would not start until get() is called, and the stop
  // and the start would never overlap.
  auto first = std::async(std::launch::async, [&] { return manager.stop_recording("first"); });
  // The binding is given up before the stop has its samples, so is_recording() turning false shows
  // that the stop has begun. Launching the start any earlier could let it run ahead of the stop.
  for (int i = 0; i < 1000 && manager.is_recording(); ++i) std::this_thread::sleep_for(1ms);
  auto second = std::async(std::launch::async, [&] { return manager.start_recording("second"); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout) << "the start waits for the stop";
  {
    std::lock_guard lock(m);
    hold = false;
  }
  // The worker goes on from here, which answers the first stop and then lets the waiting start
  // through.
  cv.notify_all();
  auto a = first.get();
  ASSERT_TRUE(a.has_value());
  EXPECT_GE(a->captured_samples, 16320u);
  ASSERT_TRUE(second.get());
  EXPECT_TRUE(manager.is_recording());
  speak();
  auto b = manager.stop_recording("second");
  ASSERT_TRUE(b.has_value());
  EXPECT_GE(b->captured_samples, 16000u) << "the second recording was not cut by the first stop";
}

TEST_F(AudioManagerTest, UpdateModeOpensClosesAndKeepsARecordingStream) {
  AudioRecordingManager manager(deps());
  ASSERT_TRUE(manager.update_mode(true).has_value());
  EXPECT_TRUE(manager.is_stream_open());
  EXPECT_FALSE(manager.is_on_demand());
  // Asking for the mode already in force succeeds and leaves the stream as it is, so the event
  // count stays at one.
  ASSERT_TRUE(manager.update_mode(true).has_value());
  EXPECT_EQ(mic_stream_events().size(), 1u);
  ASSERT_TRUE(manager.start_recording("transcribe"));
  // The mode changes at once, but the stream is left to the running recording. The cancel below
  // then closes it, because the manager is on demand by that time.
  ASSERT_TRUE(manager.update_mode(false).has_value());
  EXPECT_TRUE(manager.is_stream_open()) << "a running recording keeps the stream";
  EXPECT_TRUE(manager.is_on_demand());
  manager.cancel_recording();
  EXPECT_FALSE(manager.is_stream_open());

  audio->set_default_input(std::nullopt);
  // When the stream can't be opened, the call reports the error and the manager stays on demand
  // instead of claiming a mode it could not enter.
  auto failed = manager.update_mode(true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(manager.is_on_demand());
  ASSERT_TRUE(manager.wait_for_feedback(kWait));
}

TEST_F(AudioManagerTest, MicLevelEventsFlowWhileTheStreamIsOpen) {
  AudioRecordingManager manager(deps());
  ASSERT_TRUE(manager.start_microphone_stream().has_value());
  ASSERT_TRUE(audio->wait_for_playing_input("builtin", kWait));
  speak();
  // Seventeen blocks are pushed and the worker reports them in its own time, so the test polls for
  // ten events instead of expecting an exact number.
  for (int i = 0; i < 2000 && emitter->count("mic-level") < 10; ++i) std::this_thread::sleep_for(1ms);
  const auto levels = emitter->named("mic-level");
  ASSERT_GE(levels.size(), 10u);
  EXPECT_EQ(levels.back().window, "*");
  ASSERT_TRUE(levels.back().payload.is_array());
  EXPECT_EQ(levels.back().payload.size(), 16u);
}

// A recorder whose worker ended (its stream could not be set up) or whose device went away never
// leaves the manager stuck: a start fails at once while no stream can be had, nothing is left
// open, and once the device is there again the next start opens a new stream and records on it.
enum class FaultAt { StartUp, FirstStart, AfterARecording };
// One way of losing the stream: what breaks, at which moment, the error expected while it lasts
// and how it is put right. Plain function pointers suffice because the lambdas in the table
// capture nothing.
struct StreamEndCase {
  const char* name;
  bool always_on;
  FaultAt when;
  void (*fault)(platform::FakeAudioSystem&);
  const char* failure;  // the start's error line while the fault lasts; null: no start in between
  void (*repair)(platform::FakeAudioSystem&);
};

// The device returns under the same id and format and is made the default again, since these tests
// leave the microphone choice unset.
void replug_builtin(platform::FakeAudioSystem& audio) {
  audio.add_device(platform::FakeAudioSystem::input("builtin", "Built-in Microphone", {platform::SampleFormat::F32, 1, 16000}));
  audio.set_default_input("builtin");
}
// The failure lasts until it is cleared with an empty optional, so it also hits any repeated
// attempt to open.
void busy(platform::FakeAudioSystem& audio) { audio.fail_open("device busy"); }
void not_busy(platform::FakeAudioSystem& audio) { audio.fail_open(std::nullopt); }
void unplug_builtin(platform::FakeAudioSystem& audio) { audio.lose_device("builtin"); }

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages;
// without it the struct would show up as raw bytes.
void PrintTo(const StreamEndCase& c, std::ostream* os) { *os << c.name; }

class StreamEndTest : public AudioManagerTest, public ::testing::WithParamInterface<StreamEndCase> {
 protected:
  // One recording on the default input: what it captured, or nothing when it could not start.
  std::optional<std::size_t> record(const AudioRecordingManager& manager) {
    if (!manager.start_recording("transcribe")) return std::nullopt;
    // The device is looked up for each recording, because one row moves the default to another id.
    const std::string device = audio->default_input_id().value_or("");
    // If no stream starts playing, the recording is stopped before giving up, so the manager isn't
    // left busy for the next attempt.
    if (!audio->wait_for_playing_input(device, kWait)) {
      (void)manager.stop_recording("transcribe");
      return std::nullopt;
    }
    speak(device);
    auto result = manager.stop_recording("transcribe");
    if (!result) return std::nullopt;
    return result->captured_samples;
  }
};

TEST_P(StreamEndTest, TheNextStartOpensANewStream) {
  const auto& c = GetParam();
  store->change([&](settings::AppSettings& s) { s.always_on_microphone = c.always_on; });
  // A start-up fault must be in place before the constructor runs, as that is where always-on mode
  // opens its stream. The other faults strike a manager that already exists.
  if (c.when == FaultAt::StartUp) c.fault(*audio);
  AudioRecordingManager manager(deps());
  if (c.when == FaultAt::AfterARecording) {
    ASSERT_GE(record(manager).value_or(0), 16320u);
  }
  if (c.when != FaultAt::StartUp) c.fault(*audio);
  if (c.failure) {
    EXPECT_FALSE(manager.start_recording("transcribe")) << "no stream can be had";
    EXPECT_FALSE(manager.is_recording());
    std::string errors;
    // All error lines are joined and searched for a part of the text, so a row may give only the
    // beginning of a message.
    for (const auto& m : log.messages(logging::Level::Error)) errors += m + "\n";
    EXPECT_NE(errors.find(c.failure), std::string::npos) << errors;
    EXPECT_FALSE(manager.is_stream_open()) << "nothing is left open";
  }
  c.repair(*audio);
  // A start that fails counts as zero samples, so this one comparison covers both a refused start
  // and a recording cut short.
  EXPECT_GE(record(manager).value_or(0), 16320u) << "the next start records on a new stream";
  // This holds for on-demand rows too: the idle close waits on the manual sleeper, which is not
  // advanced here.
  EXPECT_TRUE(manager.is_stream_open());
  // Every "mic-stream" told a change: open and closed alternate, starting with open.
  const auto events = mic_stream_events();
  ASSERT_FALSE(events.empty());
  // Even positions must be opens and odd ones closes, as in true, false, true. Two equal
  // neighbours would mean an event without a change, or a change without its event.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], i % 2 == 0) << "event " << i;
  manager.stop_microphone_stream();
  ASSERT_TRUE(manager.wait_for_feedback(kWait));
}

// Row names become part of the test names, so they may hold only letters, digits and underscores.
// The last row has no failing start in between: the device is lost and back before the manager is
// asked again, so the next start has to notice by itself that its old stream is dead.
INSTANTIATE_TEST_SUITE_P(
    Faults, StreamEndTest,
    ::testing::Values(
        StreamEndCase{"StreamCannotBeBuilt", false, FaultAt::FirstStart, busy,
                      "Failed to open microphone stream: Failed to open recorder: failed to build "
                      "input stream: device busy",
                      not_busy},
        StreamEndCase{"DefaultInputNotListed", false, FaultAt::FirstStart,
                      [](platform::FakeAudioSystem& audio) { audio.set_default_input("hidden"); },
                      "Failed to open microphone stream: Failed to open recorder: failed to fetch "
                      "preferred config for",
                      [](platform::FakeAudioSystem& audio) {
                        audio.add_device(platform::FakeAudioSystem::input("hidden", "Hidden Source",
                                                                          {platform::SampleFormat::F32, 1, 16000}));
                      }},
        StreamEndCase{"AlwaysOnStreamCannotBeBuiltAtStartUp", true, FaultAt::StartUp, busy,
                      "Failed to open microphone stream: Failed to open recorder", not_busy},
        StreamEndCase{"OnDemandDeviceGoesBetweenRecordings", false, FaultAt::AfterARecording, unplug_builtin,
                      "Failed to open microphone stream: No usable input device found (selected microphone "
                      "unavailable)",
                      replug_builtin},
        StreamEndCase{"AlwaysOnDeviceGoesBetweenRecordings", true, FaultAt::AfterARecording, unplug_builtin,
                      "Failed to open microphone stream: No usable input device found (selected microphone "
                      "unavailable)",
                      replug_builtin},
        StreamEndCase{"AlwaysOnDeviceGoesAndComesBack", true, FaultAt::AfterARecording, unplug_builtin, nullptr,
                      replug_builtin}),
    [](const auto& info) { return std::string(info.param.name); });

// Feedback sounds and the mute around a recording.
struct FeedbackCase {
  const char* name;
  bool mute_while_recording;
  bool audio_feedback;
  std::vector<std::string> sounds;  // file names played, in order
  // The mute calls in order, true for muting and false for unmuting. They are compared separately
  // from the sounds, so the table doesn't tell how the two interleave.
  std::vector<bool> mutes;
};

class FeedbackTest : public AudioManagerTest, public ::testing::WithParamInterface<FeedbackCase> {};

TEST_P(FeedbackTest, ExactlyOneStopSound) {
  const auto& c = GetParam();
  store->change([&](settings::AppSettings& s) {
    s.mute_while_recording = c.mute_while_recording;
    s.audio_feedback = c.audio_feedback;
    s.sound_theme = settings::SoundTheme::Pop;
  });
  AudioRecordingManager manager(deps());
  ASSERT_TRUE(manager.start_recording("transcribe"));
  ASSERT_TRUE(audio->wait_for_playing_input("builtin", kWait));
  // This block arrives before the start feedback runs, so the feedback finds a live stream and
  // logs it as confirmed.
  speak("builtin", 960);
  manager.run_recording_start_feedback();
  EXPECT_TRUE(log.contains("(confirmed: true)"));
  speak();
  // The result tells whether the stop sound is already on its way. While the output is muted it is
  // not, and restore_after_recording() takes the flag so that the sound is played by exactly one
  // of the two.
  const bool scheduled = manager.play_stop_sound_delayed();
  EXPECT_EQ(scheduled, !c.mute_while_recording);
  ASSERT_TRUE(manager.stop_recording("transcribe").has_value());
  manager.restore_after_recording(scheduled);
  // The stop sound may be played in the background, so the list of played files is read only after
  // the feedback has finished.
  ASSERT_TRUE(manager.wait_for_feedback(kWait));
  std::vector<std::string> played;
  for (const auto& p : audio->played()) {
    played.push_back(p.path.filename().string());
    EXPECT_EQ(p.volume, 0.5f);
  }
  EXPECT_EQ(played, c.sounds);
  EXPECT_EQ(audio->mute_calls(), c.mutes);
}

// In the "muted" row the start sound plays, the output is muted and later unmuted, and the stop
// sound is left to the restore step. The last row shows that the mute works without sounds.
INSTANTIATE_TEST_SUITE_P(
    Modes, FeedbackTest,
    ::testing::Values(FeedbackCase{"plain", false, true, {"pop_start.wav", "pop_stop.wav"}, {}},
                      FeedbackCase{"muted", true, true, {"pop_start.wav", "pop_stop.wav"}, {true, false}},
                      FeedbackCase{"silent_but_muted", true, false, {}, {true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioManagerTest, ARecordingEndedBeforeTheStartSoundIsNotMuted) {
  store->change([](settings::AppSettings& s) { s.mute_while_recording = true; });
  auto d = deps();
  d.stream_live_wait = 10ms;  // no audio arrives: the start sound plays unconfirmed
  AudioRecordingManager manager(d);
  ASSERT_TRUE(manager.start_recording("transcribe"));
  // Ends the recording from inside the playback of the start sound, which is the gap between that
  // sound and the mute. Muting after that would leave the output silent with no recording to undo
  // it.
  audio->set_play_hook([&](const platform::FakeAudioSystem::Played& p) {
    if (p.path.filename() == "default_start.wav") (void)manager.stop_recording("transcribe");
  });
  manager.run_recording_start_feedback();
  EXPECT_TRUE(log.contains("(confirmed: false)"));
  EXPECT_TRUE(log.contains("Mute skipped: recording already ended"));
  EXPECT_TRUE(audio->mute_calls().empty());
  // The mute setting is on, yet the stop sound is scheduled at once: what counts is whether the
  // output was really muted, not the setting.
  EXPECT_TRUE(manager.play_stop_sound_delayed());
  ASSERT_TRUE(manager.wait_for_feedback(kWait));
  EXPECT_EQ(audio->played().size(), 2u);
}

// Calls the playback function directly, without a recording. Four calls give two sounds: the
// custom and the silent theme have no file to play, and the two Marimba calls go to the default
// output and then to the chosen one.
TEST_F(AudioManagerTest, SoundFailuresCostOnlyTheSound) {
  AudioRecordingManager manager(deps());
  // Custom theme without a custom file.
  store->change([](settings::AppSettings& s) { s.sound_theme = settings::SoundTheme::Custom; });
  managers::audio::audio_feedback::play_feedback_sound(manager.deps(), managers::audio::FeedbackSound::Start);
  EXPECT_TRUE(log.contains("Failed to play sound '"));
  EXPECT_TRUE(audio->played().empty());
  // An unplugged output device: the default plays it.
  store->change([](settings::AppSettings& s) {
    s.sound_theme = settings::SoundTheme::Marimba;
    s.selected_output_device = "Bluetooth Speaker";
  });
  managers::audio::audio_feedback::play_feedback_sound(manager.deps(), managers::audio::FeedbackSound::Stop);
  EXPECT_TRUE(log.contains("Device 'Bluetooth Speaker' not found, using default device"));
  store->change([](settings::AppSettings& s) { s.selected_output_device = "Headphones"; });
  managers::audio::audio_feedback::play_feedback_sound(manager.deps(), managers::audio::FeedbackSound::Stop);
  store->change([](settings::AppSettings& s) { s.sound_theme = settings::SoundTheme::None; });
  managers::audio::audio_feedback::play_feedback_sound(manager.deps(), managers::audio::FeedbackSound::Stop);
  const auto played = audio->played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].output_id, "speakers");
  EXPECT_EQ(played[1].output_id, "headphones");
  EXPECT_EQ(played[1].path.filename(), "marimba_stop.wav");
}

}  // namespace
}  // namespace orvalo::testing::audio_tests
