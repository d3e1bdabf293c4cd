// Selection capture on a real desktop: Xvfb, openbox and the GTK 3 text-fields program with a
// selection in its entry; the copy chord goes through XTest, the clipboard is the process's X
// clipboard owner and is looked at from outside with xclip.
#include <gtest/gtest.h>

#include "core/program.h"
#include "shell/state.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "transforms/selection_capture.h"

namespace orvalo::transforms {
namespace {

#define ORVALO_IN_DESKTOP(suite, name)                                   \
  if (!::orvalo::testing::in_desktop_session()) {                       \
    return ::orvalo::testing::run_in_desktop_session(#suite "." #name); \
  }                                                                      \
  ::orvalo::testing::DesktopSession desktop_session;                    \
  ASSERT_TRUE(desktop_session.start()) << desktop_session.error();      \
  ClosePasteboard close_pasteboard;                                      \
  frontmost_app::set_desktop(nullptr)

struct ClosePasteboard {
  ~ClosePasteboard() { platform::close_shared_pasteboard(); }
};

std::string xclip_out(const std::string& target) {
  auto ran = core::run_program({"xclip", "-selection", "clipboard", "-t", target, "-o"});
  return ran && ran->exit_code == 0 ? ran->out : std::string("<no answer>");
}
// Another client takes the clipboard with `data` as `target` (xclip stays behind to serve it).
void xclip_in(const std::string& data, const std::string& target) {
  auto ran = core::run_program({"sh", "-c", "printf %s \"$1\" | xclip -selection clipboard -t \"$2\" -i >/dev/null 2>&1",
                                "sh", data, target});
  ASSERT_TRUE(ran && ran->exit_code == 0);
}

// The real desktop, except that the accessibility answer is left out so the copy runs.
struct Desktop {
  shell::StateMap state;
  core::RealSleeper sleeper;
  CaptureEnvironment env;
  Desktop() {
    env.shortcut_held = [] { return false; };
    env.frontmost = [] { return frontmost_app::detect_frontmost_app(); };
    env.selected_text_via_ax = [] { return std::optional<std::string>(); };
    env.pasteboard = [] { return platform::shared_pasteboard(); };
    env.synthesizer = [this] { return state.try_get<text_output::InputSynthState>(); };
    env.clock = &core::Clock::system();
    env.sleeper = &sleeper;
  }
};

bool wait_for_owner_of(const std::string& target, const std::string& data) {
  return testing::eventually([&] { return xclip_out(target) == data; }, std::chrono::seconds(10));
}

TEST(SelectionCaptureDesktop, TheCopyLandsTheCountMovesAndTheUsersTextIsBack) {
  ORVALO_IN_DESKTOP(SelectionCaptureDesktop, TheCopyLandsTheCountMovesAndTheUsersTextIsBack);
  testing::TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  ASSERT_TRUE(fields.command("set entry copy these words"));
  ASSERT_TRUE(fields.command("select entry 5 10"));
  Desktop desktop;
  ASSERT_TRUE(text_output::initialize_input_synthesis(desktop.state));
  xclip_in("the user's own text", "UTF8_STRING");
  ASSERT_TRUE(wait_for_owner_of("UTF8_STRING", "the user's own text"));

  auto board = platform::shared_pasteboard();
  ASSERT_TRUE(board) << board.error();
  const auto count_before = (*board)->change_count();
  auto got = capture_selection(desktop.env);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "these");
  EXPECT_EQ(got->method, "clipboard");
  // The toolkit's copy and our restore each set a new owner (the second notice may still be on its way).
  EXPECT_TRUE(testing::eventually([&] { return (*board)->change_count() >= count_before + 2; }, std::chrono::seconds(5)))
      << (*board)->change_count() << " after " << count_before;
  EXPECT_EQ(xclip_out("UTF8_STRING"), "the user's own text");
  EXPECT_FALSE(text_output::SYNTHETIC_INPUT_ACTIVE.load());
}

TEST(SelectionCaptureDesktop, AnImageOnlyClipboardIsOfferedAgainAfterTheCopy) {
  ORVALO_IN_DESKTOP(SelectionCaptureDesktop, AnImageOnlyClipboardIsOfferedAgainAfterTheCopy);
  testing::TextFieldsApp fields;
  ASSERT_TRUE(fields.start()) << fields.output();
  ASSERT_TRUE(fields.command("set entry an image stays"));
  ASSERT_TRUE(fields.command("select entry 0 8"));
  Desktop desktop;
  ASSERT_TRUE(text_output::initialize_input_synthesis(desktop.state));
  const std::string png = "\x89PNG-not-really-an-image";
  xclip_in(png, "image/png");
  ASSERT_TRUE(wait_for_owner_of("image/png", png));

  auto got = capture_selection(desktop.env);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "an image");
  EXPECT_EQ(xclip_out("image/png"), png);
  EXPECT_EQ(xclip_out("UTF8_STRING"), "<no answer>");  // no text on offer, as before
}

}  // namespace
}  // namespace orvalo::transforms
