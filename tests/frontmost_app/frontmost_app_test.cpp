// The frontmost-application and focused-field readers on a scripted desktop: names and titles,
// the once-per-pid focus retry, the string rule, the text around the caret and the selection.
#include "frontmost_app/frontmost_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "frontmost_app/app_icon.h"
#include "logging/log.h"
#include "platform/desktop_focus_fake.h"
#include "text_field_context/text_field_context.h"

namespace orvalo::frontmost_app {
namespace {

using platform::ActiveWindow;
using platform::FakeElement;
using platform::TextRange;

// Returns at once and counts the sleeps and their total length.
class CountingSleeper final : public core::Sleeper {
 public:
  bool sleep_for(std::chrono::nanoseconds d) override {
    ++sleeps;
    total += d;
    return true;
  }
  void interrupt() override {}
  void reset() override {}
  std::atomic<int> sleeps{0};
  std::chrono::nanoseconds total{0};
};

class FrontmostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_shared<platform::FakeDesktopFocus>();
    set_desktop(fake, &sleeper);
    reset_wake_pids_for_tests();
  }
  void TearDown() override { set_desktop(nullptr); }

  std::shared_ptr<platform::FakeDesktopFocus> fake;
  CountingSleeper sleeper;
  logging::LogCapture log;
};

TEST_F(FrontmostTest, NameComesFromWmClassElseTheExecutable) {
  struct Case {
    const char* what;
    ActiveWindow window;
    std::optional<std::string> exe;
    std::optional<FrontmostApp> expected;
  };
  const Case cases[] = {
      {"class and title", {.id = 1, .pid = 42, .wm_class = "Gedit", .wm_instance = "gedit", .title = "notes.txt"},
       "gedit-bin", FrontmostApp{"Gedit", std::nullopt, "notes.txt", 42}},
      {"no class: executable", {.id = 1, .pid = 42, .title = "x"}, "kitty", FrontmostApp{"kitty", std::nullopt, "x", 42}},
      {"no name at all", {.id = 1, .pid = 42, .title = "x"}, std::nullopt, std::nullopt},
      {"pid 0: no title", {.id = 1, .pid = 0, .wm_class = "Xterm", .title = "shell"}, std::nullopt,
       FrontmostApp{"Xterm", std::nullopt, std::nullopt, 0}},
      {"class cut at NUL", {.id = 1, .pid = 7, .wm_class = std::string("Fire\0fox", 8)}, std::nullopt,
       FrontmostApp{"Fire", std::nullopt, std::nullopt, 7}},
  };
  for (const auto& c : cases) {
    fake = std::make_shared<platform::FakeDesktopFocus>();
    set_desktop(fake, &sleeper);
    fake->set_active_window(c.window);
    if (c.exe) fake->set_executable(c.window.pid, *c.exe);
    EXPECT_EQ(detect_frontmost_app(), c.expected) << c.what;
  }
}

TEST_F(FrontmostTest, NoFrontmostWindowGivesNone) {
  EXPECT_EQ(detect_frontmost_app(), std::nullopt);
  EXPECT_TRUE(log.contains("frontmost_app: no frontmost application"));
}

TEST_F(FrontmostTest, TitleIsLoggedOnlyAsItsLength) {
  fake->set_active_window(ActiveWindow{.id = 1, .pid = 5, .wm_class = "Mail", .title = "Secret plans"});
  ASSERT_TRUE(detect_frontmost_app());
  EXPECT_TRUE(log.contains("frontmost_app: detected app=Mail, bundle=None, window=Some(<12 chars>)"));
  EXPECT_FALSE(log.contains("Secret plans"));
}

TEST_F(FrontmostTest, OwnWindowIsRecognisedByPid) {
  EXPECT_TRUE(is_own_app(FrontmostApp{"Orvalo", std::nullopt, std::nullopt, static_cast<std::int32_t>(::getpid())}));
  EXPECT_FALSE(is_own_app(FrontmostApp{"Orvalo", std::nullopt, std::nullopt, static_cast<std::int32_t>(::getpid()) + 1}));
  EXPECT_FALSE(is_own_app(FrontmostApp{"Orvalo", std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(own_bundle_id(), "com.tesk.orvalo");
}

TEST_F(FrontmostTest, StringRuleCutsAtNulAndReplacesBadBytes) {
  EXPECT_EQ(cfstring_to_string(std::nullopt), std::nullopt);
  EXPECT_EQ(cfstring_to_string(std::string("abc\0def", 7)), "abc");
  EXPECT_EQ(cfstring_to_string(std::string("a\xff" "b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(cfstring_to_string(std::string("")), "");
  FakeElement spec{.attributes = {{"AXTitle", std::string("Hi\0there", 8)}}};
  fake->set_focus(spec);
  auto element = focused_ui_element();
  ASSERT_TRUE(element);
  EXPECT_EQ(ax_string_attribute(*element, platform::kAttrTitle), "Hi");
  EXPECT_EQ(ax_string_attribute(*element, platform::kAttrValue), std::nullopt);
}

TEST_F(FrontmostTest, FocusIsRetriedThreeTimesOncePerPid) {
  fake->set_active_window(ActiveWindow{.id = 9, .pid = 77, .wm_class = "Electron"});
  fake->script_app_focus(77, {std::nullopt, std::nullopt, std::nullopt, FakeElement{}});

  EXPECT_EQ(focused_ui_element(), nullptr);
  EXPECT_EQ(fake->app_focus_lookups(77), 3);
  EXPECT_EQ(sleeper.sleeps.load(), 3);
  EXPECT_EQ(sleeper.total, std::chrono::milliseconds(300));

  // Every later miss for the same pid returns at once.
  EXPECT_EQ(focused_ui_element(), nullptr);
  EXPECT_EQ(fake->app_focus_lookups(77), 3);
  EXPECT_EQ(sleeper.sleeps.load(), 3);
  EXPECT_TRUE(log.contains("text_field_context: no focused element and wake already attempted for pid 77 — skipping"));

  // A new process (new pid) gets its own retries.
  fake->set_active_window(ActiveWindow{.id = 10, .pid = 78, .wm_class = "Electron"});
  fake->script_app_focus(78, {std::nullopt, FakeElement{.pid = 78}});
  auto element = focused_ui_element();
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->pid(), 78);
  EXPECT_EQ(fake->app_focus_lookups(78), 2);
  EXPECT_TRUE(log.contains("text_field_context: focused element resolved after Electron wake (attempt 2)"));
}

TEST_F(FrontmostTest, FocusWithoutFrontmostAppIsNotRetried) {
  EXPECT_EQ(focused_ui_element(), nullptr);
  EXPECT_EQ(sleeper.sleeps.load(), 0);
}

TEST_F(FrontmostTest, FocusedElementGetsTheMessagingTimeout) {
  fake->set_focus(FakeElement{});
  ASSERT_NE(focused_ui_element(), nullptr);
  ASSERT_FALSE(fake->timeouts_set().empty());
  EXPECT_EQ(fake->timeouts_set().front(), 400);
}

TEST_F(FrontmostTest, SelectedTextIsTrimmedAndBlankIsNone) {
  struct Case {
    std::optional<std::string> selected;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"  two words \n", "two words"},
      {" \n\t\u3000", std::nullopt},  // only white space, an ideographic space included
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeElement spec;
    if (c.selected) spec.attributes["AXSelectedText"] = *c.selected;
    fake->set_focus(spec);
    EXPECT_EQ(selected_text_via_ax(), c.expected) << c.selected.value_or("(none)");
  }
}

TEST_F(FrontmostTest, TextAroundTheCaret) {
  struct Case {
    const char* what;
    FakeElement element;
    std::optional<text_field_context::TextFieldContext> expected;
  };
  const std::string emoji = "Hi \xF0\x9F\x98\x80 there";  // "Hi 😀 there"; the emoji is 2 UTF-16 units
  const Case cases[] = {
      {"caret mid-text", {.attributes = {{"AXValue", "Hello world"}}, .range = TextRange{5, 0}},
       text_field_context::TextFieldContext{"Hello", " world", ""}},
      {"caret at the start", {.attributes = {{"AXValue", "Hello world"}}, .range = TextRange{0, 0}},
       text_field_context::TextFieldContext{"", "Hello world", ""}},
      {"caret after an emoji", {.attributes = {{"AXValue", emoji}}, .range = TextRange{5, 0}},
       text_field_context::TextFieldContext{"Hi \xF0\x9F\x98\x80", " there", ""}},
      {"caret inside the emoji's pair splits after it", {.attributes = {{"AXValue", emoji}}, .range = TextRange{4, 0}},
       text_field_context::TextFieldContext{"Hi \xF0\x9F\x98\x80", " there", ""}},
      {"selection mid-text",
       {.attributes = {{"AXValue", "Hello brave world"}, {"AXSelectedText", "brave"}}, .range = TextRange{6, 5}},
       text_field_context::TextFieldContext{"Hello ", "brave world", "brave"}},
      {"location past the end", {.attributes = {{"AXValue", "abc"}}, .range = TextRange{99, 0}},
       text_field_context::TextFieldContext{"abc", "", ""}},
      {"placeholder shown", {.attributes = {{"AXValue", "Search"}, {"AXPlaceholderValue", "Search"}}},
       text_field_context::TextFieldContext{"", "", ""}},
      {"empty value", {.attributes = {{"AXValue", ""}}, .range = TextRange{0, 0}}, std::nullopt},
      {"no value", {.range = TextRange{0, 0}}, std::nullopt},
      {"no readable range", {.attributes = {{"AXValue", "text"}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    fake->set_focus(c.element);
    EXPECT_EQ(text_field_context::read_text_field_context(), c.expected) << c.what;
  }
}

TEST_F(FrontmostTest, AFieldWhoseTextCannotBeReadIsReadAgain) {
  // The focus lands on an element without text for a moment (or its application does not answer
  // in time): the next look finds the field and its text.
  const FakeElement unreadable{.range = TextRange{0, 0}};
  const FakeElement field{.attributes = {{"AXValue", "Dear team,"}}, .range = TextRange{10, 0}};
  fake->script_focus({unreadable, unreadable});
  fake->set_focus(field);
  EXPECT_EQ(text_field_context::read_text_field_context(), (text_field_context::TextFieldContext{"Dear team,", "", ""}));
  EXPECT_EQ(fake->focus_lookups(), 3);
  EXPECT_EQ(sleeper.sleeps.load(), 2);

  // An element that never has text gives none after four looks; an empty field is not read again.
  fake->set_focus(unreadable);
  EXPECT_EQ(text_field_context::read_text_field_context(), std::nullopt);
  EXPECT_EQ(fake->focus_lookups(), 7);
  fake->set_focus(FakeElement{.attributes = {{"AXValue", ""}}, .range = TextRange{0, 0}});
  EXPECT_EQ(text_field_context::read_text_field_context(), std::nullopt);
  EXPECT_EQ(fake->focus_lookups(), 8);
}

TEST(TextFieldOffsets, Utf16LocationToByteOffset) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(text_field_context::byte_offset_of_utf16(s, 0), 0u);
  EXPECT_EQ(text_field_context::byte_offset_of_utf16(s, 1), 1u);
  EXPECT_EQ(text_field_context::byte_offset_of_utf16(s, 2), 3u);
  EXPECT_EQ(text_field_context::byte_offset_of_utf16(s, 3), 6u);
  EXPECT_EQ(text_field_context::byte_offset_of_utf16(s, 5), 10u);
  EXPECT_EQ(text_field_context::byte_offset_of_utf16(s, 6), 11u);
  EXPECT_EQ(text_field_context::byte_offset_of_utf16(s, -1), 0u);
}

TEST_F(FrontmostTest, AppIconRowForOwnBundleHasNoIcon) {
  const auto self = static_cast<std::int32_t>(::getpid());
  fake->add_window(ActiveWindow{.id = 3, .pid = self, .wm_class = "Orvalo"});
  fake->set_icon(3, platform::IconPixels{2, 2, {0xff0000ffu, 0xff0000ffu, 0xff0000ffu, 0xff0000ffu}});
  fake->add_window(ActiveWindow{.id = 4, .pid = 500, .wm_class = "Other"});
  fake->set_icon(4, platform::IconPixels{1, 1, {0xff00ff00u}});

  struct Row {
    std::string bundle;
    std::optional<std::string> name, icon;
  };
  std::vector<Row> rows;
  AppIconUpsert upsert = [&](const std::string& b, const std::optional<std::string>& n,
                             const std::optional<std::string>& i) -> std::expected<void, std::string> {
    rows.push_back({b, n, i});
    return {};
  };
  extract_and_store_app_icon(self, own_bundle_id(), "Orvalo", upsert);
  extract_and_store_app_icon(500, "other.app", "Other", upsert);
  extract_and_store_app_icon(0, "zero.app", std::nullopt, upsert);
  extract_and_store_app_icon(9999, "gone.app", "Gone", upsert);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "Orvalo");
  EXPECT_EQ(rows[0].icon, std::nullopt);
  EXPECT_TRUE(log.contains("icon_extract: skipping self-bundle"));
  ASSERT_TRUE(rows[1].icon);
  EXPECT_TRUE(rows[1].icon->starts_with("data:image/png;base64,"));
  EXPECT_EQ(rows[2].icon, std::nullopt);
  EXPECT_EQ(rows[3].icon, std::nullopt);
  EXPECT_TRUE(log.contains("icon_extract: pid 9999 no longer resolves (app quit)"));

  extract_and_store_app_icon(500, "other.app", "Other",
                             [](const std::string&, const std::optional<std::string>&, const std::optional<std::string>&)
                                 -> std::expected<void, std::string> { return std::unexpected(std::string("disk full")); });
  EXPECT_TRUE(log.contains("Failed to upsert app icon for other.app: disk full"));
}

struct RecordingEmitter final : shell::Emitter {
  std::vector<std::pair<std::string, nlohmann::json>> events;
  void emit(std::string_view e, const nlohmann::json& p) override { events.emplace_back(std::string(e), p); }
  void emit_to(std::string_view, std::string_view e, const nlohmann::json& p) override {
    events.emplace_back(std::string(e), p);
  }
};

TEST_F(FrontmostTest, OverlayTargetPrefersTheFocusedElementsProcess) {
  fake->set_active_window(ActiveWindow{.id = 1, .pid = 10, .wm_class = "Frontmost"});
  fake->add_window(ActiveWindow{.id = 2, .pid = 20, .wm_class = "Focused"});
  fake->set_focus(FakeElement{.pid = 20});
  RecordingEmitter emitter;
  emit_overlay_target_app(emitter, true);
  ASSERT_EQ(emitter.events.size(), 2u);  // once to everyone, once more through the overlay window
  EXPECT_EQ(emitter.events[0].first, "overlay-app-context");
  EXPECT_EQ(emitter.events[0].second["appName"], "Focused");
  EXPECT_TRUE(emitter.events[0].second["bundleId"].is_null());
  EXPECT_TRUE(emitter.events[0].second["systemIconDataUrl"].is_null());
  EXPECT_EQ(emitter.events[1].second, emitter.events[0].second);

  fake->set_focus(std::nullopt);
  RecordingEmitter second;
  emit_overlay_target_app(second, false);
  ASSERT_EQ(second.events.size(), 1u);
  EXPECT_EQ(second.events[0].second["appName"], "Frontmost");
}

}  // namespace
}  // namespace orvalo::frontmost_app
