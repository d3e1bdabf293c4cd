// The clipboard fallback of a paste on a real desktop (Xvfb + openbox): the text it leaves is
// what another client reads from the clipboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include "actions/fake_outputs.h"
#include "actions/paste.h"
#include "core/program.h"
#include "support/desktop_session.h"
#include "text_output/text_output.h"

namespace orvalo::actions {
namespace {

// Reads the clipboard from a separate process, asking for UTF-8 text. A failed launch or a
// non-zero exit gives the marker, which can't be mistaken for an empty clipboard.
std::string xclip_out() {
  auto ran = core::run_program({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"});
  return ran && ran->exit_code == 0 ? ran->out : std::string("<no answer>");
}

TEST(PasteFallbackDesktop, ClipboardHoldsTheTextForOtherClients) {
  // Outside a desktop session the test runs itself again inside one, by this name, which must
  // match the suite and test names above.
  if (!testing::in_desktop_session()) return testing::run_in_desktop_session("PasteFallbackDesktop.ClipboardHoldsTheTextForOtherClients");
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  // Declared after the desktop and so destroyed before it: the pasteboard closes while the display
  // still exists, also when an assertion returns early.
  struct ClosePasteboard {
    ~ClosePasteboard() { platform::close_shared_pasteboard(); }
  } close_pasteboard;

  core::RealSleeper sleeper;
  text_output::Environment env;
  env.settings = [] { return settings::AppSettings{}; };
  env.pasteboard = [] { return platform::shared_pasteboard(); };
  env.clock = &core::Clock::system();
  env.sleeper = &sleeper;

  testing::FakeOutputs fake;
  // A copy of the fake's outputs with one function replaced, so the remaining calls are still
  // recorded by the fake. The lambda refers to env, which must outlive its use.
  auto outputs = std::make_shared<Outputs>(*fake.outputs());
  outputs->copy_text_confirmed = [&env](const std::string& text) { return text_output::copy_text_confirmed(env, text); };

  EXPECT_TRUE(paste_fallback_to_clipboard(*outputs, "Grüße from the dictation"));
  // Read while the pasteboard is still open, since under X11 the owner of a selection supplies its
  // contents on request.
  EXPECT_EQ(xclip_out(), "Grüße from the dictation");
  EXPECT_EQ(fake.events("paste-fallback").size(), 1u);
  EXPECT_TRUE(fake.events("show-last-transcript").empty());
}

}  // namespace
}  // namespace orvalo::actions
