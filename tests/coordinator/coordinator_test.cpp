// The coordinator's decisions on a fake clock with fake actions: debounce, toggle and
// push-to-talk, lost releases, AutoStart, ending a Quick Ask, ProcessingFinished and Cancel; then
// the real thread and channel.
#include "managers/coordinator/coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "actions/shortcut_actions.h"
#include "logging/log.h"
#include "shell/app.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::managers::coordinator {
namespace {

using namespace std::chrono_literals;
using Kind = CoordinatorStage::Kind;

// Builds an application on the headless backend, for tests that need one to pass to the loop and
// the actions.
std::unique_ptr<shell::App> headless_app() {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto app = shell::AppBuilder().options(options).build(shell::Context{});
  EXPECT_TRUE(app);
  return std::move(*app);
}

// Everything the loop did, in order: "start transcribe", "stop quick_ask", "close quick ask", ...
struct World {
  // Guards calls alone. The plain flags have no lock: in the threaded test, recording is written
  // by the action and read by is_recording, both on the coordinator's thread.
  std::mutex mutex;
  std::vector<std::string> calls;
  bool recording = false;
  bool start_records = true;  // whether a start begins recording
  std::atomic<bool> quick_ask_running{false};
  std::atomic<bool> agent_panel{false};

  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(what));
  }
  // Hands over the calls and leaves the list empty, so the next check sees just what happened
  // since this one.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

// Stands in for a real action: it notes the call and flips world_.recording, which the loop reads
// back through is_recording to learn whether a start took effect.
class FakeAction final : public actions::ShortcutAction {
 public:
  explicit FakeAction(World& world) : world_(world) {}
  void start(shell::App&, const std::string& id, const std::string& hotkey) override {
    world_.note("start " + id + " " + hotkey);
    if (world_.start_records) world_.recording = true;
  }
  void stop(shell::App&, const std::string& id, const std::string& hotkey) override {
    world_.note("stop " + id + " " + hotkey);
    world_.recording = false;
  }

 private:
  World& world_;
};

class CoordinatorLoopTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so loop_ must stay last: the hooks from deps() point
  // at the clock, the world and the action, and the loop keeps a reference path to *app_.
  CoordinatorLoopTest() : app_(headless_app()), loop_(*app_, deps()) {}

  CoordinatorDeps deps() {
    CoordinatorDeps d;
    d.clock = &clock_;
    // Two ids have an action; any other id gives null, which leads to the path for a binding
    // without an action.
    d.find_action = [this](std::string_view id) -> std::shared_ptr<actions::ShortcutAction> {
      if (id == "transcribe" || id == "quick_ask") return action_;
      return nullptr;
    };
    d.is_recording = [this] { return world_.recording; };
    d.cancel_recording = [this] {
      world_.note("cancel recording");
      world_.recording = false;
    };
    d.cancel_transcription = [this] { world_.note("cancel transcription"); };
    // Closing is merely noted and changes no flag, so whatever follows in the list of calls comes
    // from the loop's own decisions.
    d.close_quick_ask_session = [this] { world_.note("close quick ask"); };
    d.quick_ask_running = [this] { return world_.quick_ask_running.load(); };
    d.agent_panel_active = [this] { return world_.agent_panel.load(); };
    return d;
  }

  // handle() does its work on the calling thread, so the stage and the calls can be checked right
  // after it returns. The last two fields are pressed and push-to-talk.
  void press(const std::string& id, bool ptt, const std::string& hotkey = "k") {
    loop_.handle({CoordinatorCommand::Input{id, hotkey, true, ptt}});
  }
  void release(const std::string& id, bool ptt, const std::string& hotkey = "k") {
    loop_.handle({CoordinatorCommand::Input{id, hotkey, false, ptt}});
  }
  Kind kind() const { return loop_.stage().kind; }

  testing::TempEnv env_;
  logging::LogCapture log_;
  testing::FakeClock clock_;
  World world_;
  std::shared_ptr<FakeAction> action_ = std::make_shared<FakeAction>(world_);
  std::unique_ptr<shell::App> app_;
  CoordinatorLoop loop_;
};

TEST_F(CoordinatorLoopTest, DebounceIsSharedByAllBindingsAndExactly30MsPasses) {
  struct Row {
    std::chrono::milliseconds gap;
    bool second_handled;
  } rows[] = {{20ms, false}, {29ms, false}, {30ms, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.gap.count());
    loop_.handle({CoordinatorCommand::Cancel{}});
    // Cancel calls no action or hook, so the fake's recording flag has to be cleared by hand.
    world_.recording = false;
    clock_.advance(10s);  // far from any earlier press
    world_.taken();
    // A toggle start of transcribe, then quick_ask pressed `gap` later: busy, but only when it
    // passed the debounce does it reach the busy rule.
    press("transcribe", false);
    clock_.advance(row.gap);
    // A new capture for each row keeps lines logged by earlier rows out of the checks below.
    logging::LogCapture log;
    press("quick_ask", false);
    // quick_ask starts in none of the rows, so the calls cannot tell the two refusals apart; the
    // log lines below do.
    EXPECT_EQ(world_.taken(), std::vector<std::string>{"start transcribe k"});
    EXPECT_EQ(log.contains("Debounced press for 'quick_ask'"), !row.second_handled);
    EXPECT_EQ(log.contains("Ignoring press for 'quick_ask': pipeline busy"), row.second_handled);
  }
}

TEST_F(CoordinatorLoopTest, ToggleStopIgnoredBefore300MsAndHandledAtIt) {
  press("transcribe", false);
  ASSERT_EQ(kind(), Kind::Recording);
  // 299 ms is well past the 30 ms debounce, so the refusal comes from the 300 ms limit on toggle
  // stops.
  clock_.advance(299ms);
  press("transcribe", false);
  EXPECT_EQ(kind(), Kind::Recording);
  EXPECT_TRUE(log_.contains("Ignoring early toggle-stop for 'transcribe' (299ms < 300ms)"));
  clock_.advance(31ms);  // past the debounce of the refused press
  // This press comes 330 ms after the start (299 + 31). The limit counts from the start of
  // recording, not from the refused press, so it stops.
  press("transcribe", false);
  EXPECT_EQ(kind(), Kind::Processing);
  EXPECT_EQ(world_.taken(), (std::vector<std::string>{"start transcribe k", "stop transcribe k"}));

  // Exactly 300 ms after the start stops.
  loop_.handle({CoordinatorCommand::ProcessingFinished{}});
  clock_.advance(1s);
  press("transcribe", false);
  clock_.advance(300ms);
  press("transcribe", false);
  EXPECT_EQ(kind(), Kind::Processing);
  EXPECT_EQ(world_.taken(), (std::vector<std::string>{"start transcribe k", "stop transcribe k"}));
}

TEST_F(CoordinatorLoopTest, PushToTalkPressStartsAndReleaseStops) {
  press("transcribe", true, "ctrl+space");
  EXPECT_EQ(kind(), Kind::Recording);
  EXPECT_EQ(loop_.stage().binding_id, "transcribe");
  clock_.advance(500ms);
  // The hotkey text travels unchanged from the input to the action, for the stop as well as for
  // the start.
  release("transcribe", true, "ctrl+space");
  EXPECT_EQ(kind(), Kind::Processing);
  EXPECT_EQ(world_.taken(), (std::vector<std::string>{"start transcribe ctrl+space", "stop transcribe ctrl+space"}));
}

TEST_F(CoordinatorLoopTest, LostReleaseStopsOnlyAfter1200Ms) {
  // A second push-to-talk press without a release in between is ignored below 1200 ms. From
  // exactly 1200 ms on, the release is taken as lost and the press stops the recording.
  struct Row {
    std::chrono::milliseconds second_press;
    bool stops;
  } rows[] = {{800ms, false}, {1199ms, false}, {1200ms, true}, {1500ms, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.second_press.count());
    loop_.handle({CoordinatorCommand::Cancel{}});
    world_.recording = false;
    clock_.advance(10s);
    press("transcribe", true);
    clock_.advance(row.second_press);
    logging::LogCapture log;
    press("transcribe", true);
    EXPECT_EQ(kind(), row.stops ? Kind::Processing : Kind::Recording);
    EXPECT_EQ(log.contains("treating the missing release as lost, stopping"), row.stops);
    // The smallest gap, 800 ms, is far beyond the debounce, so these presses are dropped by the
    // lost-release rule. They must leave no debug line beyond the one noting receipt.
    if (!row.stops) {
      for (const auto& line : log.messages(logging::Level::Debug))
        EXPECT_TRUE(line.starts_with("Coordinator received")) << "ignored without a line: " << line;
    }
  }
}

TEST_F(CoordinatorLoopTest, AutoStartBeforeAnyPressThenAPushToTalkPressStopsAtOnce) {
  // AutoStart begins a recording without counting as a press, so no time of a last press exists
  // afterwards.
  loop_.handle({CoordinatorCommand::AutoStart{"quick_ask", "follow-up"}});
  ASSERT_EQ(kind(), Kind::Recording);
  clock_.advance(50ms);
  // With no earlier press to measure from, the 1200 ms wait does not apply and the recording stops
  // after 50 ms. The log shows the missing time as None.
  press("quick_ask", true);
  EXPECT_EQ(kind(), Kind::Processing);
  EXPECT_TRUE(log_.contains("Press while recording 'quick_ask' after None"));
  EXPECT_EQ(world_.taken(), (std::vector<std::string>{"start quick_ask follow-up", "stop quick_ask k"}));
}

TEST_F(CoordinatorLoopTest, AutoStartWhileBusyIsLoggedAndIgnored) {
  press("transcribe", true);
  loop_.handle({CoordinatorCommand::AutoStart{"quick_ask", "x"}});
  // The expected text ends at the comma because the start time that follows depends on the clock.
  EXPECT_TRUE(log_.contains("AutoStart ignored — pipeline not idle (stage: Recording(\"transcribe\","));
  release("transcribe", true);
  loop_.handle({CoordinatorCommand::AutoStart{"quick_ask", "x"}});
  EXPECT_TRUE(log_.contains("AutoStart ignored — pipeline not idle (stage: Processing)"));
  EXPECT_EQ(world_.taken(), (std::vector<std::string>{"start transcribe k", "stop transcribe k"}));
}

// Neither release may end the recording: a toggle binding stops on a press, and a push-to-talk
// release counts only for the binding being recorded.
TEST_F(CoordinatorLoopTest, ReleasesThatDoNotStop) {
  press("transcribe", false);
  release("transcribe", false);  // a toggle release
  release("quick_ask", true);    // push-to-talk release of another binding
  EXPECT_EQ(kind(), Kind::Recording);
  EXPECT_EQ(world_.taken(), std::vector<std::string>{"start transcribe k"});
}

TEST_F(CoordinatorLoopTest, DictationDuringAQuickAskRecordingClosesItDiscardsAndStarts) {
  press("quick_ask", true);
  ASSERT_TRUE(loop_.stage().recording("quick_ask"));
  clock_.advance(100ms);
  press("transcribe", true);
  EXPECT_TRUE(loop_.stage().recording("transcribe"));
  // The order matters: the session is closed and its recording discarded before the dictation
  // starts, so the cancel cannot hit the new recording.
  EXPECT_EQ(world_.taken(), (std::vector<std::string>{"start quick_ask k", "close quick ask", "cancel recording",
                                                       "start transcribe k"}));
  EXPECT_TRUE(log_.contains("Dictation pressed during a Quick Ask (stage Recording(\"quick_ask\","));
}

TEST_F(CoordinatorLoopTest, DictationDuringProcessingWithAQuickAskRunningCancelsTheTranscription) {
  press("transcribe", true);
  release("transcribe", true);
  ASSERT_EQ(kind(), Kind::Processing);
  // The Processing stage does not name a binding, so this flag is what tells the loop that a Quick
  // Ask is under way. With the flag off, a press during processing is refused.
  world_.quick_ask_running = true;
  world_.taken();
  clock_.advance(100ms);
  press("transcribe", true);
  EXPECT_TRUE(loop_.stage().recording("transcribe"));
  // Recording has already ended here, so the transcription is cancelled instead of the recording.
  EXPECT_EQ(world_.taken(), (std::vector<std::string>{"close quick ask", "cancel transcription", "start transcribe k"}));
}

TEST_F(CoordinatorLoopTest, QuickAskDuringADictationIsBusyWithoutEndingAnything) {
  world_.quick_ask_running = true;  // even so: quick_ask itself never ends a Quick Ask
  press("transcribe", true);
  world_.taken();
  world_.quick_ask_running = false;
  clock_.advance(100ms);
  press("quick_ask", true);
  // The push-to-talk press is dropped without the busy line, while the toggle press below does log
  // it. Both leave the dictation running.
  EXPECT_FALSE(log_.contains("pipeline busy"));
  clock_.advance(100ms);
  press("quick_ask", false);
  EXPECT_TRUE(log_.contains("Ignoring press for 'quick_ask': pipeline busy"));
  EXPECT_TRUE(loop_.stage().recording("transcribe"));
  EXPECT_TRUE(world_.taken().empty());
}

TEST_F(CoordinatorLoopTest, AStartThatDoesNotRecordStaysIdleAndTheNextPressStartsAgain) {
  // The action runs but recording stays false, like a start that fails.
  world_.start_records = false;
  press("transcribe", false);
  EXPECT_EQ(kind(), Kind::Idle);
  EXPECT_TRUE(log_.contains("Start for 'transcribe' did not begin recording; staying idle"));
  clock_.advance(100ms);
  // Since the stage went back to Idle, this toggle press is a second start. Had the stage become
  // Recording, it would have been taken as a stop.
  press("transcribe", false);
  EXPECT_EQ(world_.taken(), (std::vector<std::string>{"start transcribe k", "start transcribe k"}));
}

TEST_F(CoordinatorLoopTest, ProcessingFinishedOnlyEndsProcessingAndCancelAlwaysGivesIdle) {
  loop_.handle({CoordinatorCommand::ProcessingFinished{}});
  EXPECT_EQ(kind(), Kind::Idle);
  press("transcribe", true);
  // A finish notice arriving during a recording, for instance from an earlier job, must not end
  // that recording.
  loop_.handle({CoordinatorCommand::ProcessingFinished{}});
  EXPECT_EQ(kind(), Kind::Recording);
  release("transcribe", true);
  ASSERT_EQ(kind(), Kind::Processing);
  clock_.advance(100ms);
  press("transcribe", true);  // refused while processing
  EXPECT_EQ(kind(), Kind::Processing);
  loop_.handle({CoordinatorCommand::ProcessingFinished{}});
  EXPECT_EQ(kind(), Kind::Idle);
  world_.taken();

  clock_.advance(100ms);
  press("transcribe", true);
  ASSERT_EQ(kind(), Kind::Recording);
  world_.taken();
  // Cancel just resets the stage: even from Recording, the loop calls neither the action's stop
  // nor cancel_recording.
  loop_.handle({CoordinatorCommand::Cancel{}});
  EXPECT_EQ(kind(), Kind::Idle);
  EXPECT_TRUE(world_.taken().empty()) << "Cancel calls no action";
}

TEST_F(CoordinatorLoopTest, ABindingWithoutAnActionChangesNothing) {
  press("language_1", false);
  EXPECT_EQ(kind(), Kind::Idle);
  // Comparing the full list of warnings also proves that the press logged exactly one.
  EXPECT_EQ(log_.messages(logging::Level::Warn), std::vector<std::string>{"No action in ACTION_MAP for 'language_1'"});
}

// A monotonic reading earlier than the last press cannot give a duration: the press is dropped.
TEST_F(CoordinatorLoopTest, AClockSeenGoingBackwardsDropsThePress) {
  // Each reading is one second earlier than the one before. The time point is mutable because
  // monotonic() is const.
  struct Falling final : core::Clock {
    mutable std::chrono::steady_clock::time_point t{std::chrono::hours(10)};
    std::chrono::system_clock::time_point now() const override { return {}; }
    std::chrono::steady_clock::time_point monotonic() const override { return t -= std::chrono::seconds(1); }
  } falling;
  // A second loop gets the fixture's hooks with just the clock replaced, so its calls still land
  // in world_.
  auto d = deps();
  d.clock = &falling;
  CoordinatorLoop loop(*app_, d);
  loop.handle({CoordinatorCommand::Input{"transcribe", "k", true, false}});
  // The first press had nothing to compare with and started. This one reads a time before it, and
  // without the drop it would go on to the toggle rules.
  loop.handle({CoordinatorCommand::Input{"transcribe", "k", true, false}});
  EXPECT_TRUE(log_.contains("Debounced press for 'transcribe'"));
  EXPECT_EQ(world_.taken(), std::vector<std::string>{"start transcribe k"});
}

TEST(CoordinatorStage, DebugText) {
  EXPECT_EQ(CoordinatorStage{}.debug_text(), "Idle");
  EXPECT_EQ((CoordinatorStage{Kind::Processing, {}, {}}.debug_text()), "Processing");
  // The start time is 1500 ms after the clock's epoch and is printed as seconds with six decimals.
  CoordinatorStage recording{Kind::Recording, "transcribe", std::chrono::steady_clock::time_point(1500ms)};
  EXPECT_EQ(recording.debug_text(), "Recording(\"transcribe\", 1.500000s)");
}

// The real thread: commands from several threads are handled one at a time in arrival order,
// and the thread ends when the last sender is gone.
TEST(Coordinator, ThreadHandlesCommandsFromManyThreadsAndExitsWhenSendersAreGone) {
  testing::TempEnv env;
  logging::LogCapture capture;
  auto app = headless_app();
  World world;
  auto action = std::make_shared<FakeAction>(world);
  std::mutex mutex;
  std::condition_variable changed;
  int handled = 0;
  CoordinatorDeps deps;
  deps.find_action = [&](std::string_view) -> std::shared_ptr<actions::ShortcutAction> { return action; };
  deps.is_recording = [&] {
    std::lock_guard lock(mutex);
    // Counts how often the loop asks about recording, which it does once after a start. The count
    // is changed under the lock that the waiting test thread uses.
    ++handled;
    changed.notify_all();
    return world.recording;
  };
  // Hooks a test does not care about still get empty bodies, since calling an unset std::function
  // throws.
  deps.cancel_recording = [] {};
  deps.cancel_transcription = [] {};
  deps.close_quick_ask_session = [] {};
  deps.quick_ask_running = [] { return false; };
  deps.agent_panel_active = [] { return false; };
  {
    auto coordinator = TranscriptionCoordinator::start(*app, deps);
    // The application now shares ownership of the handle, so the thread outlives the local
    // variable at the end of this block.
    EXPECT_TRUE(app->manage(coordinator));
    ASSERT_EQ(try_state_transcription_coordinator(*app), coordinator);
    std::vector<std::thread> senders;
    // Each sender thread holds its own copy of the handle, and their order of arrival is left
    // open.
    for (int i = 0; i < 4; ++i)
      senders.emplace_back([coordinator, i] { coordinator->auto_start("transcribe", "t" + std::to_string(i)); });
    for (auto& t : senders) t.join();
    std::unique_lock lock(mutex);
    // The first AutoStart starts (and asks whether it records); the other three find it busy.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return handled == 1; }));
  }
  auto ignored = [&] {
    std::size_t n = 0;
    for (const auto& line : capture.messages(logging::Level::Debug)) n += line.starts_with("AutoStart ignored");
    return n;
  };
  // Nothing signals the three refusals, so their log lines are polled for, with a deadline that
  // turns a hang into a failed check.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ignored() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(ignored(), 3u);
  // Any of the four texts may have come first, so the number of starts is checked and not the
  // wording.
  EXPECT_EQ(world.taken().size(), 1u);
  // The state map still holds the handle: the thread lives on. A closed channel is reported.
  auto [closed, rx] = TranscriptionCoordinator::create();
  { auto drop = std::move(rx); }
  // With the receiver destroyed, sending logs a warning instead of throwing or blocking.
  closed->notify_cancel();
  EXPECT_EQ(capture.messages(logging::Level::Warn), std::vector<std::string>{"Transcription coordinator channel closed"});
}

TEST(Coordinator, ExitsWhenEverySenderIsGone) {
  testing::TempEnv env;
  logging::LogCapture capture;
  auto app = headless_app();
  auto [coordinator, rx] = TranscriptionCoordinator::create();
  // The receiver is moved into the lambda, which must be mutable so that rx can be moved on into
  // run().
  std::thread thread([&app, rx = std::move(rx)]() mutable {
    CoordinatorDeps deps;
    deps.find_action = [](std::string_view) { return nullptr; };
    deps.quick_ask_running = [] { return false; };
    deps.agent_panel_active = [] { return false; };
    TranscriptionCoordinator::run(*app, std::move(rx), deps);
  });
  // Queued before the handle is dropped, so the log check below also shows that waiting commands
  // are handled before the thread exits.
  coordinator->send_input("nothing", "k", true, false);
  // This was the last sender. If another handle were still alive, run() would keep waiting and the
  // join would never return.
  coordinator.reset();
  thread.join();
  EXPECT_TRUE(capture.contains("No action in ACTION_MAP for 'nothing'"));
  EXPECT_TRUE(capture.contains("Transcription coordinator exited"));
  // create() alone does not register a handle with the application; the other test does that
  // through manage().
  EXPECT_EQ(try_state_transcription_coordinator(*app), nullptr);
}

}  // namespace
}  // namespace orvalo::managers::coordinator
