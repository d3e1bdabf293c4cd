// One refresh of the tray's next-meetings cache with a scripted fetch and counting title and menu
// hooks, over a temporary settings store and skipped-meetings store: the settings that turn the
// fetch off, a failed fetch, the skipped meetings (hidden, shown again once moved), and which
// changes of the next meeting rebuild the menu.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "next_meeting/next_meeting.h"
#include "platform/credential_store_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::next_meeting {
namespace {

constexpr std::int64_t k10h = 1'767'261'600'000;  // 2026-01-01T10:00:00Z
constexpr std::int64_t kMin = 60'000;

UpcomingMeeting meeting(std::string id, std::int64_t start, std::int64_t end, bool all_day = false) {
  UpcomingMeeting m;
  m.id = std::move(id);
  m.title = "T " + m.id;
  m.start_ms = start;
  m.end_ms = end;
  m.all_day = all_day;
  return m;
}

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    settings_secrets::reset_for_tests();
    settings_secrets::set_credential_store(keys_);
    clock_.set_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(k10h + 30 * kMin)));
    set_clock_for_testing(&clock_);
    replace_next_meetings({});
    settings::AppSettings s;
    s.google_calendar_connected = true;
    ASSERT_TRUE(settings::save_settings_store(s));
    hooks_.fetch = [this]() -> std::expected<std::vector<UpcomingMeeting>, std::string> {
      ++fetches_;
      return answer_;
    };
    hooks_.refresh_title = [this] { ++titles_; };
    hooks_.rebuild_menu = [this] { ++menus_; };
  }
  void TearDown() override {
    set_clock_for_testing(nullptr);
    replace_next_meetings({});
    settings::reset_stores_for_tests();
    settings_secrets::set_credential_store(nullptr);
  }
  std::vector<UpcomingMeeting> cached() {
    std::vector<UpcomingMeeting> out;
    with_cache([&](auto& c) { out = c; });
    return out;
  }
  std::optional<std::string> next_id() {
    auto next = current_next_meeting();
    return next ? std::optional(next->id) : std::nullopt;
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> keys_ = std::make_shared<platform::FakeCredentialStore>();
  testing::FakeClock clock_;
  RefreshHooks hooks_;
  std::expected<std::vector<UpcomingMeeting>, std::string> answer_;
  int fetches_ = 0, titles_ = 0, menus_ = 0;
};

TEST_F(Refresh, WhichMeetingIsNext) {
  struct Case {
    const char* name;
    std::vector<UpcomingMeeting> list;
    std::int64_t now;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"an all-day event alone is never next", {meeting("day", k10h - 600 * kMin, k10h + 840 * kMin, true)}, k10h, {}},
      {"10:00-11:00 at 10:30", {meeting("a", k10h, k10h + 60 * kMin)}, k10h + 30 * kMin, "a"},
      {"10:00-11:00 at 11:00", {meeting("a", k10h, k10h + 60 * kMin)}, k10h + 60 * kMin, {}},
      {"equal starts: the earlier in the list",
       {meeting("first", k10h + 60 * kMin, k10h + 90 * kMin), meeting("second", k10h + 60 * kMin, k10h + 70 * kMin)},
       k10h, "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.set_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(c.now)));
    answer_ = c.list;
    refresh(hooks_);
    EXPECT_EQ(cached(), c.list);
    EXPECT_EQ(next_id(), c.want);
  }
}

TEST_F(Refresh, SettingsOffOrAFailedFetchEmptyTheList) {
  answer_ = std::vector{meeting("a", k10h + 40 * kMin, k10h + 60 * kMin)};
  refresh(hooks_);
  ASSERT_EQ(next_id(), "a");
  EXPECT_EQ(menus_, 1);
  for (auto off : {+[](settings::AppSettings& s) { s.tray_next_meeting = false; },
                   +[](settings::AppSettings& s) { s.meetings_enabled = false; },
                   +[](settings::AppSettings& s) { s.google_calendar_connected = false; }}) {
    ASSERT_TRUE(settings::update_settings(off));
    refresh(hooks_);
    EXPECT_TRUE(cached().empty());
    refresh(hooks_);  // nothing cached before either: no change, no menu
    ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
      s.tray_next_meeting = s.meetings_enabled = s.google_calendar_connected = true;
    }));
    refresh(hooks_);
    EXPECT_EQ(next_id(), "a");
  }
  EXPECT_EQ(fetches_, 4);        // only with all three on
  EXPECT_EQ(menus_, 1 + 3 * 2);  // emptied and filled again, three times
  EXPECT_EQ(titles_, 10);        // every refresh
  answer_ = std::unexpected(std::string("Calendar request failed: 500"));
  refresh(hooks_);
  EXPECT_TRUE(cached().empty());
  EXPECT_EQ(next_id(), std::nullopt);
}

TEST_F(Refresh, ThisComputersCalendarsFetchWithoutGoogle) {
  answer_ = std::vector{meeting("local:a", k10h + 40 * kMin, k10h + 60 * kMin)};
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.google_calendar_connected = false; }));
  bool readable = false;
  hooks_.local_readable = [&] { return readable; };
  refresh(hooks_);
  EXPECT_EQ(fetches_, 0);
  EXPECT_EQ(next_id(), std::nullopt);
  readable = true;
  refresh(hooks_);
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(next_id(), "local:a");
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) { s.tray_next_meeting = false; }));
  refresh(hooks_);  // the switch still rules
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(next_id(), std::nullopt);
}

TEST_F(Refresh, SkippedMeetingsHiddenUntilMoved) {
  auto store = skipped_meetings_store();
  ASSERT_TRUE(store) << store.error();
  (*store)->set("skipped", nlohmann::json::array({{{"id", "a"}, {"start_ms", k10h + 40 * kMin}, {"end_ms", k10h + 60 * kMin}}}));
  answer_ = std::vector{meeting("a", k10h + 40 * kMin, k10h + 60 * kMin), meeting("b", k10h + 90 * kMin, k10h + 120 * kMin)};
  refresh(hooks_);
  EXPECT_EQ(cached().size(), 1u);
  EXPECT_EQ(next_id(), "b");
  // Its organiser moved it: it shows again.
  answer_ = std::vector{meeting("a", k10h + 45 * kMin, k10h + 60 * kMin), meeting("b", k10h + 90 * kMin, k10h + 120 * kMin)};
  refresh(hooks_);
  EXPECT_EQ(next_id(), "a");
  // A malformed skipped value filters nothing.
  (*store)->set("skipped", "nonsense");
  answer_ = std::vector{meeting("a", k10h + 40 * kMin, k10h + 60 * kMin)};
  refresh(hooks_);
  EXPECT_EQ(next_id(), "a");
}

TEST_F(Refresh, OnlyAnotherNextMeetingRebuildsTheMenu) {
  auto base = meeting("a", k10h + 40 * kMin, k10h + 60 * kMin);
  answer_ = std::vector{base};
  refresh(hooks_);
  ASSERT_EQ(menus_, 1);
  struct Step {
    const char* name;
    std::function<void(UpcomingMeeting&)> change;
    bool rebuilds;
  };
  const std::vector<Step> steps = {
      {"same again", [](UpcomingMeeting&) {}, false},
      {"start and end moved", [](UpcomingMeeting& m) { m.start_ms += kMin, m.end_ms += 5 * kMin; }, false},
      {"attendees changed", [](UpcomingMeeting& m) { m.attendees = {{"x@y.z", std::nullopt, std::nullopt}}; }, false},
      {"title changed", [](UpcomingMeeting& m) { m.title = "Renamed"; }, true},
      {"join link added", [](UpcomingMeeting& m) { m.meet_link = "https://meet.example/abc"; }, true},
      {"join link changed", [](UpcomingMeeting& m) { m.meet_link = "https://meet.example/xyz"; }, true},
      {"another id", [](UpcomingMeeting& m) { m.id = "other"; }, true},
  };
  UpcomingMeeting current = base;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const int menus = menus_, titles = titles_;
    step.change(current);
    answer_ = std::vector{current};
    refresh(hooks_);
    EXPECT_EQ(titles_, titles + 1);
    EXPECT_EQ(menus_, menus + (step.rebuilds ? 1 : 0));
  }
}

}  // namespace
}  // namespace orvalo::next_meeting
