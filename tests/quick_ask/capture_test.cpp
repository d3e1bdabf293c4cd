// The end of a Quick Ask recording: scripted samples from a recorder stand-in (and once the real
// recorder, which pads short recordings), the real transcription manager on a scripted engine,
// and the turn's answerer noting the question it was handed.
#include "quick_ask/capture.h"

#include <gtest/gtest.h>

#include <thread>

#include "actions/action_fixture.h"
#include "quick_ask/open_sessions.h"
#include "quick_ask/turn_steps.h"
#include "support/orvalo_instance.h"

namespace orvalo::quick_ask {
namespace {

using orvalo::testing::Reply;
using namespace std::chrono_literals;

// Scripts the end of a recording and checks what follows from it: whether the engine runs, which
// question reaches the assistant, and how overlay, tray and processing guard are left. The
// constructor puts noting lambdas in place of the turn's steps, and recorder() builds a recorder
// whose callbacks note themselves too. A test queues engine replies first, then calls stop(),
// which runs the stop task and flushes the headless app. Everything noted lands in one list
// guarded by the base fixture's mutex; count() reads it at once, while noted() waits for entries
// from other threads. Notes add up over several stop() calls in a test.
class CaptureTest : public orvalo::testing::ActionTest {
 protected:
  // Starts from the default steps and seams and replaces just the ones a test must observe or keep
  // away from the machine. The lambdas are filled in before emplace, because the scoped objects
  // take the finished set by move.
  CaptureTest() {
    TurnSteps s = default_turn_steps();
    s.cloud_assistant = [this](shell::App&, const std::string& q) {
      note("asked " + q);
      // Not kept: the fixture's history manager saves on threads of its own.
      TurnAnswer answer{TurnAnswer::Kind::Answer, "Fine."};
      answer.remember = false;
      return answer;
    };
    s.set_pending_options = [this](std::vector<ReplyOption> o) { note(o.empty() ? "pending cleared" : "pending set"); };
    s.auto_start = [this](shell::App&, const std::string& b, const std::string& h) { note("auto start " + b + " " + h); };
    // No coding agent is installed or running for the turn, whatever runs beside the test: a
    // stand-in agent of another test would otherwise be offered the question.
    s.agent_installed = [](std::string_view) { return false; };
    steps.emplace(std::move(s));
    OpenSessionSeams seams = default_open_session_seams();
    seams.find_live_sessions = [](std::int32_t) { return std::vector<live_agent::LiveSession>{}; };
    sessions.emplace(std::move(seams));
    change_settings([](settings::AppSettings& s) {
      s.transcription_mode = settings::TranscriptionMode::Cloud;
      s.tts_provider = settings::TtsProvider::None;
    });
    // The id is kept so the destructor can remove the listener, whose lambda holds a pointer to
    // this fixture.
    listener = app->listen_event("recording-too-short", [this](const std::string& payload, const std::string&) {
      note("too short " + payload);
    });
  }
  ~CaptureTest() override { app->unlisten_event(listener); }

  // A recorder stand-in that hands out `samples` (none when empty is asked for).
  CaptureRecorder recorder(std::optional<std::size_t> samples) {
    // The callbacks capture `samples` by value, so the returned recorder stays usable after this
    // call ends. An empty optional means that the recorder has nothing to hand over, which differs
    // from 0, a present but empty vector.
    CaptureRecorder r;
    r.stop_recording = [this, samples](const std::string& binding) -> std::optional<std::vector<float>> {
      note("stop " + binding);
      if (!samples) return std::nullopt;
      return std::vector<float>(*samples, 0.1F);
    };
    r.remove_speech_end_callback = [this] { note("callback removed"); };
    r.restore_after_recording = [this](bool scheduled) { note(scheduled ? "restore (sound scheduled)" : "restore"); };
    return r;
  }
  // `scheduled` goes into the task input and comes back through restore_after_recording. The
  // guard's callback notes "finished", so counting that entry shows how often the processing stage
  // was released.
  void stop(std::optional<std::size_t> samples, bool scheduled = false) {
    quick_ask_stop_task(*app, recorder(samples), {"quick_ask", "ctrl+alt", scheduled, frontmost},
                        managers::coordinator::ProcessingGuard([this] { note("finished"); }));
    app->headless()->flush();
  }
  std::size_t count(const std::string& what) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), what));
  }
  // Whether `what` has been noted exactly `n` times, once it has been noted that often: the event
  // listener and the turn's steps may note from other threads. Fails after ten seconds.
  ::testing::AssertionResult noted(const std::string& what, std::size_t n = 1) {
    // The result of the wait is ignored on purpose: the count taken afterwards decides, so both
    // too few and too many entries fail. A duplicate that arrives after that count goes unnoticed.
    orvalo::testing::eventually([&] { return count(what) >= n; }, 10s);
    const std::size_t seen = count(what);
    if (seen == n) return ::testing::AssertionSuccess();
    // count() locks this same mutex, so it has to be called before the lock is taken here for
    // printing the list.
    std::lock_guard lock(mutex);
    return ::testing::AssertionFailure() << "'" << what << "' noted " << seen << " times, not " << n << ", in "
                                         << ::testing::PrintToString(calls);
  }
  // The sample counts of the engine's runs, once `n` runs have happened (or after ten seconds).
  std::vector<std::size_t> engine_runs(std::size_t n) {
    auto& script = *loader.script;
    std::unique_lock lock(script.mutex);
    // The wait releases the script's mutex so that the engine can record a run, and the result is
    // copied while the lock is held again. With n = 0 the condition holds at once, so the call
    // reports the runs so far without waiting.
    script.changed.wait_for(lock, 10s, [&] { return script.sample_counts.size() >= n; });
    return script.sample_counts;
  }
  ::testing::AssertionResult logged(const std::string& text) {
    if (orvalo::testing::eventually([&] { return log.contains(text); }, 10s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not logged: " << text;
  }

  // Both are optional because they can only be built once the constructor has prepared their
  // contents. As members of the derived class they are destroyed before the base's mutex and list,
  // which their lambdas use through note().
  std::optional<ScopedTurnSteps> steps;
  std::optional<ScopedOpenSessionSeams> sessions;
  std::uint64_t listener = 0;
};

TEST_F(CaptureTest, TheLengthCheckFallsAtThreeTenthsOfASecond) {
  // At 16000 samples a second, 4799 samples last 299.9 ms. The event payload cuts this to 299,
  // while the log line rounds it to 0.30s. One sample more makes exactly 300 ms, which passes.
  stop(4799);
  EXPECT_TRUE(noted("too short 299"));
  EXPECT_TRUE(noted("hide quick_ask_too_short"));
  EXPECT_TRUE(noted("tray Idle"));
  EXPECT_TRUE(noted("finished"));
  EXPECT_TRUE(engine_runs(0).empty());
  EXPECT_TRUE(logged("Quick Ask: speech too short (0.30s), skipping"));

  loader.script->replies.push_back(Reply::text("what time is it"));
  stop(4800);
  EXPECT_TRUE(noted("asked what time is it"));
  EXPECT_TRUE(noted("overlay transcribing"));
  EXPECT_TRUE(noted("auto start quick_ask ctrl+alt"));
  // Two, because the short recording above has already noted one "finished".
  EXPECT_TRUE(noted("finished", 2));
  EXPECT_EQ(engine_runs(1), std::vector<std::size_t>{4800});
  EXPECT_EQ(count("too short 300"), 0u);
}

TEST_F(CaptureTest, NoSamplesEndSilently) {
  stop(std::nullopt);
  EXPECT_EQ(count("hide quick_ask_no_samples"), 1u);
  EXPECT_EQ(count("tray Idle"), 1u);
  EXPECT_EQ(count("finished"), 1u);
  EXPECT_EQ(count("callback removed"), 1u);
  EXPECT_EQ(count("restore"), 1u);
  // Compares only the prefix, so a too-short event with any duration would fail the test.
  for (const auto& c : taken()) EXPECT_FALSE(c.starts_with("too short")) << c;
  stop(0);
  EXPECT_EQ(count("hide quick_ask_no_samples"), 1u);
}

TEST_F(CaptureTest, TheStopSoundIsLeftToTheStopStepWhenItScheduledIt) {
  loader.script->replies.push_back(Reply::text("hi"));
  stop(16000, true);
  EXPECT_EQ(count("restore (sound scheduled)"), 1u);
  // count() compares whole entries, so "restore (sound scheduled)" does not count as "restore".
  EXPECT_EQ(count("restore"), 0u);
}

TEST_F(CaptureTest, TheRealRecorderPadsAShortRecording) {
  ASSERT_TRUE(audio_manager->start_recording("quick_ask"));
  // The samples are fed in only once the input is playing, so that the recording has a running
  // stream to take them from.
  ASSERT_TRUE(audio->wait_for_playing_input("builtin", std::chrono::seconds(10)));
  speak("builtin", 7680);
  loader.script->replies.push_back(Reply::text("short but heard"));
  quick_ask_stop_task(*app, {"quick_ask", "ctrl+alt", false, frontmost},
                      managers::coordinator::ProcessingGuard([this] { note("finished"); }));
  const auto runs = engine_runs(1);
  ASSERT_EQ(runs.size(), 1u) << ::testing::PrintToString(log.messages(logging::Level::Error))
                             << ::testing::PrintToString(taken());
  EXPECT_EQ(runs[0], 20000u);
  EXPECT_TRUE(noted("asked short but heard"));
  EXPECT_TRUE(noted("finished"));
  EXPECT_FALSE(audio_manager->is_recording());
}

TEST_F(CaptureTest, EscapeWhileTranscribingDropsTheText) {
  loader.script->hold = true;
  loader.script->replies.push_back(Reply::text("never asked"));
  // The held engine keeps the stop task from returning, so it runs on a second thread while this
  // one cancels. wait_running() makes sure that the cancel meets a run in progress and not one
  // still to start; open() then lets the engine deliver its text, and join() ends the task before
  // the checks read its results.
  std::thread task([&] { stop(16000); });
  loader.script->wait_running();
  transcription->request_cancel();
  loader.script->open();
  task.join();
  EXPECT_TRUE(log.contains("Quick Ask: transcription cancelled mid-flight — discarding result"));
  EXPECT_EQ(count("asked never asked"), 0u);
  EXPECT_EQ(count("tray Idle"), 0u);
  EXPECT_EQ(count("finished"), 1u);
  // A cancelled run still releases the guard, but hides no overlay for any reason and leaves the
  // tray alone.
  for (const auto& c : taken()) EXPECT_FALSE(c.starts_with("hide")) << c;
}

TEST_F(CaptureTest, AFailedTranscriptionIsLoggedAndEnds) {
  loader.script->replies.push_back(Reply::fail("engine broke"));
  stop(16000);
  EXPECT_TRUE(log.contains("Quick Ask: transcription failed: Whisper transcription failed: engine broke"))
      << ::testing::PrintToString(log.messages(logging::Level::Error));
  EXPECT_EQ(count("hide quick_ask_transcription_failed"), 1u);
  EXPECT_EQ(count("tray Idle"), 1u);
  EXPECT_EQ(count("finished"), 1u);
}

TEST_F(CaptureTest, SilenceFirstOnlyHidesSilenceAfterAnAnswerClosesTheConversation) {
  // Text made only of spaces counts as nothing said, just like the empty string used further down.
  loader.script->replies.push_back(Reply::text("   "));
  stop(16000);
  EXPECT_TRUE(log.contains("Quick Ask: empty transcription"));
  EXPECT_FALSE(log.contains("nothing said after the answer"));
  EXPECT_EQ(count("hide quick_ask_empty"), 1u);
  EXPECT_EQ(count("pending cleared"), 0u);

  {
    // An earlier exchange is set up by hand: two default messages here and a history id below.
    // Each lock has its own block so that it is released before stop() runs the task that clears
    // these values.
    std::lock_guard lock(conversation->mutex);
    conversation->value.resize(2);
  }
  {
    std::lock_guard lock(history_id->mutex);
    history_id->value = 12;
  }
  loader.script->replies.push_back(Reply::text(""));
  stop(16000);
  EXPECT_TRUE(log.contains("Quick Ask: nothing said after the answer — session closed"));
  EXPECT_TRUE(conversation->value.empty());
  EXPECT_FALSE(history_id->value.has_value());
  EXPECT_EQ(count("pending cleared"), 1u);
  EXPECT_EQ(count("hide quick_ask_empty"), 2u);
  EXPECT_EQ(count("finished"), 2u);
  // This entry is what the assistant step would note for a question with empty text.
  EXPECT_EQ(count("asked "), 0u);
}

TEST_F(CaptureTest, TheStartSwitchesTheOverlayAndTheStopCarriesTheCombination) {
  const auto id = app->listen_event("overlay-quick-ask", [this](const std::string& payload, const std::string&) {
    note("overlay-quick-ask " + payload);
  });
  std::optional<actions::DictationTaskInput> handed;
  auto e = fake_environment();
  // Catches the input instead of running the stop task, so the test ends at the hand-over from the
  // action. The optional stays empty if stop() never gets that far.
  e.spawn_quick_ask_task = [&](shell::App&, actions::DictationTaskInput input) { handed = std::move(input); };
  actions::ScopedEnvironment scoped_env(e);
  actions::QuickAskAction action;
  action.start(*app, "quick_ask", "ctrl+alt");
  action.stop(*app, "quick_ask", "ctrl+alt");
  app->headless()->flush();
  app->unlisten_event(id);
  EXPECT_EQ(count("overlay-quick-ask true"), 1u);
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->shortcut, "ctrl+alt");
  EXPECT_EQ(handed->binding_id, "quick_ask");
}

}  // namespace
}  // namespace orvalo::quick_ask
