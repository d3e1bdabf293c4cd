// Paste and typing on a real desktop: Xvfb, openbox and the GTK 3 text-fields program focused;
// the clipboard checked from outside with xclip.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/program.h"
#include "shell/state.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/xvfb.h"
#include "text_output/text_output.h"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>

namespace orvalo::text_output {
namespace {

// Outside a desktop session the test passes its own name, such as
// TextOutputDesktop.PointerLocationAndNoDisplay, to run_in_desktop_session and returns; inside one
// it goes on to set the desktop up. The arguments must therefore repeat those of the enclosing
// TEST. close_pasteboard is declared after desktop_session because locals are destroyed in reverse
// order, so the clipboard owner closes while the session still exists.
#define ORVALO_IN_DESKTOP(suite, name)                                   \
  if (!::orvalo::testing::in_desktop_session()) {                       \
    return ::orvalo::testing::run_in_desktop_session(#suite "." #name); \
  }                                                                      \
  ::orvalo::testing::DesktopSession desktop_session;                    \
  ASSERT_TRUE(desktop_session.start()) << desktop_session.error();      \
  ClosePasteboard close_pasteboard;                                      \
  frontmost_app::set_desktop(nullptr)

// Closes the shared clipboard owner before the test's X server stops.
struct ClosePasteboard {
  ~ClosePasteboard() { platform::close_shared_pasteboard(); }
};

// The marker keeps a failed xclip, for instance when the target is not offered, apart from an
// empty clipboard.
std::string xclip_out(const std::string& target = "UTF8_STRING") {
  auto ran = core::run_program({"xclip", "-selection", "clipboard", "-t", target, "-o"});
  return ran && ran->exit_code == 0 ? ran->out : std::string("<no answer>");
}
// Another client takes the clipboard with `text` (xclip stays behind to serve it). xclip goes into
// the background before it takes the selection, so this waits until it serves the text.
void xclip_in(const std::string& text) {
  // The text goes in as $1, with sh filling $0, so quotes, dollar signs and percent signs in it
  // reach xclip unchanged. The redirections keep the xclip left behind from holding the shell's
  // output open.
  auto ran = core::run_program({"sh", "-c", "printf %s \"$1\" | xclip -selection clipboard -i >/dev/null 2>&1", "sh", text});
  ASSERT_TRUE(ran && ran->exit_code == 0);
  ASSERT_TRUE(testing::eventually([&] { return xclip_out() == text; })) << xclip_out();
}

// The environment the code under test runs in, wired to the real clipboard, clock and window
// detection. The settings and synthesizer callbacks hold this, so a Desktop must not be copied or
// moved. Settings are read when the callback runs, so a test may change the paste method between
// pastes. init puts the synthesizer into state, where the callback looks for it.
struct Desktop {
  shell::StateMap state;
  settings::AppSettings settings;
  core::RealSleeper sleeper;
  Environment env;
  Desktop() {
    settings.append_trailing_space = false;
    env.settings = [this] { return settings; };
    env.frontmost = [] { return frontmost_app::detect_frontmost_app(); };
    env.own_pid = [] { return static_cast<std::int32_t>(::getpid()); };
    env.pasteboard = [] { return platform::shared_pasteboard(); };
    env.synthesizer = [this] { return state.try_get<InputSynthState>(); };
    env.emit_to_main = [](std::string_view, const nlohmann::json&) -> std::optional<std::expected<void, std::string>> {
      return std::nullopt;
    };
    // Nothing joins these threads, so a test polls for what a job does instead of waiting for it
    // to end.
    env.start_thread = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    env.clock = &core::Clock::system();
    env.sleeper = &sleeper;
  }
  bool init() { return initialize_input_synthesis(state).has_value(); }
};

TEST(TextOutputDesktop, ChordsPasteIntoFieldsAndThePreviousClipboardComesBack) {
  ORVALO_IN_DESKTOP(TextOutputDesktop, ChordsPasteIntoFieldsAndThePreviousClipboardComesBack);
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();
  Desktop d;
  ASSERT_TRUE(d.init());
  // The chord goes to whichever window has the focus, so pasting before the program is in front
  // would miss its field.
  ASSERT_TRUE(testing::eventually([&] {
    auto front = frontmost_app::detect_frontmost_app();
    return front && front->pid == app.pid();
  }));

  xclip_in("Previous text");
  d.settings.paste_method = settings::PasteMethod::CtrlV;
  ASSERT_TRUE(paste_text(d.env, "Hello from Ctrl+V", true));
  EXPECT_TRUE(app.wait_for_line("entry: Hello from Ctrl+V")) << app.output();
  // The old clipboard may return some time after the text was pasted, hence the polling.
  EXPECT_TRUE(testing::eventually([&] { return xclip_out() == "Previous text"; }, std::chrono::seconds(10)))
      << xclip_out();

  ASSERT_TRUE(app.command("focus textview"));
  d.settings.paste_method = settings::PasteMethod::ShiftInsert;
  ASSERT_TRUE(paste_text(d.env, "Inserted", true));
  EXPECT_TRUE(app.wait_for_line("textview: Inserted")) << app.output();
  EXPECT_TRUE(testing::eventually([&] { return xclip_out() == "Previous text"; }, std::chrono::seconds(10)));

  d.settings.paste_method = settings::PasteMethod::CtrlShiftV;
  // The field still holds Inserted from the paste before, so the expected line is the two joined.
  ASSERT_TRUE(paste_text(d.env, " shifted", true));
  EXPECT_TRUE(app.wait_for_line("textview: Inserted shifted")) << app.output();
  EXPECT_TRUE(testing::eventually([&] { return xclip_out() == "Previous text"; }, std::chrono::seconds(10)));
}

TEST(TextOutputDesktop, MultiLineTextIsOfferedAsHtmlAndText) {
  ORVALO_IN_DESKTOP(TextOutputDesktop, MultiLineTextIsOfferedAsHtmlAndText);
  Desktop d;
  // What the clipboard offers is the subject here, so no real key needs to be sent.
  platform::FakeKeyboardSynthesizer synth;
  ASSERT_TRUE(paste_via_clipboard(d.env, synth, "One\n\nTwo\nThree", settings::PasteMethod::CtrlV, 200, false));
  EXPECT_EQ(xclip_out(), "One\n\nTwo\nThree");
  // Each newline becomes one br, so the blank line gives two in a row.
  EXPECT_EQ(xclip_out("text/html"), "One<br><br>Two<br>Three");
  EXPECT_NE(xclip_out("TARGETS").find("text/html"), std::string::npos);
  EXPECT_EQ(xclip_out("STRING"), "One\n\nTwo\nThree");

  ASSERT_TRUE(paste_via_clipboard(d.env, synth, "Grüße single", settings::PasteMethod::CtrlV, 200, false));
  EXPECT_EQ(xclip_out(), "Grüße single");
  auto targets = xclip_out("TARGETS");
  EXPECT_EQ(targets.find("text/html"), std::string::npos) << targets;
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  // STRING is Latin-1, so ü is the byte FC and ß is DF. The literal is split because the e would
  // otherwise be read as a further hex digit of the escape.
  EXPECT_EQ(xclip_out("STRING"), "Gr\xFC\xDF" "e single");
}

TEST(TextOutputDesktop, SixHundredCharactersAreTypedAndMoreGoThroughTheClipboard) {
  ORVALO_IN_DESKTOP(TextOutputDesktop, SixHundredCharactersAreTypedAndMoreGoThroughTheClipboard);
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();
  Desktop d;
  ASSERT_TRUE(d.init());
  std::string text;
  const char* words[] = {"Grüße ", "naïve ", "Ärger ", "ça va ", "Zoë 😀 ", "Hello, World! "};
  // Counted in code points, a round of the six words is 44 characters: 13 rounds give 572, four
  // more words 596, and four x fill it up to exactly 600. Stopping at 594 leaves the last few
  // places to single letters, so the sum doesn't overshoot.
  for (int i = 0; character_count(text) < 594; ++i) text += words[i % 6];
  while (character_count(text) < 600) text += "x";
  ASSERT_EQ(character_count(text), 600u);
  d.settings.paste_method = settings::PasteMethod::Direct;
  xclip_in("Untouched");
  ASSERT_TRUE(paste_text(d.env, text, true));
  EXPECT_TRUE(app.wait_for_line("entry: " + text, std::chrono::seconds(60))) << app.output().substr(0, 2000);
  EXPECT_EQ(xclip_out(), "Untouched");  // typing leaves the clipboard alone

  ASSERT_TRUE(app.command("set entry "));
  // The 601st character takes the text over the limit for typing, so although the method is still
  // Direct it goes through the clipboard, which is then restored.
  ASSERT_TRUE(paste_text(d.env, text + "y", true));
  EXPECT_TRUE(app.wait_for_line("entry: " + text + "y")) << app.output().substr(0, 2000);
  EXPECT_TRUE(testing::eventually([&] { return xclip_out() == "Untouched"; }, std::chrono::seconds(10)));
}

// A sleeper whose first watch-step sleep lets another client take the clipboard.
class TakeoverSleeper final : public core::Sleeper {
 public:
  bool sleep_for(std::chrono::nanoseconds duration) override {
    // The length of 5 ms picks out the watch step, and done_ lets the takeover happen once. Other
    // sleeps go straight to the real sleeper, as does this one after the takeover.
    if (duration == std::chrono::milliseconds(5) && !done_) {
      done_ = true;
      xclip_in("Someone else");
      // Wait until our owner has heard that it lost the clipboard.
      testing::eventually([] { return (*platform::shared_pasteboard())->read_text().value_or(std::nullopt) == "Someone else"; });
    }
    return real_.sleep_for(duration);
  }
  void interrupt() override {}
  void reset() override {}

 private:
  bool done_ = false;
  core::RealSleeper real_;
};

TEST(TextOutputDesktop, ConfirmedCopyNoticesAnotherClientTakingTheClipboard) {
  ORVALO_IN_DESKTOP(TextOutputDesktop, ConfirmedCopyNoticesAnotherClientTakingTheClipboard);
  Desktop d;
  ASSERT_TRUE(copy_text_confirmed(d.env, "Kept transcript"));
  EXPECT_EQ(xclip_out(), "Kept transcript");
  // The first copy ran undisturbed with the real sleeper; the second meets the takeover while it
  // watches.
  TakeoverSleeper takeover;
  d.env.sleeper = &takeover;
  auto copied = copy_text_confirmed(d.env, "Lost transcript");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Another clipboard write replaced the copied transcript");
  EXPECT_EQ(xclip_out(), "Someone else");
}

// The real synthesiser whose n-th event (0-based) fails without being sent, as a lost X
// connection or a refused key would.
class FailingAt final : public platform::KeyboardSynthesizer {
 public:
  FailingAt(platform::KeyboardSynthesizer& real, int fail_at) : real_(real), fail_at_(fail_at) {}
  std::expected<void, std::string> key(platform::NamedKey k, platform::KeyDirection d) override {
    return next() ? real_.key(k, d) : failure();
  }
  std::expected<void, std::string> raw(std::uint16_t code, platform::KeyDirection d) override {
    return next() ? real_.raw(code, d) : failure();
  }
  std::expected<void, std::string> unicode(char32_t c, platform::KeyDirection d) override {
    return next() ? real_.unicode(c, d) : failure();
  }
  std::expected<void, std::string> text(std::string_view t) override { return next() ? real_.text(t) : failure(); }
  std::expected<platform::PointerLocation, std::string> pointer_location() override { return real_.pointer_location(); }

 private:
  // Compares before it counts: with fail_at 2, calls 0 and 1 go through, 2 fails, and from 3 on
  // they go through again, so releases sent as clean-up still reach the server. key, raw, unicode
  // and text share the count; pointer_location takes no part.
  bool next() { return count_++ != fail_at_; }
  static std::expected<void, std::string> failure() { return std::unexpected(std::string("refused")); }
  platform::KeyboardSynthesizer& real_;
  int fail_at_;
  int count_ = 0;
};

// The key codes the X server holds down now, asked on a connection of our own.
std::vector<int> keys_down_on_the_server() {
  std::vector<int> down;
  Display* display = XOpenDisplay(nullptr);
  // -1 is no key code, so a failed connection can't pass for an empty keyboard.
  if (!display) return {-1};
  char keys[32] = {};
  XQueryKeymap(display, keys);
  // The 32 bytes hold one bit per key code: code 37 is bit 5 of byte 4.
  for (int code = 0; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8))) down.push_back(code);
  XCloseDisplay(display);
  return down;
}

// A paste chord, a submit chord or a copy that fails part-way leaves no key down on the desktop.
TEST(TextOutputDesktop, AChordThatFailsPartWayLeavesNoKeyDown) {
  ORVALO_IN_DESKTOP(TextOutputDesktop, AChordThatFailsPartWayLeavesNoKeyDown);
  auto real = platform::make_keyboard_synthesizer();
  ASSERT_TRUE(real) << real.error();
  Desktop d;
  ASSERT_TRUE(d.init());
  // A key already down would make the checks below fail for the wrong reason.
  ASSERT_EQ(keys_down_on_the_server(), std::vector<int>{});
  const struct {
    settings::PasteMethod method;
    int fail_at;
  } cases[] = {
      {settings::PasteMethod::CtrlShiftV, 2},  // the V after Control and Shift went down
      {settings::PasteMethod::CtrlShiftV, 3},  // the release of Shift
      {settings::PasteMethod::CtrlV, 1},
      {settings::PasteMethod::ShiftInsert, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_at);
    FailingAt synth(**real, c.fail_at);
    EXPECT_FALSE(paste_via_clipboard(d.env, synth, "never pasted", c.method, 60, true));
    // The server handles events from another connection in its own time, so the state is polled.
    EXPECT_TRUE(testing::eventually([] { return keys_down_on_the_server().empty(); }, std::chrono::seconds(5)))
        << ::testing::PrintToString(keys_down_on_the_server());
  }
}

TEST(TextOutputDesktop, PointerLocationAndNoDisplay) {
  ORVALO_IN_DESKTOP(TextOutputDesktop, PointerLocationAndNoDisplay);
  auto synth = platform::make_keyboard_synthesizer();
  ASSERT_TRUE(synth) << synth.error();
  ASSERT_TRUE(core::run_program({"xdotool", "mousemove", "123", "45"}));
  EXPECT_EQ((*synth)->pointer_location(), (platform::PointerLocation{123, 45}));

  // Copied into a string, as setenv may invalidate what getenv returned.
  std::string display = std::getenv("DISPLAY");
  ::setenv("DISPLAY", "unix/:9876", 1);  // no TCP fallback to a port a fake may hold
  shell::StateMap state;
  auto made = initialize_input_synthesis(state);
  ::setenv("DISPLAY", display.c_str(), 1);
  // DISPLAY is back in place before the checks, since a failed ASSERT leaves the test at once.
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Failed to initialize input system: cannot open the X display 'unix/:9876'");
  EXPECT_FALSE(state.contains<InputSynthState>());
}

}  // namespace
}  // namespace orvalo::text_output
