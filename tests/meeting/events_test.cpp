// What a meeting's changes send: events to the windows, the runtime-state file, the notch update
// (through a recording step installed in its place) and the tray.
#include "managers/meeting/events.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/context.h"
#include "commands/meetings/types.h"
#include "main_window/main_window.h"
#include "overlay/meeting_notch_update.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/app.h"
#include "status/runtime_state.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

using nlohmann::json;

// Publishes meeting changes to a headless app with three windows and reads back what arrived:
// window events, the runtime-state file and the notch calls. The fixture replaces the notch update
// with a step that stores its arguments and whether it ran on the main thread. Events and notch
// calls are read only after a flush, since they are delivered there and not at once. Settings,
// runtime state and its clock are shared by the process, so the fixture resets them before and
// after each test.
struct NotchCall {
  json state;
  bool active;
  bool on_main;
};

class MeetingEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    ::orvalo::status::remove_runtime_state();
    ::orvalo::status::set_clock_for_testing(&clock_);
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    shell::Context context;
    // Events sent to all windows are expected three times because exactly these three are
    // configured, and in this order.
    shell::WindowConfig main, notch, prompt;
    main.label = main_window::kMainWindowLabel;
    notch.label = "meeting_notch";
    prompt.label = "meeting_prompt";
    context.windows = {main, notch, prompt};
    auto built = shell::AppBuilder().options(options).build(context);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    // The step can run on another thread than the test body, so the list is guarded by the mutex.
    // The state is copied, as the reference need not outlive the call.
    overlay::set_meeting_notch_update([this](shell::App& app, const json& state, bool active) {
      std::lock_guard lock(mutex_);
      notch_calls_.push_back({state, active, app.is_main_thread()});
    });
    // Drops whatever building the app recorded, so that tests see only their own events.
    app_->headless()->clear_recordings();
  }
  void TearDown() override {
    // The installed step captures this fixture, and the status code holds a pointer to its clock.
    // Both are detached before the app and the members go away.
    overlay::set_meeting_notch_update({});
    ::orvalo::status::remove_runtime_state();
    ::orvalo::status::set_clock_for_testing(nullptr);
    app_.reset();
    settings::reset_stores_for_tests();
  }

  std::vector<NotchCall> notch_calls() {
    // The flush comes before the lock: a pending notch call needs the same mutex, so flushing
    // while holding it could wait for ever.
    app_->headless()->flush();
    std::lock_guard lock(mutex_);
    return notch_calls_;
  }
  // Events named `name` as {label, payload} in delivery order.
  std::vector<std::pair<std::string, std::string>> events(std::string_view name) {
    std::vector<std::pair<std::string, std::string>> out;
    app_->headless()->flush();  // events are delivered on the main thread
    for (const auto& e : app_->headless()->events())
      if (e.event == name) out.emplace_back(e.label, e.payload_json);
    return out;
  }
  json runtime_file() {
    auto paths = ::orvalo::status::runtime_state_paths();
    // With exceptions turned off, text that is not JSON yields a discarded value, which then fails
    // the caller's is_object check instead of throwing.
    return json::parse(testing::read_file(paths.at(0)), nullptr, false);
  }

  testing::TempEnv env_;
  testing::FakeClock clock_;
  std::unique_ptr<shell::App> app_;
  std::mutex mutex_;
  std::vector<NotchCall> notch_calls_;
};

TEST_F(MeetingEventsTest, OverlayStateReachesWindowsRuntimeStateAndNotch) {
  struct Case {
    bool active, paused;
    std::uint64_t recorded_ms;
    settings::OverlayPosition position;
    bool notch_updated;
  };
  const Case cases[] = {
      // An active recording with the overlay turned off: event and file, the notch untouched.
      {true, false, 0, settings::OverlayPosition::None, false},
      {true, true, 61'500, settings::OverlayPosition::None, false},
      {true, false, 1'200, settings::OverlayPosition::Top, true},
      {true, true, 1'200, settings::OverlayPosition::Bottom, true},
      // An ended recording always reaches the notch, whatever the position.
      {false, false, 0, settings::OverlayPosition::None, true},
      {false, false, 0, settings::OverlayPosition::Bottom, true},
  };
  std::uint64_t stamp = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.active << c.paused << c.recorded_ms << static_cast<int>(c.position));
    // The position has to be stored before publishing, because it decides whether an active
    // recording reaches the notch.
    ASSERT_TRUE(settings::update_settings([&](settings::AppSettings& s) { s.overlay_position = c.position; }));
    {
      std::lock_guard lock(mutex_);
      notch_calls_.clear();
    }
    app_->headless()->clear_recordings();
    // Each case gets its own time, three seconds after the last, so a file left over from the
    // previous case fails the updated_at check.
    clock_.advance(std::chrono::seconds(3));
    stamp = static_cast<std::uint64_t>(clock_.now_unix_ms());

    publish_meeting_overlay_state(*app_, c.active, c.paused, c.recorded_ms);

    // This JSON type sorts its keys, and here the sorted order equals the record's. The second
    // case dumps as {"active":true,"paused":true,"recorded_ms":61500}, which allows the exact text
    // comparison below.
    const json expected = {{"active", c.active}, {"paused", c.paused}, {"recorded_ms", c.recorded_ms}};
    auto sent = events("meeting-overlay");
    ASSERT_EQ(sent.size(), 3u);  // every window
    EXPECT_EQ(sent[0].first, "main");
    for (const auto& [label, payload] : sent) EXPECT_EQ(json::parse(payload), expected) << label;
    // Keys in the record's order: the payload is the MeetingOverlayState record's JSON form, which
    // get_meeting_overlay_state answers too.
    EXPECT_EQ(sent[0].second, expected.dump());
    EXPECT_EQ(sent[0].second, core::json::encode(MeetingOverlayState{c.active, c.paused, c.recorded_ms}));

    auto file = runtime_file();
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file["meeting_active"], c.active);
    EXPECT_EQ(file["meeting_paused"], c.paused);
    EXPECT_EQ(file["meeting_recorded_ms"], c.recorded_ms);
    EXPECT_EQ(file["pid"], static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(file["updated_at"], stamp);

    auto calls = notch_calls();
    if (c.notch_updated) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].state, expected);
      EXPECT_EQ(calls[0].active, c.active);
      // The real notch update would touch a window, so the call must arrive on the main thread.
      EXPECT_TRUE(calls[0].on_main);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

// Three calls follow one recording from start through a pause to its end. The last must overwrite
// the paused flag and the 4,000 ms of the second, or the file would still describe a running
// meeting.
TEST_F(MeetingEventsTest, EndedRecordingLeavesTheRuntimeStateAtRest) {
  publish_meeting_overlay_state(*app_, true, false, 0);
  publish_meeting_overlay_state(*app_, true, true, 4'000);
  publish_meeting_overlay_state(*app_, false, false, 0);
  auto snapshot = ::orvalo::status::snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->meeting_active);
  EXPECT_FALSE(snapshot->meeting_paused);
  EXPECT_EQ(snapshot->meeting_recorded_ms, 0u);
  EXPECT_EQ(snapshot->phase, "idle");  // a fresh record's other fields
  // The two active calls count as well, which shows that the position in fresh settings is not
  // None.
  EXPECT_EQ(notch_calls().size(), 3u);
}

// The status text is passed on unchanged, and no status narrows the set of windows.
TEST_F(MeetingEventsTest, MeetingStateGoesToEveryWindowWhateverTheStatus) {
  for (const char* status : {"processing", "cancelled", "ready"}) {
    app_->headless()->clear_recordings();
    publish_meeting_state(*app_, "mtg-1700000000000", status);
    auto sent = events("meeting-state");
    ASSERT_EQ(sent.size(), 3u) << status;
    std::vector<std::string> labels;
    for (const auto& [label, payload] : sent) {
      labels.push_back(label);
      EXPECT_EQ(payload, json({{"id", "mtg-1700000000000"}, {"status", status}}).dump());
    }
    // The labels are compared as a list, so delivery has to follow the order in which the windows
    // were configured.
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "meeting_notch", "meeting_prompt"}));
  }
}

TEST_F(MeetingEventsTest, MeetingsUpdatedGoesToTheMainWindowOnly) {
  emit_meetings_updated(app_.get());
  auto sent = events("meetings-updated");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "main");
  EXPECT_EQ(sent[0].second, "null");
  // Without a main window nothing is sent and nothing fails.
  ASSERT_TRUE(app_->get_window("main")->destroy());
  // The first call's event is already recorded and would otherwise make the final check fail.
  app_->headless()->clear_recordings();
  emit_meetings_updated(app_.get());
  EXPECT_TRUE(events("meetings-updated").empty());
}

}  // namespace
}  // namespace orvalo::managers::meeting
