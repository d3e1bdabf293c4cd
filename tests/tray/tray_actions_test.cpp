// The tray's state, icon, title and menu actions, over a recording indicator, the real settings
// store in a temporary home, and fakes of what the actions reach.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "logging/log.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/state.h"
#include "status/runtime_state.h"
#include "support/build_paths.h"
#include "support/fake_clock.h"
#include "support/orvalo_instance.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "tray/tray.h"

namespace orvalo::tray {
namespace {

namespace fs = std::filesystem;
using next_meeting::UpcomingMeeting;
using shell::TrayMenuItem;

const TrayMenuItem* find(const std::vector<TrayMenuItem>& items, std::string_view id) {
  for (const auto& i : items) {
    if (i.id == id) return &i;
    if (auto inner = find(i.children, id)) return inner;
  }
  return nullptr;
}

UpcomingMeeting meeting(std::string id, std::int64_t start, std::int64_t end, std::optional<std::string> link = {}) {
  UpcomingMeeting m;
  m.id = id;
  m.title = "Meeting " + id;
  m.start_ms = start;
  m.end_ms = end;
  m.meet_link = std::move(link);
  return m;
}

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", (fs::path(ORVALO_TEST_BINARY_DIR) / "..").string());
    clock.set_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(now)));
    next_meeting::set_clock_for_testing(&clock);
    status::set_clock_for_testing(&clock);
    reset_for_testing();
    next_meeting::replace_next_meetings({});
    auto indicator = std::make_unique<shell::RecordingTrayIndicator>();
    recorder = indicator.get();
    icon = std::make_shared<TrayIcon>(std::move(indicator), "Orvalo v9.9.9");
    state.manage(icon);
  }
  void TearDown() override {
    next_meeting::set_clock_for_testing(nullptr);
    status::set_clock_for_testing(nullptr);
  }

  testing::TempEnv env;
  testing::FakeClock clock;
  const std::int64_t now = 1'800'000'000'000;
  shell::StateMap state;
  std::shared_ptr<TrayIcon> icon;
  shell::RecordingTrayIndicator* recorder = nullptr;
};

TEST_F(Tray, RecordingChangesIconAndMenuAndIdleRestoresThem) {
  change_tray_icon(state, TrayState::Recording);
  EXPECT_EQ(current_tray_state(), TrayState::Recording);
  ASSERT_TRUE(recorder->icon());
  EXPECT_EQ(recorder->icon()->filename(), "orvalo_tray_recording.png");
  EXPECT_NE(find(recorder->menu(), "cancel"), nullptr);
  EXPECT_EQ(find(recorder->menu(), "unload_model"), nullptr);
  EXPECT_EQ(recorder->menu().front().text, "Orvalo v9.9.9");

  change_tray_icon(state, TrayState::Idle);
  EXPECT_EQ(current_tray_state(), TrayState::Idle);
  EXPECT_EQ(recorder->icon()->filename(), "orvalo-tray-symbolic.svg");
  EXPECT_EQ(find(recorder->menu(), "cancel"), nullptr);
}

TEST_F(Tray, AnUnreadableIconKeepsThePreviousImageAndWarns) {
  change_tray_icon(state, TrayState::Idle);
  env.set("ORVALO_RESOURCE_DIR", env.root().string());  // no resources here
  logging::LogCapture log;
  change_tray_icon(state, TrayState::Processing);
  EXPECT_TRUE(log.contains("Failed to load tray icon 'resources/orvalo_tray_recording.png': "));
  EXPECT_EQ(recorder->icon()->filename(), "orvalo-tray-symbolic.svg");
  EXPECT_NE(find(recorder->menu(), "cancel"), nullptr);  // the menu follows the state anyway
}

TEST_F(Tray, WithoutAnIconOnlyTheStateChanges) {
  shell::StateMap bare;
  change_tray_icon(bare, TrayState::Recording);
  EXPECT_EQ(current_tray_state(), TrayState::Recording);
  EXPECT_EQ(recorder->menu_count(), 0);
}

TEST_F(Tray, MenuReadsSettingsLanguageAndNextMeeting) {
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    s.app_language = "de";
    s.selected_language = "fr";
  }));
  next_meeting::replace_next_meetings({meeting("a", now + 5 * 60'000, now + 35 * 60'000, "https://meet.example/a")});
  update_tray_menu(state, TrayState::Idle, std::nullopt);
  auto menu = recorder->menu();
  EXPECT_EQ(find(menu, "quit")->text, "Beenden");
  EXPECT_EQ(find(menu, "meeting_next")->text, "Meeting a \u2022 in 5m");
  EXPECT_NE(find(menu, "meeting_join"), nullptr);
  EXPECT_TRUE(find(menu, "dictation_language_fr")->checked);
  // An explicit language wins over the setting.
  update_tray_menu(state, TrayState::Idle, "es");
  EXPECT_EQ(find(recorder->menu(), "quit")->text, "Salir");
  // The title followed the rebuild.
  EXPECT_EQ(recorder->title(), " Meeting a \u2022 in 5m");
}

TEST_F(Tray, EqualTicksWriteTheRuntimeStateOnceAndAGoneMeetingClearsIt) {
  next_meeting::replace_next_meetings({meeting("a", now + 9 * 60'000 + 30'000, now + 3'600'000, "https://x.example/j")});
  refresh_tray_title(state);
  auto first = status::snapshot();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->next_meeting, " Meeting a \u2022 in 9m");
  EXPECT_EQ(first->next_meeting_link, "https://x.example/j");
  EXPECT_EQ(recorder->title_count(), 1);

  clock.advance(std::chrono::seconds(15));  // still "in 9m"
  refresh_tray_title(state);
  EXPECT_EQ(status::snapshot()->updated_at, first->updated_at);
  EXPECT_EQ(recorder->title_count(), 1);

  next_meeting::replace_next_meetings({});
  refresh_tray_title(state);
  EXPECT_EQ(status::snapshot()->next_meeting, std::nullopt);
  EXPECT_EQ(recorder->title(), "");
  EXPECT_EQ(recorder->title_count(), 2);
  refresh_tray_title(state);
  EXPECT_EQ(recorder->title_count(), 2);
}

TEST_F(Tray, TickerRefreshesAtStartAndEveryThreeHundredSeconds) {
  testing::FakeSleeper sleeper(clock);
  const auto start = clock.monotonic();
  std::vector<long> refreshed_at;
  int titles = 0;
  next_meeting::run_title_ticker(
      sleeper,
      [&] { refreshed_at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - start).count()); },
      [&] { return ++titles < 42; });
  EXPECT_EQ(refreshed_at, (std::vector<long>{0, 300, 600}));
  EXPECT_EQ(titles, 42);
  for (auto s : sleeper.sleeps()) EXPECT_EQ(s, std::chrono::seconds(15));
}

// The application's ticker: its first refresh and title come at once; stop() wakes its 15 s sleep
// and joins it, after which nothing is refreshed, and a second stop (or the destructor) is harmless.
TEST_F(Tray, TitleTickerStopsAtOnceAndRefreshesNothingAfterwards) {
  next_meeting::replace_next_meetings({meeting("a", now + 9 * 60'000, now + 3'600'000)});
  std::atomic<int> refreshes{0};
  // Held by the ticker's thread while it runs: the thread is gone once only ours is left.
  auto alive = std::make_shared<int>(0);
  auto ticker = std::make_unique<TitleTicker>(icon, [&refreshes, alive] { ++refreshes; });
  ASSERT_TRUE(testing::eventually([&] { return recorder->title_count() == 1; }));
  EXPECT_EQ(recorder->title(), " Meeting a \u2022 in 9m");
  EXPECT_EQ(refreshes.load(), 1);
  ticker->stop();
  EXPECT_EQ(alive.use_count(), 1) << "stop() returned with the ticker's thread still running";
  ticker->stop();
  const int after = refreshes.load();
  ticker.reset();
  EXPECT_EQ(refreshes.load(), after);
  EXPECT_EQ(recorder->title_count(), 1);
}

// ---- skipping ----

class Skip : public Tray {
 protected:
  fs::path store_file() const { return env.data_home() / "com.tesk.orvalo" / "settings_store.json.next-meetings.json"; }
  nlohmann::json stored() const { return nlohmann::json::parse(testing::read_file(store_file()))["skipped"]; }
};

TEST_F(Skip, NothingCachedSucceedsAndWritesNothing) {
  EXPECT_TRUE(skip_next_meeting(state));
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_EQ(recorder->menu_count(), 0);
}

TEST_F(Skip, OneOccurrenceOfARecurringEventIsSkipped) {
  const std::int64_t day = 86'400'000;
  next_meeting::replace_next_meetings({meeting("standup", now + 60'000, now + 600'000),
                                       meeting("standup", now + day, now + day + 600'000),
                                       meeting("other", now + 120'000, now + 700'000)});
  ASSERT_TRUE(skip_next_meeting(state));
  EXPECT_EQ(stored(), nlohmann::json::parse(R"([{"end_ms":)" + std::to_string(now + 600'000) + R"(,"id":"standup","start_ms":)" +
                                            std::to_string(now + 60'000) + "}]"));
  auto next = next_meeting::current_next_meeting();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, "other");
  int standups = 0;
  next_meeting::with_cache([&](auto& cache) {
    for (const auto& m : cache) standups += m.id == "standup";
  });
  EXPECT_EQ(standups, 1);
  EXPECT_GT(recorder->menu_count(), 0);
}

TEST_F(Skip, TheTwoHundredFiftySeventhDropsTheOldest) {
  auto store = next_meeting::skipped_meetings_store();
  ASSERT_TRUE(store);
  nlohmann::json array = nlohmann::json::array();
  for (int i = 0; i < 256; ++i) array.push_back({{"id", "s" + std::to_string(i)}, {"start_ms", now + i}, {"end_ms", now + 1'000'000}});
  (*store)->set("skipped", array);
  next_meeting::replace_next_meetings({meeting("new", now + 10, now + 20)});
  ASSERT_TRUE(skip_next_meeting(state));
  auto got = stored();
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got.front()["id"], "s1");
  EXPECT_EQ(got.back()["id"], "new");
}

TEST_F(Skip, EntriesOfEndedMeetingsArePrunedAtTheNextSkip) {
  auto store = next_meeting::skipped_meetings_store();
  ASSERT_TRUE(store);
  (*store)->set("skipped", nlohmann::json::array({
                               {{"id", "ended"}, {"start_ms", now - 20}, {"end_ms", now}},
                               {{"id", "later"}, {"start_ms", now + 50}, {"end_ms", now + 1}},
                               {{"id", "long-ago"}, {"start_ms", 5}, {"end_ms", 6}},
                           }));
  next_meeting::replace_next_meetings({meeting("new", now + 10, now + 20)});
  ASSERT_TRUE(skip_next_meeting(state));
  std::vector<std::string> order;
  for (const auto& e : stored()) order.push_back(e["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"later", "new"}));
}

TEST_F(Skip, AMalformedStoreReadsAsEmpty) {
  auto store = next_meeting::skipped_meetings_store();
  ASSERT_TRUE(store);
  (*store)->set("skipped", "not an array");
  EXPECT_TRUE(next_meeting::read_skipped_meetings(**store).empty());
  (*store)->set("skipped", nlohmann::json::array({{{"id", 3}}}));
  EXPECT_TRUE(next_meeting::read_skipped_meetings(**store).empty());
  next_meeting::replace_next_meetings({meeting("new", now + 10, now + 20)});
  ASSERT_TRUE(skip_next_meeting(state));
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(Skip, AFailedWriteKeepsTheCacheAndReportsTheError) {
  fs::create_directories(store_file());  // a folder where the file should be
  next_meeting::replace_next_meetings({meeting("a", now + 10, now + 20)});
  auto skipped = skip_next_meeting(state);
  EXPECT_FALSE(skipped);
  auto next = next_meeting::current_next_meeting();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, "a");
}

// ---- actions ----

struct Fakes {
  std::vector<std::string> calls;
  bool loaded = false;
  bool updates = true;
  bool show_next = true;
  std::expected<std::optional<TrayActions::Dictation>, std::string> last = std::optional<TrayActions::Dictation>{};
  std::expected<void, std::string> copy_result;
  std::expected<void, std::string> skip_result;

  TrayActions actions() {
    TrayActions a;
    a.show_main_window = [this] { calls.push_back("show_main_window"); };
    a.emit_to_main = [this](std::string_view e) { calls.push_back("main:" + std::string(e)); };
    a.broadcast = [this](std::string_view e) { calls.push_back("all:" + std::string(e)); };
    a.set_dictation_language = [this](const std::string& c) { calls.push_back("language:" + c); };
    a.quit = [this] { calls.push_back("quit"); };
    a.cancel_current_operation = [this] { calls.push_back("cancel"); };
    a.open_link = [this](const std::string& u) -> std::expected<void, std::string> {
      calls.push_back("open:" + u);
      return {};
    };
    a.model_loaded = [this] { return loaded; };
    a.unload_model = [this] { calls.push_back("unload"); };
    a.last_dictation = [this] { return last; };
    a.copy_text = [this](const std::string& t) {
      calls.push_back("copy:" + t);
      return copy_result;
    };
    a.show_last_transcript = [this](const TrayActions::Dictation& d) { calls.push_back("show_transcript:" + d.text); };
    a.show_last_dictation = [this] { calls.push_back("show_last_dictation"); };
    a.set_tray_next_meeting = [this](bool on) { calls.push_back(on ? "next_meeting:on" : "next_meeting:off"); };
    a.skip_next_meeting = [this] {
      calls.push_back("skip");
      return skip_result;
    };
    a.update_checks_enabled = [this] { return updates; };
    a.tray_next_meeting = [this] { return show_next; };
    return a;
  }
};

TEST_F(Tray, EveryMenuIdRunsItsAction) {
  struct Case {
    std::string id;
    std::vector<std::string> calls;
  } cases[] = {
      {"settings", {"show_main_window"}},
      {"dictation_language_more", {"show_main_window", "main:open-dictation-language-settings"}},
      {"dictation_language_zh-Hant", {"language:zh-Hant"}},
      {"dictation_language_auto", {"language:auto"}},
      {"quit", {"quit"}},
      {"cancel", {"cancel"}},
      {"meeting_skip", {"skip"}},
      {"unload_model", {}},
      {"check_updates", {"show_main_window", "all:check-for-updates"}},
      {"record_meeting", {"main:tray-record-meeting"}},
      {"meeting_display", {"next_meeting:off"}},
      {"show_last_transcript", {"show_last_dictation"}},
      {"copy_last_transcript", {}},
      {"version", {}},
      {"meeting_next", {}},
      {"dictation_language_current", {}},
  };
  for (const auto& c : cases) {
    Fakes f;
    auto a = f.actions();
    on_menu_event(a, c.id);
    EXPECT_EQ(f.calls, c.calls) << c.id;
  }
}

TEST_F(Tray, ActionsThatDependOnState) {
  logging::LogCapture log;
  Fakes f;
  f.loaded = true;
  f.updates = false;
  f.show_next = false;
  auto a = f.actions();
  on_menu_event(a, "unload_model");
  on_menu_event(a, "check_updates");
  on_menu_event(a, "meeting_display");
  EXPECT_EQ(f.calls, (std::vector<std::string>{"unload", "next_meeting:on"}));
  EXPECT_TRUE(log.contains("Model unloaded via tray."));

  Fakes none;
  auto b = none.actions();
  on_menu_event(b, "unload_model");
  EXPECT_TRUE(none.calls.empty());
  EXPECT_TRUE(log.contains("No model is currently loaded."));

  none.skip_result = std::unexpected(std::string("disk full"));
  b = none.actions();
  on_menu_event(b, "meeting_skip");
  EXPECT_TRUE(log.contains("Could not skip tray meeting: disk full"));
}

TEST_F(Tray, UnknownLanguageWarns) {
  logging::LogCapture log;
  Fakes f;
  auto a = f.actions();
  on_menu_event(a, "dictation_language_sv");
  EXPECT_TRUE(f.calls.empty());
  EXPECT_TRUE(log.contains("Ignored unknown tray dictation language: sv"));
}

TEST_F(Tray, JoinOpensOnlyWebLinks) {
  struct Case {
    std::optional<std::string> link;
    bool opened;
    std::string log;
  } cases[] = {
      {"https://meet.example/abc", true, ""},
      {"HTTP://meet.example/abc", true, ""},
      {"file:///etc/passwd", false, "Tray join: failed to open call link: "},
      {"javascript:alert(1)", false, "Tray join: failed to open call link: "},
      {"-https://x", false, "Tray join: failed to open call link: "},
      {std::nullopt, false, "Tray join: no call link for the next meeting."},
  };
  for (const auto& c : cases) {
    logging::LogCapture log;
    // More than a day away and with the title switched off: joining still works.
    next_meeting::replace_next_meetings({meeting("m", now + 2 * 86'400'000, now + 3 * 86'400'000, c.link)});
    Fakes f;
    auto a = f.actions();
    on_menu_event(a, "meeting_join");
    if (c.opened) {
      EXPECT_EQ(f.calls, std::vector<std::string>{"open:" + *c.link});
    } else {
      EXPECT_TRUE(f.calls.empty()) << c.link.value_or("(none)");
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << c.link.value_or("(none)");
    }
  }
  next_meeting::replace_next_meetings({});
  logging::LogCapture log;
  Fakes f;
  auto a = f.actions();
  on_menu_event(a, "meeting_join");
  EXPECT_TRUE(log.contains("Tray join: no call link for the next meeting."));
}

TEST_F(Tray, CopyLastTranscriptCases) {
  logging::LogCapture log;
  Fakes f;
  f.last = std::optional<TrayActions::Dictation>(TrayActions::Dictation{"hello there", std::nullopt});
  auto a = f.actions();
  on_menu_event(a, "copy_last_transcript");
  EXPECT_EQ(f.calls, std::vector<std::string>{"copy:hello there"});
  EXPECT_TRUE(log.contains("Copied last transcript to clipboard via tray."));

  Fakes failing;
  failing.last = f.last;
  failing.copy_result = std::unexpected(std::string("no clipboard"));
  a = failing.actions();
  on_menu_event(a, "copy_last_transcript");
  EXPECT_EQ(failing.calls, (std::vector<std::string>{"copy:hello there", "show_transcript:hello there"}));
  EXPECT_TRUE(log.contains("Failed to copy last transcript to clipboard: no clipboard"));

  Fakes empty;
  a = empty.actions();
  on_menu_event(a, "copy_last_transcript");
  EXPECT_TRUE(empty.calls.empty());
  EXPECT_TRUE(log.contains("No transcription history entries available for tray copy."));

  Fakes broken;
  broken.last = std::unexpected(std::string("database is locked"));
  a = broken.actions();
  on_menu_event(a, "copy_last_transcript");
  EXPECT_TRUE(broken.calls.empty());
  EXPECT_TRUE(log.contains("Failed to fetch last transcription entry: database is locked"));
}

TEST_F(Tray, SwitchingTheNextMeetingOffSavesRebuildsAndAnnounces) {
  next_meeting::replace_next_meetings({meeting("a", now + 60'000, now + 120'000)});
  refresh_tray_title(state);
  ASSERT_EQ(recorder->title(), " Meeting a \u2022 in 1m");
  testing::RecordingEmitter emitter;
  set_tray_next_meeting(state, &emitter, false);
  EXPECT_FALSE(settings::get_settings().tray_next_meeting);
  EXPECT_EQ(recorder->title(), "");
  EXPECT_EQ(find(recorder->menu(), "meeting_next"), nullptr);
  EXPECT_FALSE(find(recorder->menu(), "meeting_display")->checked);
  ASSERT_EQ(emitter.events().size(), 1u);
  EXPECT_EQ(emitter.events()[0].window, "*");
  EXPECT_EQ(emitter.events()[0].event, "tray-next-meeting-changed");
  EXPECT_TRUE(emitter.events()[0].payload.is_null());
}

}  // namespace
}  // namespace orvalo::tray
