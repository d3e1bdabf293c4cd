// TranscribeAction on the fake microphone with a recording environment: the start's order and
// its microphone failure, the on-device or cloud preparation, the correction check, the context
// handed from start to stop, the recording ended by the stop itself, the speech-end auto-stop, and
// the map of actions.
#include "actions/shortcut_actions.h"

#include "actions/action_fixture.h"
#include "agent_cli/session.h"
#include "managers/coordinator/coordinator.h"
#include "quick_ask/session.h"

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;
using managers::coordinator::CoordinatorCommand;
using settings::TranscriptionMode;

// Each call looks the action up again, so whatever a stop needs from its start has to travel
// through the app's state. The result is used without a null check: pass only ids that the map
// holds.
class TranscribeActionTest : public ActionTest {
 protected:
  void start(const std::string& id = "transcribe") { actions::find_action(id)->start(*app, id, "ctrl+space"); }
  void stop(const std::string& id = "transcribe") { actions::find_action(id)->stop(*app, id, "ctrl+space"); }
};

TEST_F(TranscribeActionTest, StartRecordsAndPreparesInOrder) {
  // Local mode is what puts "preload" and "warm up" in the list below; an online cloud start would
  // ask for a ticket instead.
  change_settings([](settings::AppSettings& s) { s.transcription_mode = TranscriptionMode::Local; });
  start();
  EXPECT_TRUE(audio_manager->is_recording());
  // The comparison is of the whole list, so a changed order or an extra call fails as surely as a
  // lost one. The cancel shortcut is registered last, once the recording runs.
  EXPECT_EQ(taken(), (std::vector<std::string>{"tray Recording", "overlay recording", "target app", "correction check",
                                               "preload", "warm up", "register cancel"}));
  // These slots carry the context from the start to the stop, which takes it out again.
  EXPECT_EQ(field_slot->value, field);
  EXPECT_EQ(app_slot->value, frontmost);
  EXPECT_TRUE(log.contains("TranscribeAction::start called for binding: transcribe"));
  EXPECT_TRUE(log.contains("TranscribeAction::start completed in "));
  EXPECT_TRUE(audio_manager->wait_for_feedback(10s));
}

TEST_F(TranscribeActionTest, MicrophoneFailureShowsTheErrorAndHidesItFiveSecondsLater) {
  ASSERT_TRUE(audio_manager->start_recording("other"));  // the recorder is busy: the start fails
  start();
  // Tray and overlay announce the recording before the microphone has answered, so the failure has
  // to take both back: the error replaces the overlay and the tray returns to Idle. The correction
  // check, the preparation and the cancel registration are never reached.
  EXPECT_EQ(taken(), (std::vector<std::string>{"tray Recording", "overlay recording", "target app",
                                               "error overlay.microphoneUnavailable", "tray Idle"}));
  EXPECT_TRUE(log.contains("Recording did not start; showing microphone error overlay"));
  EXPECT_FALSE(field_slot->value.has_value()) << "nothing captured";
  // The hide must already be sleeping on the fake timer before time moves; a sleep that began
  // after the advance would not be due at the moment checked below.
  ASSERT_TRUE(timer->wait_for_sleepers(1, 10s));
  // 4999 ms and then 1 ms more make exactly 5000 ms, which tests the limit from both sides.
  timer->advance(4999ms);
  EXPECT_TRUE(taken().empty()) << "not hidden before 5 s";
  timer->advance(1ms);
  ASSERT_TRUE(timer->wait_for_sleepers(0, 10s));
  // No sleeper left means only that the sleep is over, not that the hide has run, so the call
  // itself is polled for. The deadline uses the real clock because the fake timer moves only when
  // the test advances it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!called("hide mic_error_overlay_timeout") && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(taken(), std::vector<std::string>{"hide mic_error_overlay_timeout"});
}

TEST_F(TranscribeActionTest, TheMicrophoneErrorsHideLeavesAloneWhatTheOverlayShowedAfterIt) {
  ASSERT_TRUE(audio_manager->start_recording("other"));  // the recorder is busy: the start fails
  start();
  ASSERT_TRUE(timer->wait_for_sleepers(1, 10s));
  (void)taken();
  // The bump has to fall between the error's show and the end of the sleep. The hide belongs to
  // the generation its error was shown in, and finding another one it must leave the overlay
  // alone.
  overlay::OVERLAY_GENERATION.fetch_add(1);  // a later show (say, an agent panel with choices)
  timer->advance(5s);
  ASSERT_TRUE(timer->wait_for_sleepers(0, 10s));
  // Waiting for the skip's log line gives proof that the hide's turn came. Checking only that no
  // hide was recorded could pass before the timer's task had run at all.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!log.contains("microphone error's hide skipped") && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(log.contains("microphone error's hide skipped"));
  EXPECT_FALSE(called("hide mic_error_overlay_timeout")) << "the later show stays on screen";
}

TEST_F(TranscribeActionTest, ModeDecidesBetweenPreloadAndTicket) {
  // A set dictation mode wins over the general mode, in either direction. Preload and ticket do
  // not exclude each other: the offline cloud row expects both, the local model being prepared
  // beside the cloud ticket.
  struct Row {
    const char* name;
    TranscriptionMode mode;
    std::optional<TranscriptionMode> dictation;
    bool offline;
    bool preload;
    bool ticket;
  } rows[] = {
      {"local", TranscriptionMode::Local, std::nullopt, false, true, false},
      {"cloud online", TranscriptionMode::Cloud, std::nullopt, false, false, true},
      {"cloud offline", TranscriptionMode::Cloud, std::nullopt, true, true, true},
      {"dictation override local", TranscriptionMode::Cloud, TranscriptionMode::Local, false, true, false},
      {"dictation override cloud", TranscriptionMode::Local, TranscriptionMode::Cloud, false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both fields are written for every row, nullopt included, so an override from one row cannot
    // reach the next.
    change_settings([&](settings::AppSettings& s) {
      s.transcription_mode = row.mode;
      s.dictation_transcription_mode = row.dictation;
    });
    offline = row.offline;
    start();
    // Taking the calls empties the record, so they are kept once and searched three times.
    const auto got = taken();
    auto has = [&](const char* what) { return std::find(got.begin(), got.end(), what) != got.end(); };
    EXPECT_EQ(has("preload"), row.preload);
    EXPECT_EQ(has("warm up"), row.preload);
    EXPECT_EQ(has("ticket"), row.ticket);
    // Without this the recorder would still be busy and the next row's start would end in the
    // microphone error, before any preparation.
    audio_manager->cancel_recording();
  }
}

TEST_F(TranscribeActionTest, LearningFromEditsOffPostsNoCorrectionCheck) {
  change_settings([](settings::AppSettings& s) { s.learn_words_from_edits = false; });
  start();
  EXPECT_FALSE(called("correction check"));
  // The cancel registration shows that the start ran to its end, so the missing correction check
  // is due to the setting and not to a start that failed early.
  EXPECT_TRUE(called("register cancel"));
}

TEST_F(TranscribeActionTest, StopHandsTheCapturedContextToTheTaskAndEmptiesTheSlots) {
  start();
  // Drops the start's calls, leaving only the stop's in the list below.
  taken();
  stop();
  EXPECT_EQ(taken(), (std::vector<std::string>{"unregister cancel", "tray Processing", "overlay analyzing",
                                               "dictation task transcribe"}));
  auto tasks = tasks_taken();
  // An assertion, because tasks[0] is read next and must exist.
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].frontmost, frontmost);
  EXPECT_EQ(tasks[0].text_field, field);
  EXPECT_TRUE(tasks[0].stop_sound_scheduled);
  EXPECT_FALSE(field_slot->value.has_value());
  EXPECT_FALSE(app_slot->value.has_value());
  // The recording counts as running until the task collects it with stop_recording, even though
  // the sound taken into it ends at the stop; RecordingEndsAtTheStopTest checks that second half.
  EXPECT_TRUE(audio_manager->is_recording()) << "the task, not the stop, ends the recording";
  EXPECT_TRUE(audio_manager->wait_for_feedback(10s));
}

// Whatever the microphone hears after the user let go stays out of the recording, however late
// the task that takes it runs: the stop itself ends the recording (post-roll kept), and the
// task's stop_recording gets that recording. One binding per test: audio fed for one round must
// not still be queued when the next starts.
class RecordingEndsAtTheStopTest : public TranscribeActionTest, public ::testing::WithParamInterface<const char*> {};

// The sizes are chosen to tell the outcomes apart. A second is 16000 samples, so a correct result
// lies from 16320 up to, but not including, 21120, which leaves 0.3 s for the post-roll. Recording
// on until the task ran would give about 64320.
TEST_P(RecordingEndsAtTheStopTest, NotWhenItsTaskRuns) {
  constexpr std::size_t kHeld = 16320;          // a second of speech while the key is down
  constexpr std::size_t kAfterRelease = 48000;  // three more seconds before the task runs
  const std::string id = GetParam();
  start(id);
  ASSERT_TRUE(audio_manager->is_recording());
  // Speech is fed only once the input plays, since the lower bound below needs every held sample
  // to arrive.
  ASSERT_TRUE(audio->wait_for_playing_input("builtin", 10s));
  speak("builtin", kHeld);
  stop(id);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The recorder answers the stop on its own time. The later speech may be fed only after that
  // answer, or it could rightly count as part of the recording.
  while (!audio_manager->stop_answered() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(audio_manager->stop_answered()) << "the stop left the recorder recording";
  speak("builtin", kAfterRelease);
  // The id has to be the one the recording was started with.
  auto result = audio_manager->stop_recording(id);  // as the task does once it runs
  ASSERT_TRUE(result.has_value());
  EXPECT_GE(result->captured_samples, kHeld) << "the held second is all there";
  EXPECT_LT(result->captured_samples, kHeld + 4800) << "audio after the release was recorded";
  EXPECT_FALSE(audio_manager->is_recording());
  EXPECT_TRUE(audio_manager->wait_for_feedback(10s));
}

INSTANTIATE_TEST_SUITE_P(Bindings, RecordingEndsAtTheStopTest, ::testing::Values("transcribe", "quick_ask"));

// A stop with empty slots is not an error: the task is still handed over, with nullopt for both
// the application and the text field.
TEST_F(TranscribeActionTest, StopWithoutStartHandsNoContext) {
  stop();
  auto tasks = tasks_taken();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_FALSE(tasks[0].frontmost.has_value());
  EXPECT_FALSE(tasks[0].text_field.has_value());
  EXPECT_TRUE(audio_manager->wait_for_feedback(10s));
}

TEST_F(TranscribeActionTest, DictationStartClosesARunningQuickAskButQuickAskDoesNot) {
  quick_ask::QUICK_ASK_RUNNING = true;
  // Two messages, the number the closing log line has to report.
  conversation->value = {{"user", "q"}, {"assistant", "a"}};
  agent_cli::set_agent_session(agent_cli::AgentCli::Codex, "thread-1");
  // Starting Quick Ask again is a further question in the same conversation, so nothing may be
  // closed here.
  start("quick_ask");
  EXPECT_FALSE(called("close quick ask"));
  // Frees the recorder for the second start; the calls recorded so far are then dropped so that
  // front() below is the dictation's first call.
  audio_manager->cancel_recording();
  taken();
  start("transcribe");
  // The old session is closed before the tray or overlay shows the new recording, so the closing
  // cannot disturb what the dictation puts on screen.
  EXPECT_EQ(taken().front(), "close quick ask");
  EXPECT_TRUE(log.contains("Dictation pressed during a Quick Ask — closing the agent"));
  EXPECT_TRUE(log.contains("Quick Ask session closed (2 messages)"));
  EXPECT_TRUE(conversation->value.empty());
  EXPECT_TRUE(agent_cli::AGENT_CANCEL_REQUESTED.load());
  EXPECT_EQ(agent_cli::current_agent_session(), std::nullopt) << "a new question starts a new agent conversation";
}

// The Quick Ask start installs the speech-end auto-stop: each firing sends the push-to-talk
// release, and the coordinator stops only once.
TEST_F(TranscribeActionTest, SpeechEndFiringTwiceStopsOnce) {
  // No loop reads this channel, so the commands stay in it until the test takes them out. The
  // coordinator must be managed by the app before the auto-stop fires, as that is where it is
  // looked up.
  auto [coordinator, rx] = managers::coordinator::TranscriptionCoordinator::create();
  app->manage(coordinator);
  actions::SpeechEndAutoStop auto_stop{app.get(), "quick_ask", "alt+space"};
  auto_stop();
  auto_stop();
  std::vector<CoordinatorCommand> sent;
  for (int i = 0; i < 2; ++i) {
    auto r = rx.recv_for(5s);
    ASSERT_TRUE(r.value);
    sent.push_back(*r.value);
  }
  // The flags are pressed = false and push-to-talk = true, the same command a let-go key sends
  // with that setting on. Both firings send it; dropping the second is left to the loop.
  const CoordinatorCommand release{CoordinatorCommand::Input{"quick_ask", "alt+space", false, true}};
  EXPECT_EQ(sent, (std::vector<CoordinatorCommand>{release, release}));
  EXPECT_TRUE(log.contains("Quick Ask: VAD end-of-speech detected — auto-stopping recording"));

  // The real loop over those two releases, recording quick_ask: one stop.
  FakeClock clock;
  int stops = 0;
  // The pointers lead to locals of this test, and is_recording below reads the same flag. The loop
  // therefore sees the recording begin and end exactly as the action does it.
  struct Counting final : actions::ShortcutAction {
    int* stops;
    bool* recording;
    void start(shell::App&, const std::string&, const std::string&) override { *recording = true; }
    void stop(shell::App&, const std::string&, const std::string&) override {
      ++*stops;
      *recording = false;
    }
  };
  bool recording = false;
  auto action = std::make_shared<Counting>();
  action->stops = &stops;
  action->recording = &recording;
  managers::coordinator::CoordinatorDeps d;
  d.clock = &clock;
  // Any id gets the counting action, so a stop sent to a wrong binding would be counted too.
  d.find_action = [&](std::string_view) -> std::shared_ptr<actions::ShortcutAction> { return action; };
  d.is_recording = [&] { return recording; };
  d.quick_ask_running = [] { return false; };
  d.agent_panel_active = [] { return false; };
  managers::coordinator::CoordinatorLoop loop(*app, d);
  // Brings the loop into a quick_ask recording first; without it the releases would have nothing
  // to stop and the count would stay 0.
  loop.handle({CoordinatorCommand::AutoStart{"quick_ask", "alt+space"}});
  for (auto& c : sent) loop.handle(c);
  // The first release takes the count from 0 to 1 and ends the recording, the second finds none
  // and leaves it at 1.
  EXPECT_EQ(stops, 1);
}

TEST_F(TranscribeActionTest, QuickAskStopEndsTheTurnThroughTheQuickAskTask) {
  start("quick_ask");
  ASSERT_TRUE(audio_manager->is_recording());
  taken();
  stop("quick_ask");
  // The first three calls are the same as for a dictation; only the task at the end differs.
  EXPECT_EQ(taken(), (std::vector<std::string>{"unregister cancel", "tray Processing", "overlay analyzing",
                                               "quick ask task quick_ask"}));
  EXPECT_TRUE(tasks_taken().empty()) << "no dictation task for a Quick Ask";
  EXPECT_TRUE(audio_manager->wait_for_feedback(10s));
}

TEST_F(TranscribeActionTest, MapHoldsEveryBuiltInActionAndTheTestActionLogs) {
  for (const char* id : {"transcribe", "quick_ask", "read_aloud", "cancel", "test", "transform_1", "transform_2",
                         "transform_3", "transform_4", "transform_5"})
    EXPECT_NE(actions::find_action(id), nullptr) << id;
  // Ids are matched whole and with their case. language_1 is absent because dispatch_shortcut
  // handles the language shortcuts without an action.
  for (const char* id : {"transform_6", "language_1", "", "Transcribe"}) EXPECT_EQ(actions::find_action(id), nullptr) << id;

  actions::find_action("test")->start(*app, "test", "ctrl+t");
  actions::find_action("test")->stop(*app, "test", "ctrl+t");
  EXPECT_TRUE(log.contains("Shortcut ID 'test': Started - ctrl+t (App: Orvalo)"));
  EXPECT_TRUE(log.contains("Shortcut ID 'test': Stopped - ctrl+t (App: Orvalo)"));

  actions::find_action("transform_3")->start(*app, "transform_3", "x");
  actions::find_action("read_aloud")->start(*app, "read_aloud", "ctrl+r");
  actions::find_action("read_aloud")->stop(*app, "read_aloud", "ctrl+r");
  // Three calls leave two entries: the stop of read_aloud records nothing, and the transform is
  // known by its number, not by its shortcut.
  EXPECT_EQ(taken(), (std::vector<std::string>{"transform 3", "read aloud read_aloud ctrl+r"}));
}

TEST(BindingNumber, UnsignedDecimalWithOptionalPlus) {
  // The largest value is 2^64 - 1; one more must give nullopt and not wrap round to 0. A lone
  // sign, a minus, leading space and trailing letters are refused as well, although strtoull would
  // take "-1", " 2" and the start of "2a".
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"2", 2}, {"+3", 3}, {"007", 7}, {"", std::nullopt}, {"+", std::nullopt}, {"x", std::nullopt},
      {"-1", std::nullopt}, {"2a", std::nullopt}, {" 2", std::nullopt}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(actions::binding_number(text), want) << text;
}

}  // namespace
}  // namespace orvalo::testing
