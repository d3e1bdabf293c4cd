// The transform runner and the transform commands on the headless shell: the overlay is the real
// one (panels made as at start-up), the capture, the request and the paste are fakes that record.
#include "transforms/runner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>

#include "actions/action_environment.h"
#include "actions/shortcut_actions.h"
#include "commands/dispatch/dispatcher.h"
#include "overlay/overlay_fixture.h"
#include "runtime/runtime.h"

namespace orvalo::transforms {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using orvalo::testing::eventually;

// Runs the task on the caller's thread, so a command's body has finished by the time execute
// returns; call() relies on this to find its result filled in.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Swaps the runner's capture, request and paste for fakes whose outcome each test sets through
// selection, answer and paste_error. A run then goes through the real sequence from capture to
// overlay, and the tests read what was recorded on the way.
class TransformRunner : public overlay::testing_support::OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    change_settings([](settings::AppSettings& s) {
      s.transforms_enabled = true;
      s.transcription_mode = settings::TranscriptionMode::Cloud;
    });
    // The environment is shared by the whole process and the fakes below capture this fixture, so
    // the original is kept and put back in TearDown; otherwise the callbacks would outlive the
    // object they point to.
    saved_ = runner_environment();
    auto& env = runner_environment();
    env.settings = [this] {
      // The runner may ask for the settings from its own thread while a test changes them.
      std::lock_guard lock(mutex);
      return settings;
    };
    env.capture = [this](shell::App&) -> std::optional<CapturedSelection> {
      // Counted before the selection is looked at, so an attempt that finds nothing still counts.
      ++captures;
      if (!selection) return std::nullopt;
      return CapturedSelection{*selection, "ax"};
    };
    env.request = [this](const TransformKind& kind, const std::string& text) -> std::expected<std::string, TransformError> {
      {
        // The lock ends before the notify and the gate. Held across the wait, it would keep the
        // test thread from waking up with the mutex and from ever opening the gate.
        std::lock_guard lock(mutex);
        requested.emplace_back(std::string(kind.wire_name()), text);
      }
      requested_cv.notify_all();
      // Without a gate the answer comes at once; with one the runner stays in the middle of a
      // request until the test counts down.
      if (request_gate) request_gate->wait();
      return answer;
    };
    env.paste = [this](shell::App&, const std::string& text) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      // Recorded before the error is returned, so a refused paste still shows up in the list.
      pasted.push_back(text);
      if (paste_error) return std::unexpected(*paste_error);
      return {};
    };
    // Keeps the timeout test short: this is how long the runner waits for the main thread to
    // paste.
    env.paste_wait = 300ms;
    // The stored result and the running flag are process-wide too, so what an earlier test left
    // behind would otherwise make a run count as a second press.
    LAST_TRANSFORM_RESULT.lock()->reset();
    TRANSFORM_RUNNING = false;
  }
  void TearDown() override {
    runner_environment() = saved_;
    LAST_TRANSFORM_RESULT.lock()->reset();
    OverlayFixture::TearDown();
  }

  // Runs a command on the main thread and blocks until it is through. The result is written before
  // the promise is set, so reading it after the wait needs no lock; a missing reply fails the test
  // and yields a default result.
  shell::InvokeResult call(const std::string& name, const std::string& args = "{}") {
    std::optional<shell::InvokeResult> result;
    commands::Dispatcher dispatcher(commands::default_command_bodies(), app->state(), executor_, app.get());
    std::promise<void> done;
    (void)app->post_to_main([&] {
      EXPECT_TRUE(dispatcher.handle(commands::Call{name, args, "main", [&](shell::InvokeResult r) { result = std::move(r); }}));
      done.set_value();
    });
    done.get_future().wait();
    EXPECT_TRUE(result) << name;
    return result.value_or(shell::InvokeResult{});
  }
  // The ordered events delivered to any window, "label event payload".
  std::vector<std::string> transform_events() {
    headless().flush();
    std::vector<std::string> out;
    for (const auto& e : headless().events()) {
      // The overlay is also shown for other states, so show-overlay counts here just with the
      // payload "transformed", quotes included because the payload is JSON text.
      if (e.event.starts_with("transform-") || (e.event == "show-overlay" && e.payload_json == "\"transformed\"")) {
        out.push_back(e.label + " " + e.event);
      }
    }
    return out;
  }
  // Expects exactly one such event. With none it returns empty JSON after the failed check instead
  // of reading the front of an empty list.
  ordered_json only_payload(const std::string& label, const std::string& event) {
    auto all = payloads(label, event);
    EXPECT_EQ(all.size(), 1u) << event;
    return all.empty() ? ordered_json() : ordered_json::parse(all.front());
  }

  // Atomic because the capture can run on the runner's thread while the test reads the count.
  std::atomic<int> captures{0};
  std::optional<std::string> selection = "hello there";
  std::expected<std::string, TransformError> answer = "Hello there.";
  std::optional<std::string> paste_error;
  std::vector<std::pair<std::string, std::string>> requested;
  // The _any variant waits with any lock type, so it fits the mutex that the fixture already uses.
  std::condition_variable_any requested_cv;
  std::vector<std::string> pasted;
  // Not owned: it points at a latch on the test's stack, so the run has to be past the gate before
  // that test returns.
  std::latch* request_gate = nullptr;
  InlineExecutor executor_;

 private:
  RunnerEnvironment saved_;
};

TEST_F(TransformRunner, ASuccessfulTransformPastesReportsStoresAndShowsTheResultInThatOrder) {
  // Runs on the calling thread, so the checks can follow directly; slot 1 is the polish transform.
  run_transform(*app, 1);
  EXPECT_EQ(pasted, (std::vector<std::string>{"Hello there."}));
  EXPECT_EQ(requested, (std::vector<std::pair<std::string, std::string>>{{"polish", "hello there"}}));
  // The result reaches the overlay before the overlay is told to show it, so the view has its
  // content when it appears.
  EXPECT_EQ(transform_events(), (std::vector<std::string>{"main transform-completed", "recording_overlay transform-result",
                                                          "recording_overlay show-overlay"}));
  const auto completed = only_payload("main", "transform-completed");
  // ordered_json keeps the order of the text, so this pins the order of the keys as well as their
  // names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : completed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"transform", "ms", "mode"}));
  EXPECT_EQ(completed["transform"], "polish");
  EXPECT_EQ(completed["mode"], "cloud");
  EXPECT_TRUE(completed["ms"].is_number_unsigned() || completed["ms"].is_number_integer());
  EXPECT_EQ(payloads("recording_overlay", "transform-result"),
            (std::vector<std::string>{R"({"transform":"polish","name":null,"before":"hello there","after":"Hello there."})"}));
  ASSERT_TRUE(*LAST_TRANSFORM_RESULT.lock());
  EXPECT_EQ(LAST_TRANSFORM_RESULT.lock()->value().after, "Hello there.");
  EXPECT_EQ(recorded_phases().front(), "polishing");
  EXPECT_TRUE(overlay::TRANSFORM_VIEW_ACTIVE);  // the "button" view
  // "hello there" has 11 characters and "Hello there." has 12; the duration after them varies and
  // is left out.
  EXPECT_TRUE(log.contains("transform: polish replaced 11 chars with 12 in "));
  EXPECT_FALSE(TRANSFORM_RUNNING);
}

TEST_F(TransformRunner, ASecondPressWhileOneRunsIsIgnoredAndTheFirstCompletes) {
  std::latch gate(1);
  request_gate = &gate;
  transform_start(*app, 1);
  {
    // Waiting for the recorded request makes sure the first run holds the running flag before the
    // second press comes.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(requested_cv.wait_for(lock, 10s, [&] { return !requested.empty(); }));
  }
  run_transform(*app, 2);
  EXPECT_TRUE(log.contains("transform: one is already running \u2014 ignoring this press"));
  // The second press was turned away before it captured anything, so it cannot disturb the
  // selection of the first.
  EXPECT_EQ(captures.load(), 1);
  gate.count_down();
  ASSERT_TRUE(eventually([&] { return payloads("main", "transform-completed").size() == 1; }, 10s));
  // The completed event goes out before the flag is cleared, so the flag needs a wait of its own.
  // It also keeps the latch alive until the runner is done with it.
  EXPECT_TRUE(eventually([&] { return !TRANSFORM_RUNNING.load(); }, 10s));
  EXPECT_EQ(requested.size(), 1u);
}

TEST_F(TransformRunner, AnEmptySlotShowsItsMessageWithoutCapturing) {
  // Slots 1 and 2 are built in and 3 onwards come from the custom list, which has no entry here.
  // The user sees a message, but no transform-failed event is sent.
  run_transform(*app, 3);
  EXPECT_EQ(captures.load(), 0);
  EXPECT_EQ(payloads("main", "overlay-error-message"),
            (std::vector<std::string>{R"({"key":"overlay.transform.emptySlot"})"}));
  EXPECT_TRUE(log.contains("transform: no transform in slot 3"));
  EXPECT_TRUE(payloads("main", "transform-failed").empty());
  EXPECT_FALSE(TRANSFORM_RUNNING);
}

TEST_F(TransformRunner, TransformsSwitchedOffDoNothing) {
  change_settings([](settings::AppSettings& s) { s.transforms_enabled = false; });
  run_transform(*app, 1);
  EXPECT_EQ(captures.load(), 0);
  EXPECT_TRUE(transform_events().empty());
  EXPECT_TRUE(payloads("main", "overlay-error-message").empty());
}

TEST_F(TransformRunner, TwelveThousandCharactersAreTransformedOneMoreIsTooLong) {
  std::string text;
  // 12,000 two-byte characters are 24,000 bytes, so a limit counted in bytes would already refuse
  // this text.
  for (int i = 0; i < 12'000; ++i) text += "\xc3\xa9";
  selection = text;
  run_transform(*app, 1);
  EXPECT_EQ(requested.size(), 1u);
  selection = text + "e";
  run_transform(*app, 1);
  // Still the one request from before: 12,001 characters are refused before the request is made.
  EXPECT_EQ(requested.size(), 1u);
  EXPECT_EQ(payloads("main", "transform-failed"),
            (std::vector<std::string>{R"({"reason":"too_long","transform":"polish","mode":"cloud"})"}));
  EXPECT_TRUE(log.contains("transform: not run (TooLong)"));
}

TEST_F(TransformRunner, NoOverlayStillPastesAndReportsButShowsNoResult) {
  change_settings([](settings::AppSettings& s) { s.overlay_position = settings::OverlayPosition::None; });
  run_transform(*app, 2);
  EXPECT_EQ(pasted.size(), 1u);
  EXPECT_EQ(transform_events(), (std::vector<std::string>{"main transform-completed"}));
  // The result is stored even though no overlay shows it, so the copy command can still use it.
  EXPECT_EQ(LAST_TRANSFORM_RESULT.lock()->value().transform, "prompt_engineer");
}

TEST_F(TransformRunner, FailuresAreReportedWithTheirReasonAndOverlayKey) {
  struct Case {
    std::optional<std::string> selection;
    std::expected<std::string, TransformError> answer;
    std::optional<std::string> paste_error;
    std::string payload, key, log_line;
  };
  // Blank text counts as no selection. Failures that carry a message are logged as "failed (...)",
  // the other kinds as "not run (...)" with the kind's name.
  const std::vector<Case> cases = {
      {std::nullopt, "x", std::nullopt, R"({"reason":"no_selection","transform":"polish","mode":"cloud"})",
       "overlay.transform.noSelection", "transform: not run (NoSelection)"},
      {"   ", "x", std::nullopt, R"({"reason":"no_selection","transform":"polish","mode":"cloud"})",
       "overlay.transform.noSelection", "transform: not run (NoSelection)"},
      {"t", std::unexpected(TransformError::of(TransformError::Kind::Offline)), std::nullopt,
       R"({"reason":"offline","transform":"polish","mode":"cloud"})", "offline.connect", "transform: not run (Offline)"},
      {"t", std::unexpected(TransformError::failed("worker 503")), std::nullopt,
       R"({"reason":"failed","transform":"polish","mode":"cloud"})", "overlay.transform.failed",
       "transform: failed (worker 503)"},
      {"t", "done", "the paste chord failed", R"({"reason":"failed","transform":"polish","mode":"cloud"})",
       "overlay.transform.failed", "transform: failed (paste: the paste chord failed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_line);
    // Each row compares whole event lists, so the events of the row before must be gone.
    clear_recordings();
    selection = c.selection;
    answer = c.answer;
    paste_error = c.paste_error;
    run_transform(*app, 1);
    EXPECT_EQ(payloads("main", "transform-failed"), (std::vector<std::string>{c.payload}));
    EXPECT_EQ(payloads("main", "overlay-error-message"),
              (std::vector<std::string>{ordered_json{{"key", c.key}}.dump()}));
    EXPECT_TRUE(log.contains(c.log_line));
    EXPECT_FALSE(TRANSFORM_RUNNING);
  }
  // No failure stores a result, not even the last row, where the answer was there and the paste
  // failed.
  EXPECT_FALSE(*LAST_TRANSFORM_RESULT.lock());
}

TEST_F(TransformRunner, AMainThreadThatDoesNotAnswerInTimeFailsThePasteAndFreesTheRunner) {
  // The paste itself holds the main thread until the runner has given up waiting for it.
  std::latch main_busy(1);
  auto& env = runner_environment();
  // The copy must be taken before the assignment below; the wrapper would otherwise end up calling
  // itself.
  auto paste = env.paste;
  env.paste = [&](shell::App& a, const std::string& text) {
    main_busy.wait();
    return paste(a, text);
  };
  // Needs a thread of its own, because this one has to watch for the timeout and then release the
  // main thread.
  std::thread transform([&] { run_transform(*app, 1); });
  ASSERT_TRUE(eventually([&] { return log.contains("transform: failed (paste: paste timed out)"); }, 10s));
  main_busy.count_down();
  transform.join();
  EXPECT_FALSE(TRANSFORM_RUNNING);
  EXPECT_EQ(payloads("main", "transform-failed"),
            (std::vector<std::string>{R"({"reason":"failed","transform":"polish","mode":"cloud"})"}));
  EXPECT_TRUE(payloads("main", "transform-completed").empty());
  EXPECT_FALSE(*LAST_TRANSFORM_RESULT.lock());
  std::lock_guard lock(mutex);
  EXPECT_EQ(pasted.size(), 1u) << "the late paste still lands";
}

TEST_F(TransformRunner, OnlyTransformOneToFiveStartATransform) {
  std::vector<int> started;
  auto env = actions::environment();
  env.transform_start = [&](shell::App&, int slot) { started.push_back(slot); };
  actions::ScopedEnvironment scoped_env(env);
  // One action is enough for all the ids: the slot is read from the id handed to start, not from
  // the name used in the lookup.
  auto action = actions::find_action("transform_1");
  ASSERT_TRUE(action);
  // Out of range on both sides, not a number, no digits, another prefix and a number with
  // something behind it.
  for (auto id : {"transform_0", "transform_6", "transform_x", "transform_", "read_aloud", "transform_1x"}) {
    action->start(*app, id, "alt+1");
  }
  EXPECT_TRUE(started.empty());
  // A leading plus is accepted, so "+3" starts slot 3.
  for (auto id : {"transform_1", "transform_+3", "transform_5"}) action->start(*app, id, "alt+1");
  EXPECT_EQ(started, (std::vector<int>{1, 3, 5}));
}

TEST_F(TransformRunner, TheActionMapsStartRunsTheTransformOnItsOwnThread) {
  actions::find_action("transform_2")->start(*app, "transform_2", "alt+2");
  // start returns while the transform is still running on its own thread, hence the waiting.
  ASSERT_TRUE(eventually([&] { return payloads("main", "transform-completed").size() == 1; }, 10s));
  EXPECT_EQ(only_payload("main", "transform-completed")["transform"], "prompt_engineer");
  EXPECT_TRUE(eventually([&] { return !TRANSFORM_RUNNING.load(); }, 10s));
}

TEST_F(TransformRunner, CommandsCopyRateAndViewTheLastTransform) {
  auto before = call("copy_transform_result");
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.json, R"("No transform to copy")");
  // A rating without any transform is not refused; it goes out with a null transform.
  EXPECT_EQ(call("rate_transform", R"({"helpful":true})").json, "null");
  EXPECT_EQ(payloads("main", "transform-feedback"), (std::vector<std::string>{R"({"transform":null,"helpful":true})"}));

  change_settings([](settings::AppSettings& s) {
    s.transforms = {{"a", "Shout", "Make it loud"}, {"b", "Whisper", "Make it quiet"}};
  });
  selection = "quiet words";
  answer = "QUIET WORDS";
  // Slot 3 is the first entry of the custom list, so this runs "Shout"; "Whisper" would be slot 4.
  run_transform(*app, 3);
  EXPECT_EQ(requested.back(), (std::pair<std::string, std::string>{"custom", "quiet words"}));
  EXPECT_EQ(payloads("recording_overlay", "transform-result"),
            (std::vector<std::string>{R"({"transform":"custom","name":"Shout","before":"quiet words","after":"QUIET WORDS"})"}));
  EXPECT_EQ(call("copy_transform_result").json, "null");
  EXPECT_EQ(app->read_clipboard_text().value(), "QUIET WORDS");

  // Rating twice sends two events: nothing folds repeats together. The list below also still holds
  // the rating from the start of the test.
  call("rate_transform", R"({"helpful":false})");
  call("rate_transform", R"({"helpful":false})");
  EXPECT_EQ(payloads("main", "transform-feedback"),
            (std::vector<std::string>{R"({"transform":null,"helpful":true})", R"({"transform":"custom","helpful":false})",
                                      R"({"transform":"custom","helpful":false})"}));

  // The clipboard's own error text comes back as the command's error.
  headless().set_clipboard_failure(true);
  auto refused = call("copy_transform_result");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("clipboard unavailable")");
  headless().set_clipboard_failure(false);

  EXPECT_EQ(call("set_transform_view", R"({"view":"panel"})").json, "null");
  EXPECT_TRUE(overlay::TRANSFORM_VIEW_ACTIVE);
  // An unknown view name is not an error; it clears the active flag, and the log shows the size
  // used for it.
  call("set_transform_view", R"({"view":"other"})");
  EXPECT_FALSE(overlay::TRANSFORM_VIEW_ACTIVE);
  EXPECT_TRUE(log.contains("overlay: transform view=other size=344x56"));
  // Makes the view active again, so that the flag turning false below is the work of the
  // dismissal.
  call("set_transform_view", R"({"view":"button"})");
  EXPECT_EQ(call("dismiss_transform_result").json, "null");
  EXPECT_FALSE(overlay::TRANSFORM_VIEW_ACTIVE);
  EXPECT_FALSE(payloads("recording_overlay", "hide-overlay").empty());
  // helpful is required, so an empty argument object is refused.
  EXPECT_FALSE(call("rate_transform", "{}").ok);
}

}  // namespace
}  // namespace orvalo::transforms
