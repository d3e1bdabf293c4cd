// The frontmost application and its focused field on a real desktop: Xvfb, openbox and the
// accessibility bus inside a private session bus, with the GTK 3 text-fields program focused.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

#include "frontmost_app/app_icon.h"
#include "frontmost_app/frontmost_app.h"
#include "settings_secrets/crypto.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "text_field_context/text_field_context.h"

namespace orvalo::frontmost_app {
namespace {

using text_field_context::TextFieldContext;

#define ORVALO_IN_DESKTOP(suite, name)                                                   \
  if (!::orvalo::testing::in_desktop_session()) {                                       \
    return ::orvalo::testing::run_in_desktop_session(#suite "." #name);                 \
  }                                                                                      \
  ::orvalo::testing::DesktopSession desktop_session;                                    \
  ASSERT_TRUE(desktop_session.start()) << desktop_session.error();                      \
  set_desktop(nullptr)

// Waits until the field's context reads `expected` (the AT-SPI state follows GTK's by a moment).
::testing::AssertionResult context_becomes(const std::optional<TextFieldContext>& expected) {
  std::optional<TextFieldContext> last;
  if (testing::eventually([&] { return (last = text_field_context::read_text_field_context()) == expected; },
                          std::chrono::seconds(10))) {
    return ::testing::AssertionSuccess();
  }
  auto show = [](const std::optional<TextFieldContext>& c) {
    return c ? "{'" + c->before_cursor + "', '" + c->after_cursor + "', '" + c->selected_text + "'}" : std::string("none");
  };
  return ::testing::AssertionFailure() << "expected " << show(expected) << ", last read " << show(last);
}

TEST(FrontmostDesktop, FocusedProgramIsFrontmostWithNamePidAndTitle) {
  ORVALO_IN_DESKTOP(FrontmostDesktop, FocusedProgramIsFrontmostWithNamePidAndTitle);
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();
  std::optional<FrontmostApp> front;
  ASSERT_TRUE(testing::eventually([&] { return (front = detect_frontmost_app()) && front->pid == app.pid(); }));
  EXPECT_EQ(front->name, testing::TextFieldsApp::kWmClass);
  EXPECT_EQ(front->window_title, testing::TextFieldsApp::kTitle);
  EXPECT_EQ(front->bundle_id, std::nullopt);
  EXPECT_FALSE(is_own_app(*front));
}

TEST(FrontmostDesktop, FieldContextAroundCaretAndSelection) {
  ORVALO_IN_DESKTOP(FrontmostDesktop, FieldContextAroundCaretAndSelection);
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();

  ASSERT_TRUE(app.command("set entry Hello world"));
  ASSERT_TRUE(app.command("caret entry 5"));
  EXPECT_TRUE(context_becomes(TextFieldContext{"Hello", " world", ""}));

  ASSERT_TRUE(app.command("caret entry 0"));
  EXPECT_TRUE(context_becomes(TextFieldContext{"", "Hello world", ""}));

  // "Hi 😀 there": the caret after the emoji is character 4, UTF-16 location 5.
  ASSERT_TRUE(app.command("set entry Hi \xF0\x9F\x98\x80 there"));
  ASSERT_TRUE(app.command("caret entry 4"));
  EXPECT_TRUE(context_becomes(TextFieldContext{"Hi \xF0\x9F\x98\x80", " there", ""}));
  // Two emoji before the caret: character 5, UTF-16 location 7.
  ASSERT_TRUE(app.command("set entry Hi \xF0\x9F\x98\x80\xF0\x9F\x8E\x89 there"));
  ASSERT_TRUE(app.command("caret entry 5"));
  EXPECT_TRUE(context_becomes(TextFieldContext{"Hi \xF0\x9F\x98\x80\xF0\x9F\x8E\x89", " there", ""}));

  ASSERT_TRUE(app.command("set entry Hello brave world"));
  ASSERT_TRUE(app.command("select entry 6 11"));
  EXPECT_TRUE(context_becomes(TextFieldContext{"Hello ", "brave world", "brave"}));
  EXPECT_EQ(selected_text_via_ax(), "brave");

  // A selection of only spaces gives no selected text.
  ASSERT_TRUE(app.command("set entry a    b"));
  ASSERT_TRUE(app.command("select entry 1 5"));
  EXPECT_TRUE(context_becomes(TextFieldContext{"a", "    b", "    "}));
  EXPECT_EQ(selected_text_via_ax(), std::nullopt);

  // The multi-line text view.
  ASSERT_TRUE(app.command("focus textview"));
  ASSERT_TRUE(app.command("set textview first line\\nsecond"));
  ASSERT_TRUE(app.command("caret textview 11"));
  EXPECT_TRUE(context_becomes(TextFieldContext{"first line\n", "second", ""}));
}

TEST(FrontmostDesktop, ShownPlaceholderGivesThreeEmptyStrings) {
  ORVALO_IN_DESKTOP(FrontmostDesktop, ShownPlaceholderGivesThreeEmptyStrings);
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.command("focus placeholder"));
  EXPECT_TRUE(context_becomes(TextFieldContext{"", "", ""}));
  // Typed text is read as it is.
  ASSERT_TRUE(app.command("set placeholder found it"));
  ASSERT_TRUE(app.command("caret placeholder 5"));
  EXPECT_TRUE(context_becomes(TextFieldContext{"found", " it", ""}));
  // An empty entry without a placeholder has no text: no context.
  ASSERT_TRUE(app.command("set entry "));
  ASSERT_TRUE(app.command("focus entry"));
  EXPECT_TRUE(context_becomes(std::nullopt));
}

TEST(FrontmostDesktop, IconIsA128PixelPng) {
  ORVALO_IN_DESKTOP(FrontmostDesktop, IconIsA128PixelPng);
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();
  // The program's window may be mapped a little after it reports ready: wait for its class.
  std::optional<RunningApplication> running;
  ASSERT_TRUE(testing::eventually([&] {
    running = running_application_for_pid(app.pid());
    return running && running->name == testing::TextFieldsApp::kWmClass;
  })) << (running ? running->name.value_or("<no name>") : std::string("no application"));
  auto url = app_icon_data_url(*running);
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix));
  auto png = settings_secrets::base64_decode(url->substr(prefix.size()));
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 24u);
  EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t((*png)[at]) << 24) | (std::uint32_t((*png)[at + 1]) << 16) |
           (std::uint32_t((*png)[at + 2]) << 8) | std::uint32_t((*png)[at + 3]);
  };
  EXPECT_EQ(be32(16), 128u);  // IHDR width
  EXPECT_EQ(be32(20), 128u);  // IHDR height
}

TEST(FrontmostDesktop, OwnWindowIsRecognised) {
  ORVALO_IN_DESKTOP(FrontmostDesktop, OwnWindowIsRecognised);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  auto atom = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  };
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const char wm_class[] = "orvalo\0Orvalo";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wm_class, wm_class);
  xcb_map_window(c, window);
  xcb_flush(c);
  // Ask the window manager to activate it, as a pager would.
  const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
  std::optional<FrontmostApp> front;
  EXPECT_TRUE(testing::eventually([&] {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = active;
    message.data.data32[0] = 2;  // from a pager
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    return (front = detect_frontmost_app()) && front->name == "Orvalo";
  }));
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, static_cast<std::int32_t>(::getpid()));
  EXPECT_TRUE(is_own_app(*front));
  xcb_disconnect(c);
}

}  // namespace
}  // namespace orvalo::frontmost_app
