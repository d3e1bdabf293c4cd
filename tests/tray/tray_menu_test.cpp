// The tray menu as a plain item tree: labels per language, order in the idle and busy states, the
// language submenu, the next-meeting block, selection, status and countdown texts.
#include <gtest/gtest.h>

#include "shell/headless_backend.h"
#include "shell/state.h"
#include "support/temp_env.h"
#include "settings/settings_store.h"
#include "tray/tray.h"

namespace orvalo::tray {
namespace {

using shell::TrayMenuItem;
using next_meeting::UpcomingMeeting;

std::vector<std::string> ids(const std::vector<TrayMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.kind == TrayMenuItem::Kind::Separator ? "-" : i.kind == TrayMenuItem::Kind::Submenu ? "[language]" : i.id);
  return out;
}
const TrayMenuItem* find(const std::vector<TrayMenuItem>& items, std::string_view id) {
  for (const auto& i : items) {
    if (i.id == id) return &i;
    if (auto inner = find(i.children, id)) return inner;
  }
  return nullptr;
}
const TrayMenuItem& submenu(const std::vector<TrayMenuItem>& items) {
  for (const auto& i : items)
    if (i.kind == TrayMenuItem::Kind::Submenu) return i;
  throw std::runtime_error("no submenu");
}

MenuInputs inputs() {
  MenuInputs in;
  in.labels = english_tray_labels();
  in.version = "Orvalo v1.2.3";
  return in;
}

UpcomingMeeting meeting(std::string id, std::int64_t start, std::int64_t end, bool all_day = false) {
  UpcomingMeeting m;
  m.id = id;
  m.title = "Meeting " + id;
  m.start_ms = start;
  m.end_ms = end;
  m.all_day = all_day;
  return m;
}

TEST(TrayLabels, LanguageCodesFallBackToTheirBaseAndThenEnglish) {
  struct Case {
    std::optional<std::string> language;
    std::string quit;
  } cases[] = {
      {"pt-BR", "Sair"},       {"pt_BR", "Sair"},   {"fr_CA", "Quitter"}, {"zh-TW", "結束"},
      {"zh-Hant-TW", "退出"},  {"sv", "Quit"},      {"", "Quit"},         {std::nullopt, "Quit"},
      {"de", "Beenden"},       {"ar", "إنهاء"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_labels(c.language).quit, c.quit) << c.language.value_or("(none)");
}

TEST(TrayLabels, SeventeenLanguagesTranslateSevenTextsOnly) {
  const auto& table = build_tray_label_table();
  EXPECT_EQ(table.size(), 17u);
  const auto en = english_tray_labels();
  for (const auto& [code, l] : table) {
    EXPECT_EQ(l.join_meeting, en.join_meeting) << code;
    EXPECT_EQ(l.next_meeting_soon, "in {{t}}") << code;
    EXPECT_EQ(l.dictation_language, "Spoken language") << code;
  }
  EXPECT_EQ(table.at("ar").check_updates, "...التحقق من وجود تحديثات");
  EXPECT_EQ(table.at("fr").unload_model, "Décharger le modèle");
}

TEST(TrayMenu, IdleOrderWithoutNextMeeting) {
  auto in = inputs();
  const auto menu = build_tray_menu(in);
  EXPECT_EQ(ids(menu), (std::vector<std::string>{"version", "-", "record_meeting", "copy_last_transcript", "unload_model",
                                                 "show_last_transcript", "-", "meeting_display", "[language]",
                                                 "settings", "check_updates", "-", "quit"}));
  EXPECT_EQ(menu[0].text, "Orvalo v1.2.3");
  EXPECT_FALSE(menu[0].enabled);
  EXPECT_EQ(find(menu, "settings")->accelerator, "Cmd+,");
  EXPECT_EQ(find(menu, "quit")->accelerator, "Cmd+Q");
  EXPECT_EQ(find(menu, "settings")->text, "Settings...");
}

TEST(TrayMenu, BusyOrderShowsCancelAndDropsUnload) {
  for (auto state : {TrayState::Recording, TrayState::Processing}) {
    auto in = inputs();
    in.state = state;
    in.next = {NextMeetingKind::Soon, 540'000, "Standup"};
    in.next_has_link = true;
    const auto menu = build_tray_menu(in);
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"version", "-", "meeting_next", "meeting_join", "meeting_skip", "-",
                                                   "cancel", "-", "record_meeting", "copy_last_transcript",
                                                   "show_last_transcript", "-", "meeting_display", "[language]",
                                                   "settings", "check_updates", "-", "quit"}));
    EXPECT_EQ(find(menu, "unload_model"), nullptr);
  }
}

TEST(TrayMenu, EnabledAndTickedStatesFollowTheirInputs) {
  auto in = inputs();
  EXPECT_FALSE(find(build_tray_menu(in), "unload_model")->enabled);
  in.model_loaded = true;
  EXPECT_TRUE(find(build_tray_menu(in), "unload_model")->enabled);
  in.meeting_recording = true;
  EXPECT_FALSE(find(build_tray_menu(in), "record_meeting")->enabled);
  in.update_checks_enabled = false;
  EXPECT_FALSE(find(build_tray_menu(in), "check_updates")->enabled);

  in.meetings_enabled = false;
  in.tray_next_meeting = true;
  auto display = *find(build_tray_menu(in), "meeting_display");
  EXPECT_EQ(display.kind, TrayMenuItem::Kind::Check);
  EXPECT_FALSE(display.enabled);
  in.meetings_enabled = true;
  in.tray_next_meeting = false;
  display = *find(build_tray_menu(in), "meeting_display");
  EXPECT_TRUE(display.enabled);
  EXPECT_FALSE(display.checked);
}

TEST(TrayMenu, LanguageSubmenuForAutoEnglishAndAnUnlistedCode) {
  struct Case {
    std::string selected;
    std::string title;
    std::string ticked;  // empty: none
  } cases[] = {
      {"auto", "Spoken language: Auto Detect", "dictation_language_auto"},
      {"en", "Spoken language: English", "dictation_language_en"},
      {"zh-Hans", "Spoken language: Chinese (Simplified)", "dictation_language_zh-Hans"},
      {"sv", "Spoken language: sv", ""},
      {"", "Spoken language: ", ""},
  };
  for (const auto& c : cases) {
    auto in = inputs();
    in.selected_language = c.selected;
    const auto sub = submenu(build_tray_menu(in));
    EXPECT_EQ(sub.text, c.title);
    EXPECT_TRUE(sub.id.empty());
    int ticked = 0;
    for (const auto& child : sub.children) {
      if (!child.checked) continue;
      ++ticked;
      EXPECT_EQ(child.id, c.ticked);
    }
    EXPECT_EQ(ticked, c.ticked.empty() ? 0 : 1) << c.selected;
    const auto* current = find(sub.children, "dictation_language_current");
    if (c.ticked.empty()) {
      ASSERT_NE(current, nullptr) << c.selected;
      EXPECT_EQ(current->text, c.selected);
      EXPECT_FALSE(current->enabled);
      EXPECT_EQ(sub.children.size(), 15u);
    } else {
      EXPECT_EQ(current, nullptr);
      EXPECT_EQ(sub.children.size(), 14u);
    }
    EXPECT_EQ(sub.children[0].text, "Auto Detect");
    EXPECT_EQ(sub.children.back().id, "dictation_language_more");
    EXPECT_EQ(sub.children.back().text, "More languages...");
  }
}

TEST(TrayMenu, RunningMeetingLineIsTrimmedAndShowsTimeLeft) {
  auto in = inputs();
  in.next = {NextMeetingKind::InProgress, 25 * 60'000, "  Standup  "};
  const auto menu = build_tray_menu(in);
  EXPECT_EQ(find(menu, "meeting_next")->text, "Standup \u2022 in progress \u00b7 25m left");
  EXPECT_FALSE(find(menu, "meeting_next")->enabled);
  EXPECT_EQ(find(menu, "meeting_join"), nullptr);
  EXPECT_EQ(find(menu, "meeting_skip")->text, "Skip this event");
}

TEST(NextMeeting, SelectionSkipsAllDayAndEndedAndKeepsListOrderOnTies) {
  const std::int64_t now = 1'000'000;
  struct Case {
    std::vector<UpcomingMeeting> meetings;
    std::optional<std::string> expected;
  } cases[] = {
      {{}, std::nullopt},
      {{meeting("allday", now + 10, now + 100, true)}, std::nullopt},
      {{meeting("ended", now - 100, now), meeting("later", now + 50, now + 60)}, "later"},
      {{meeting("b", now + 10, now + 20), meeting("a", now + 10, now + 30)}, "b"},
      {{meeting("late", now + 99, now + 200), meeting("running", now - 5, now + 5)}, "running"},
  };
  for (const auto& c : cases) {
    auto got = next_meeting::select_next_meeting(c.meetings, now);
    EXPECT_EQ(got ? std::optional<std::string>(got->id) : std::nullopt, c.expected);
  }
}

TEST(NextMeeting, StatusAtTheTenMinuteAndDayBoundaries) {
  const std::int64_t now = 5'000'000'000;
  struct Case {
    std::int64_t delta;
    NextMeetingKind kind;
    std::string label;
  } cases[] = {
      {600'000, NextMeetingKind::Soon, "in 10m"},
      {600'001, NextMeetingKind::Later, "in 10m"},
      {86'400'000, NextMeetingKind::Later, "in 24h 0m"},
      {86'400'001, NextMeetingKind::None, ""},
      {0, NextMeetingKind::InProgress, "in progress"},
  };
  const auto en = english_tray_labels();
  for (const auto& c : cases) {
    auto m = meeting("x", now + c.delta, now + c.delta + 3'600'000);
    auto status = next_meeting_status(true, true, m, now);
    EXPECT_EQ(status.kind, c.kind) << c.delta;
    EXPECT_EQ(next_meeting_time_label(status.kind, status.millis, en), c.label) << c.delta;
  }
  auto m = meeting("x", now + 1000, now + 2000);
  EXPECT_EQ(next_meeting_status(false, true, m, now).kind, NextMeetingKind::None);
  EXPECT_EQ(next_meeting_status(true, false, m, now).kind, NextMeetingKind::None);
  EXPECT_EQ(next_meeting_status(true, true, std::nullopt, now).kind, NextMeetingKind::None);
}

TEST(NextMeeting, CountdownTexts) {
  const auto en = english_tray_labels();
  struct Case {
    std::int64_t ms;
    std::string text;
  } cases[] = {{59'999, "59s"}, {60'000, "1m"}, {3'599'999, "59m"}, {3'600'000, "1h 0m"},
               {5'400'000, "1h 30m"}, {-5, "0s"}};
  for (const auto& c : cases) EXPECT_EQ(format_countdown(c.ms, en), c.text) << c.ms;
  auto empty = en;
  empty.duration_minutes.clear();
  EXPECT_EQ(format_countdown(120'000, empty), "2m");
}

TEST(NextMeeting, TitleCutsNamesLongerThanTwentyTwoCharacters) {
  const auto en = english_tray_labels();
  const std::string twenty_two = "abcdefghijklmnopqrstuv";
  EXPECT_EQ(tray_title({NextMeetingKind::Soon, 540'000, twenty_two}, en), " " + twenty_two + " \u2022 in 9m");
  EXPECT_EQ(tray_title({NextMeetingKind::Soon, 540'000, twenty_two + "w"}, en),
            " abcdefghijklmnopqrstu\u2026 \u2022 in 9m");
  // Characters, not bytes.
  EXPECT_EQ(tray_title({NextMeetingKind::Later, 5'400'000, "Überprüfung der Planung"}, en),
            " Überprüfung der Planu\u2026 \u2022 in 1h 30m");
  EXPECT_EQ(tray_title({NextMeetingKind::InProgress, 60'000, "Standup"}, en), " Standup \u2022 in progress");
  EXPECT_EQ(tray_title({}, en), "");
}

}  // namespace
}  // namespace orvalo::tray
