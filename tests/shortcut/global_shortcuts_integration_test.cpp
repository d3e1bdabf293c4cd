// The shell's global-shortcut backend on a private Xvfb, driven with XTest from a second client:
// registration and its refusals (in use here, held by another client), a press and its release
// each reaching the dispatcher once however long the key repeats, NumLock and CapsLock not
// mattering, registration from the main thread itself, the cancel tasks, and the secure-input
// fallback registering and releasing through this backend.
#include <gtest/gtest.h>

#include <cstdlib>

#include "logging/log.h"
#include "secure_input/secure_input.h"
#include "shell/global_shortcut.h"
#include "shortcut/agent_settings_commands.h"
#include "shortcut/implementation_switch.h"
#include "shortcut/init.h"
#include "shortcut/plugin.h"
#include "shortcut/shortcut_fixture.h"
#include "support/orvalo_instance.h"
#include "support/xvfb.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;
using settings::ShortcutBinding;

// X keycodes rather than keysyms: they go to XTestFakeKeyEvent and XGrabKey as they are, so they
// hold only while the Xvfb server's keymap puts these keys at these codes.
constexpr unsigned kCtrlL = 37, kAltL = 64, kShiftL = 50, kD = 40, kK = 45, kQ = 24, kT = 28, kEscape = 9, kNumLock = 77,
                   kCaps = 66;

// Global because an Xlib error handler is a plain function that gets no pointer of the caller's.
// held_elsewhere clears it before a probe and reads it after.
int g_x_error = 0;
// Replaces Xlib's default handler, which would end the process on BadAccess. Xlib ignores the
// return value.
int note_error(Display*, XErrorEvent* e) {
  g_x_error = e->error_code;
  return 0;
}

ShortcutBinding binding(std::string id, std::string text) {
  return {.id = std::move(id), .name = "", .description = "", .default_binding = "", .current_binding = std::move(text)};
}

// Runs the application and the test's own connection as two clients of one X server. A key grab
// conflicts only between different clients, so the second connection can tell whether the
// application really holds a combination.
class GlobalShortcuts : public BackendTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.start()) << xvfb.error();
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    // A failed ASSERT above leaves SetUp early; gtest then skips the test body but still runs
    // TearDown, which is why driver starts as null and is checked there.
    driver = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(driver, nullptr);
  }
  void TearDown() override {
    // Done by hand because the members of this class, the server among them, are destroyed before
    // those of the base class. Left to the destructors, the application would outlive its display.
    app.reset();  // lets go of the grabs before the server goes
    if (driver) XCloseDisplay(driver);
  }
  // Returns once the server has processed the event, which keeps a sequence of keys in order. It
  // doesn't wait for the application to react, so tests wait for the dispatches separately.
  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(driver, keycode, down, CurrentTime);
    XSync(driver, False);
  }
  // Probes by trying to take the grab itself: BadAccess means another client has this key with
  // exactly this mask. It can't see a grab of the driver's own: the probe would succeed and the
  // ungrab after it would drop that grab.
  bool held_elsewhere(unsigned keycode, unsigned mask) {
    auto previous = XSetErrorHandler(note_error);
    g_x_error = 0;
    XGrabKey(driver, static_cast<int>(keycode), mask, DefaultRootWindow(driver), False, GrabModeAsync, GrabModeAsync);
    // Errors arrive asynchronously; without this round trip g_x_error would still be 0 and a held
    // key would look free.
    XSync(driver, False);
    const bool refused = g_x_error == BadAccess;
    // A probe that succeeded now holds the key, and would make the application's next registration
    // of it fail.
    if (!refused) XUngrabKey(driver, static_cast<int>(keycode), mask, DefaultRootWindow(driver));
    // Has the ungrab processed while note_error is still installed, and before the caller goes on
    // to register the same key.
    XSync(driver, False);
    XSetErrorHandler(previous);
    return refused;
  }

  Xvfb xvfb;
  Display* driver = nullptr;
};

TEST_F(GlobalShortcuts, APressAndItsReleaseEachReachTheDispatcherOnce) {
  ASSERT_TRUE(shortcut::register_plugin_shortcut(*app, binding("transcribe", "ctrl+alt+d")));
  // The register call's own result isn't enough: this asks the server whether the grab exists.
  EXPECT_TRUE(held_elsewhere(kD, ControlMask | Mod1Mask));
  key(kCtrlL, true);
  key(kAltL, true);
  key(kD, true);
  key(kD, true);  // the server repeating the held key
  key(kD, true);
  key(kD, false);
  key(kAltL, false);
  key(kCtrlL, false);
  // Three presses of D went in, yet one pressed and one released are expected.
  EXPECT_EQ(wait_for_dispatches(2),
            (std::vector<std::string>{"transcribe ctrl+alt+d pressed", "transcribe ctrl+alt+d released"}));

  // With NumLock and CapsLock on, and with the modifiers pressed in another order.
  key(kNumLock, true);
  key(kNumLock, false);
  key(kCaps, true);
  key(kCaps, false);
  // Both locks stay on from here, so these events carry two more modifier bits. X matches a grab's
  // modifiers exactly, so a grab on Control and Alt alone would miss this chord.
  key(kAltL, true);
  key(kCtrlL, true);
  key(kD, true);
  key(kD, false);
  key(kCtrlL, false);
  key(kAltL, false);
  // The count runs on from the first chord: two calls before, two more now.
  EXPECT_EQ(wait_for_dispatches(4).size(), 4u);

  // Another combination of the same key is not ours.
  key(kCtrlL, true);
  key(kD, true);
  key(kD, false);
  key(kCtrlL, false);
  ASSERT_TRUE(shortcut::unregister_plugin_shortcut(*app, binding("transcribe", "ctrl+alt+d")));
  EXPECT_FALSE(held_elsewhere(kD, ControlMask | Mod1Mask)) << "let go";
  // Still four: neither Ctrl+D without Alt nor the unregistration added a call.
  EXPECT_EQ(dispatches().size(), 4u);
}

TEST_F(GlobalShortcuts, RefusalsAndTheirTexts) {
  ASSERT_TRUE(shortcut::register_plugin_shortcut(*app, binding("transcribe", "ctrl+alt+d")));
  // Even the same binding id can't register its combination twice.
  EXPECT_EQ(shortcut::register_plugin_shortcut(*app, binding("transcribe", "ctrl+alt+d")).error(),
            "Shortcut 'ctrl+alt+d' is already in use");
  // Combinations are compared after parsing, so order and case don't matter, while the message
  // quotes the text as the caller wrote it.
  EXPECT_EQ(shortcut::register_plugin_shortcut(*app, binding("quick_ask", "Alt+Ctrl+D")).error(),
            "Shortcut 'Alt+Ctrl+D' is already in use");
  EXPECT_EQ(shortcut::register_plugin_shortcut(*app, binding("quick_ask", "fn+d")).error().substr(0, 10), "The fn key");

  // Another client holds ctrl+shift+k.
  XGrabKey(driver, kK, ControlMask | ShiftMask, DefaultRootWindow(driver), False, GrabModeAsync, GrabModeAsync);
  // The two connections aren't ordered against each other; without this the application might ask
  // for the key before the driver's grab is in place.
  XSync(driver, False);
  logging::LogCapture log;
  auto refused = shortcut::register_plugin_shortcut(*app, binding("read_aloud", "ctrl+shift+k"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Couldn't register shortcut 'ctrl+shift+k': the key combination is already grabbed by another X client "
            "(BadAccess)");
  // The refusal came from the server, after the text had parsed, so the service's own record must
  // not keep the combination. A leftover entry would turn the retry below into "already in use".
  EXPECT_FALSE(shell::global_shortcuts(*app).is_registered(*shell::parse_shortcut("ctrl+shift+k")));
  EXPECT_TRUE(log.contains("Couldn't register shortcut 'ctrl+shift+k'"));
  XUngrabKey(driver, kK, ControlMask | ShiftMask, DefaultRootWindow(driver));
  XSync(driver, False);
  EXPECT_TRUE(shortcut::register_plugin_shortcut(*app, binding("read_aloud", "ctrl+shift+k")))
      << "nothing of the refused attempt was left behind";

  // A blank combination counts as nothing to release and succeeds. The next two fail at different
  // stages: ctrl+q parses but isn't registered, ctrl+nokey doesn't parse.
  EXPECT_TRUE(shortcut::unregister_plugin_shortcut(*app, binding("quick_ask", "  ")));
  EXPECT_EQ(shortcut::unregister_plugin_shortcut(*app, binding("quick_ask", "ctrl+q")).error(),
            "Failed to unregister shortcut 'ctrl+q': not registered");
  EXPECT_EQ(shortcut::unregister_plugin_shortcut(*app, binding("quick_ask", "ctrl+nokey")).error(),
            "Failed to parse shortcut 'ctrl+nokey' for unregistration: unknown key or modifier 'nokey'");
  (void)kShiftL;
}

TEST_F(GlobalShortcuts, TheMainThreadItselfRegistersWithoutWaitingOnItself) {
  // Two results are nested: the outer one tells whether the callable ran on the main thread, the
  // inner one is the registration's. A registration that waited for the main thread here would
  // hang the test, not fail it.
  auto r = app->run_on_main([&] { return shortcut::register_plugin_shortcut(*app, binding("transcribe", "ctrl+alt+d")); });
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_TRUE(held_elsewhere(kD, ControlMask | Mod1Mask));
}

TEST_F(GlobalShortcuts, TheCancelTasksGrabAndReleaseEscape) {
  shortcut::register_cancel_plugin_shortcut(*app);
  // Polled, since the grab may change only after the call has returned. Mask 0 is Escape with no
  // modifier. Seeing it held first gives the second poll its meaning, as a key that was never
  // grabbed would pass it too.
  EXPECT_TRUE(eventually([&] { return held_elsewhere(kEscape, 0); }, 5s));
  shortcut::unregister_cancel_plugin_shortcut(*app);
  EXPECT_TRUE(eventually([&] { return !held_elsewhere(kEscape, 0); }, 5s));
}

TEST_F(GlobalShortcuts, TheSecureInputFallbackServesLetterChordsAndReleasesThemAll) {
  store->change([](settings::AppSettings& s) {
    s.keyboard_implementation = settings::KeyboardImplementation::NimboKeys;
    s.experimental_enabled = true;  // Quick Ask is served only while both switches are on
    s.agent_enabled = true;
    s.bindings["transcribe"].current_binding = "fn";
    s.bindings["quick_ask"].current_binding = "ctrl+alt+d";
    s.bindings["read_aloud"].current_binding = "ctrl+shift+k";
  });
  *secure_input::SECURE_INPUT_FALLBACK.lock() = {};
  // The probe captures this by reference, so it must outlive both monitors; flipping it plays
  // secure input going on and off.
  std::atomic<bool> on{true};
  // Only the probe is replaced; registering and releasing still go through the real backend, so
  // the grabs can be checked on the server.
  auto deps = secure_input::real_secure_input_deps();
  deps.probe = [&] { return secure_input::SecureInputProbe{on.load(), std::nullopt}; };
  auto emitter = std::make_shared<RecordingEmitter>();
  logging::LogCapture log;
  secure_input::SecureInputMonitor monitor(*app, emitter, deps);
  monitor.check();
  {
    // The block gives the list's lock back before the next check, which works on the same list.
    auto list = secure_input::SECURE_INPUT_FALLBACK.lock();
    std::vector<std::string> ids;
    for (const auto& b : *list) ids.push_back(b.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"quick_ask", "read_aloud"})) << "fn is not moved";
  }
  EXPECT_TRUE(log.contains("secure-input fallback: quick_ask (ctrl+alt+d) now served by Carbon"));
  EXPECT_TRUE(held_elsewhere(kD, ControlMask | Mod1Mask));

  // A second "on" while the list is filled adds nothing.
  secure_input::SecureInputMonitor second(*app, emitter, deps);
  logging::LogCapture again;
  // The second monitor has its own state, so it too sees a change to "on" and emits an event,
  // hence two in all. It must leave the filled list alone: registering quick_ask again would be
  // refused as in use and logged.
  second.check();
  EXPECT_EQ(secure_input::SECURE_INPUT_FALLBACK.lock()->size(), 2u);
  EXPECT_FALSE(again.contains("secure-input fallback: could not register"));
  EXPECT_EQ(emitter->named("secure-input-changed").size(), 2u);

  on = false;
  // One monitor's "off" releases everything in the shared list, whichever monitor is asked.
  monitor.check();
  EXPECT_TRUE(secure_input::SECURE_INPUT_FALLBACK.lock()->empty());
  EXPECT_TRUE(log.contains("secure-input fallback: read_aloud returned to the event tap"));
  EXPECT_FALSE(held_elsewhere(kD, ControlMask | Mod1Mask));
  EXPECT_FALSE(held_elsewhere(kK, ControlMask | ShiftMask));
}

TEST_F(GlobalShortcuts, TheSecureInputFallbackLeavesQuickAskOutWhileItsSwitchesAreOff) {
  store->change([](settings::AppSettings& s) {
    s.keyboard_implementation = settings::KeyboardImplementation::NimboKeys;
    s.experimental_enabled = true;
    s.agent_enabled = false;
    s.bindings["transcribe"].current_binding = "fn";
    s.bindings["quick_ask"].current_binding = "ctrl+alt+d";
    s.bindings["read_aloud"].current_binding = "ctrl+shift+k";
  });
  *secure_input::SECURE_INPUT_FALLBACK.lock() = {};
  auto deps = secure_input::real_secure_input_deps();
  deps.probe = [] { return secure_input::SecureInputProbe{true, std::nullopt}; };
  secure_input::SecureInputMonitor monitor(*app, std::make_shared<RecordingEmitter>(), deps);
  monitor.check();
  std::vector<std::string> ids;
  for (const auto& b : *secure_input::SECURE_INPUT_FALLBACK.lock()) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"read_aloud"}));
  EXPECT_FALSE(held_elsewhere(kD, ControlMask | Mod1Mask)) << "Quick Ask was grabbed while the agent switch is off";
  // This monitor never sees "off": the grab goes with the application in TearDown, but the list is
  // process-wide and is emptied by hand for the tests that follow.
  EXPECT_TRUE(held_elsewhere(kK, ControlMask | ShiftMask));
  *secure_input::SECURE_INPUT_FALLBACK.lock() = {};
}

// The shell's service at start-up and the two master switches: Quick Ask is held, and fires, only
// while both are on.
TEST_F(GlobalShortcuts, QuickAskIsHeldAndFiresOnlyWhileBothSwitchesAreOn) {
  // Writes the settings only; nothing is grabbed until init_plugin_shortcuts reads them, so it has
  // to come first.
  auto configure = [&](bool experimental, bool agent) {
    store->change([&](settings::AppSettings& s) {
      s.keyboard_implementation = settings::KeyboardImplementation::Shell;
      s.experimental_enabled = experimental;
      s.agent_enabled = agent;
      s.bindings["transcribe"].current_binding = "ctrl+alt+d";
      s.bindings["quick_ask"].current_binding = "ctrl+alt+q";
      s.bindings["read_aloud"].current_binding = "";
    });
  };
  auto quick_ask_held = [&] { return held_elsewhere(kQ, ControlMask | Mod1Mask); };
  auto chord = [&](unsigned k) {
    key(kCtrlL, true);
    key(kAltL, true);
    key(k, true);
    key(k, false);
    key(kAltL, false);
    key(kCtrlL, false);
  };
  const auto backends = shortcut::real_switch_backends(*app);

  // Stored off (the defaults): the start-up registration leaves it out; ctrl+alt+t stays the
  // desktop's and ctrl+alt+q reaches nobody here.
  configure(false, false);
  shortcut::init_plugin_shortcuts(*app);
  EXPECT_TRUE(held_elsewhere(kD, ControlMask | Mod1Mask)) << "the dictation shortcut is registered";
  EXPECT_FALSE(quick_ask_held());
  EXPECT_FALSE(held_elsewhere(kT, ControlMask | Mod1Mask));
  // The Quick Ask chord goes first and the dictation chord serves as a marker: once its calls are
  // in, a Quick Ask call would have come before them and spoilt the exact list.
  chord(kQ);
  chord(kD);
  EXPECT_EQ(wait_for_dispatches(2),
            (std::vector<std::string>{"transcribe ctrl+alt+d pressed", "transcribe ctrl+alt+d released"}));

  // The experimental switch alone is not enough; both on register it, and it fires.
  EXPECT_TRUE(shortcut::change_experimental_enabled(true, backends));
  EXPECT_FALSE(quick_ask_held());
  EXPECT_TRUE(shortcut::change_agent_enabled(true, backends));
  EXPECT_TRUE(quick_ask_held());
  chord(kQ);
  EXPECT_EQ(wait_for_dispatches(4),
            (std::vector<std::string>{"transcribe ctrl+alt+d pressed", "transcribe ctrl+alt+d released",
                                      "quick_ask ctrl+alt+q pressed", "quick_ask ctrl+alt+q released"}));
  // Either off releases it.
  EXPECT_TRUE(shortcut::change_agent_enabled(false, backends));
  EXPECT_FALSE(quick_ask_held());
  EXPECT_TRUE(shortcut::change_agent_enabled(true, backends));
  EXPECT_TRUE(quick_ask_held());
  EXPECT_TRUE(shortcut::change_experimental_enabled(false, backends));
  EXPECT_FALSE(quick_ask_held());
  chord(kQ);
  chord(kD);
  // The dictation chord's release comes after anything ctrl+alt+q could have set off.
  auto count = [&](const std::string& call) {
    const auto all = dispatches();
    return std::count(all.begin(), all.end(), call);
  };
  // Waits for the second dictation release, not for a total of six, which stray Quick Ask calls
  // could reach too early. The total is then checked: two calls from each of three chords that
  // fired.
  ASSERT_TRUE(eventually([&] { return count("transcribe ctrl+alt+d released") == 2; }, 5s))
      << ::testing::PrintToString(dispatches());
  EXPECT_EQ(count("quick_ask ctrl+alt+q pressed"), 1) << "Quick Ask fired after it was released";
  EXPECT_EQ(dispatches().size(), 6u) << ::testing::PrintToString(dispatches());
}

TEST_F(GlobalShortcuts, QuickAskStoredOnIsRegisteredAtStartUp) {
  store->change([](settings::AppSettings& s) {
    s.keyboard_implementation = settings::KeyboardImplementation::Shell;
    s.experimental_enabled = true;
    s.agent_enabled = true;
    s.bindings["transcribe"].current_binding = "ctrl+alt+d";
    s.bindings["quick_ask"].current_binding = "ctrl+alt+q";
    s.bindings["read_aloud"].current_binding = "";
  });
  // No switch changes before this, so the grab can come only from the start-up registration
  // reading the stored settings.
  shortcut::init_plugin_shortcuts(*app);
  EXPECT_TRUE(held_elsewhere(kQ, ControlMask | Mod1Mask));
  key(kCtrlL, true);
  key(kAltL, true);
  key(kQ, true);
  key(kQ, false);
  key(kAltL, false);
  key(kCtrlL, false);
  EXPECT_EQ(wait_for_dispatches(2),
            (std::vector<std::string>{"quick_ask ctrl+alt+q pressed", "quick_ask ctrl+alt+q released"}));
  // A binding registered at start-up must be released by the switch just like one the switch
  // itself registered.
  EXPECT_TRUE(shortcut::change_agent_enabled(false, shortcut::real_switch_backends(*app)));
  EXPECT_FALSE(held_elsewhere(kQ, ControlMask | Mod1Mask));
}

}  // namespace
}  // namespace orvalo::testing
