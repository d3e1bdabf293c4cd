// The X11 key source on a private Xvfb, driven with XTest: what the tap reports, what the grabs
// keep from the focused window and what they let through.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "nimbo_keys/hotkey_manager.h"
#include "platform/key_source_x11.h"
#include "support/orvalo_instance.h"
#include "support/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvalo::platform {
namespace {

using namespace std::chrono_literals;
using namespace nimbo_keys;
using M = Modifiers;

// Keycodes of the standard PC keyboard (evdev + 8).
constexpr unsigned kShiftL = 50, kShiftR = 62, kCtrlL = 37, kCtrlR = 105, kAltL = 64, kSuperL = 133, kCaps = 66,
                   kWakeUp = 151, kA = 38, kJ = 44, kK = 45, kR = 27, kF1 = 67;

int g_x_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

class X11KeySource : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.start()) << xvfb.error();
    driver = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(driver, nullptr);
  }
  void TearDown() override {
    if (window_display) XCloseDisplay(window_display);
    if (driver) XCloseDisplay(driver);
  }

  void key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(driver, keycode, down, CurrentTime);
    XSync(driver, False);
  }
  void tap(unsigned keycode) {
    key(keycode, true);
    key(keycode, false);
  }
  void button(unsigned number, bool down) {
    XTestFakeButtonEvent(driver, number, down, CurrentTime);
    XSync(driver, False);
  }

  // A mapped window of another client that holds the input focus and records its key presses.
  void open_focused_window() {
    window_display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(window_display, nullptr);
    window = XCreateSimpleWindow(window_display, DefaultRootWindow(window_display), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(window_display, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(window_display, window);
    for (;;) {
      XEvent e;
      XNextEvent(window_display, &e);
      if (e.type == MapNotify) break;
    }
    XSetInputFocus(window_display, window, RevertToParent, CurrentTime);
    XSync(window_display, False);
  }

  // The key presses the window receives up to and including one of `marker` (five seconds at most).
  std::vector<XKeyEvent> presses_until(unsigned marker) {
    std::vector<XKeyEvent> out;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(window_display) > 0) {
        XEvent e;
        XNextEvent(window_display, &e);
        if (e.type != KeyPress) continue;
        out.push_back(e.xkey);
        if (e.xkey.keycode == marker) return out;
      }
      pollfd fd{ConnectionNumber(window_display), POLLIN, 0};
      poll(&fd, 1, 50);
    }
    ADD_FAILURE() << "the marker key never reached the window";
    return out;
  }

  std::unique_ptr<HotkeyManager> start_manager() {
    auto manager = HotkeyManager::create(make_x11_key_source(xvfb.display()));
    EXPECT_TRUE(manager.has_value()) << (manager ? "" : manager.error().message());
    return manager ? std::move(*manager) : nullptr;
  }

  static std::optional<HotkeyEvent> next(HotkeyManager& manager) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto e = manager.try_recv()) return e;
      std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
  }

  static HotkeyId add(HotkeyManager& manager, const char* text) {
    auto id = manager.register_hotkey(*parse_nimbo_keys_hotkey(text));
    EXPECT_TRUE(id.has_value()) << text;
    return id.value_or(HotkeyId{999});
  }

  testing::Xvfb xvfb;
  Display* driver = nullptr;
  Display* window_display = nullptr;
  Window window = 0;
};

TapEvent mod(M changed, M held, bool down) { return {TapEvent::ModifierChanged, changed, held, down, std::nullopt}; }
TapEvent keyev(std::optional<Key> k, M held, bool down) { return {TapEvent::KeyOrButton, {}, held, down, k}; }

TEST_F(X11KeySource, ModifierSidesKeysAndButtonsArriveAsTapEvents) {
  auto listener = spawn_event_tap_thread(make_x11_key_source(xvfb.display()), nullptr);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();

  key(kShiftL, true);
  key(kShiftR, true);
  key(kShiftL, false);
  tap(kA);
  key(kShiftR, false);
  key(kCtrlR, true);
  tap(kK);
  key(kCtrlR, false);
  tap(kSuperL);
  tap(kAltL);
  tap(kCaps);
  tap(kCaps);
  key(kWakeUp, true);  // a laptop's Fn
  tap(kA);
  key(kWakeUp, false);
  button(2, true);
  button(2, false);
  button(1, true);  // a plain click is not reported
  button(1, false);
  key(kCtrlL, true);
  button(1, true);
  button(1, false);
  key(kCtrlL, false);

  const std::vector<TapEvent> expected = {
      mod(M::SHIFT_LEFT, M::SHIFT_LEFT, true),
      mod(M::SHIFT_RIGHT, M::SHIFT_LEFT | M::SHIFT_RIGHT, true),
      mod(M::SHIFT_LEFT, M::SHIFT_RIGHT, false),
      keyev(Key::A, M::SHIFT_RIGHT, true),
      keyev(Key::A, M::SHIFT_RIGHT, false),
      mod(M::SHIFT_RIGHT, M{}, false),
      mod(M::CTRL_RIGHT, M::CTRL_RIGHT, true),
      keyev(Key::K, M::CTRL_RIGHT, true),
      keyev(Key::K, M::CTRL_RIGHT, false),
      mod(M::CTRL_RIGHT, M{}, false),
      mod(M::CMD_LEFT, M::CMD_LEFT, true),
      mod(M::CMD_LEFT, M{}, false),
      mod(M::OPT_LEFT, M::OPT_LEFT, true),
      mod(M::OPT_LEFT, M{}, false),
      keyev(Key::CapsLock, M{}, true),
      keyev(Key::CapsLock, M{}, false),
      mod(M::FN, M::FN, true),
      keyev(Key::A, M::FN, true),
      keyev(Key::A, M::FN, false),
      mod(M::FN, M{}, false),
      keyev(Key::MouseMiddle, M{}, true),
      keyev(Key::MouseMiddle, M{}, false),
      mod(M::CTRL_LEFT, M::CTRL_LEFT, true),
      keyev(Key::MouseLeft, M::CTRL_LEFT, true),
      keyev(Key::MouseLeft, M::CTRL_LEFT, false),
      mod(M::CTRL_LEFT, M{}, false),
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto r = listener->events().recv_for(5s);
    ASSERT_TRUE(r.value.has_value()) << "event " << i << " missing";
    EXPECT_EQ(*r.value, expected[i]) << "event " << i << ": key "
                                     << (r.value->key ? std::string(display_name(*r.value->key)) : "none")
                                     << " changed " << r.value->changed.debug() << " held "
                                     << r.value->modifiers.debug() << " down " << r.value->is_down;
  }
}

TEST_F(X11KeySource, ARegisteredHotkeyNeverReachesTheFocusedWindow) {
  open_focused_window();
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  const auto id = add(*manager, "ctrl+alt+k");

  key(kCtrlL, true);
  key(kAltL, true);
  tap(kK);
  key(kAltL, false);
  key(kCtrlL, false);
  tap(kK);  // unregistered without its modifiers
  tap(kJ);
  const auto presses = presses_until(kJ);
  std::vector<unsigned> keys;
  for (const auto& p : presses) {
    if (p.keycode == kK) keys.push_back(p.state & (ControlMask | Mod1Mask));
  }
  EXPECT_EQ(keys, (std::vector<unsigned>{0})) << "only the plain k reaches the window";
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed}));
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released}));
}

TEST_F(X11KeySource, TheOtherSideIsReplayedToTheFocusedWindow) {
  open_focused_window();
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  const auto id = add(*manager, "lctrl+k");

  key(kCtrlR, true);
  tap(kK);
  key(kCtrlR, false);
  key(kCtrlL, true);
  tap(kK);
  key(kCtrlL, false);
  tap(kJ);
  std::vector<unsigned> ks;
  for (const auto& p : presses_until(kJ)) {
    if (p.keycode == kK) ks.push_back(p.state & ControlMask);
  }
  EXPECT_EQ(ks, (std::vector<unsigned>{ControlMask})) << "right Control + K reaches the window, left does not";
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed}));
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released}));
}

TEST_F(X11KeySource, AModifierOnlyHotkeyIsSeenButItsKeysReachTheWindow) {
  open_focused_window();
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  const auto id = add(*manager, "ctrl+alt");

  key(kCtrlL, true);
  key(kAltL, true);
  key(kAltL, false);
  key(kCtrlL, false);
  tap(kJ);
  std::vector<unsigned> seen;
  for (const auto& p : presses_until(kJ)) seen.push_back(p.keycode);
  EXPECT_EQ(seen, (std::vector<unsigned>{kCtrlL, kAltL, kJ}));
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed}));
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released}));
}

TEST_F(X11KeySource, AGrabbedKeysOwnReleaseEndsTheHotkeyWhileItsModifiersAreStillHeld) {
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  const auto id = add(*manager, "ctrl+alt+k");
  key(kCtrlL, true);
  key(kAltL, true);
  key(kK, true);
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed}));
  key(kK, false);
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released})) << "before the modifiers go up";
  key(kK, true);  // again, still holding the modifiers
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed}));
  key(kK, false);
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released}));
  key(kAltL, false);
  key(kCtrlL, false);
  tap(kF1);
  EXPECT_EQ(manager->try_recv(), std::nullopt) << "one release each, none for the modifiers";
}

TEST_F(X11KeySource, AHeldHotkeyPressesOnceAndReleasesOnce) {
  open_focused_window();
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  const auto id = add(*manager, "ctrl+alt+k");
  const auto marker = add(*manager, "f1");

  key(kCtrlL, true);
  key(kAltL, true);
  key(kK, true);
  std::this_thread::sleep_for(1s);  // held long enough for the server's auto-repeat
  key(kK, false);
  key(kAltL, false);
  key(kCtrlL, false);
  tap(kF1);
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed}));
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released}));
  EXPECT_EQ(next(*manager), (HotkeyEvent{marker, HotkeyState::Pressed}));
  tap(kJ);
  for (const auto& p : presses_until(kJ)) EXPECT_NE(p.keycode, kK) << "a repeat leaked to the window";
}

// How long the server waits before it repeats a held key, and between repeats.
std::pair<std::chrono::milliseconds, std::chrono::milliseconds> auto_repeat(Display* d) {
  unsigned delay = 660, interval = 40;
  XkbGetAutoRepeatRate(d, XkbUseCoreKbd, &delay, &interval);
  return {std::chrono::milliseconds(delay), std::chrono::milliseconds(interval)};
}

TEST_F(X11KeySource, ALongHoldLetGoModifiersFirstTypesNothingIntoTheFocusedWindow) {
  open_focused_window();
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  const auto id = add(*manager, "ctrl+super+r");
  // The hold is the input itself: long enough for the server to repeat R with the modifiers
  // held, then for several repeats after they went up.
  const auto [delay, interval] = auto_repeat(driver);
  key(kCtrlL, true);
  key(kSuperL, true);
  key(kR, true);
  std::this_thread::sleep_for(delay + 3 * interval);
  key(kCtrlL, false);
  key(kSuperL, false);
  std::this_thread::sleep_for(delay + 5 * interval);
  key(kR, false);
  tap(kJ);
  for (const auto& p : presses_until(kJ)) EXPECT_NE(p.keycode, kR) << "a repeat reached the window";
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed}));
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released}));

  // Once R is up it is the window's again, alone and with the modifiers of no hotkey.
  tap(kR);
  key(kShiftL, true);
  tap(kR);
  key(kShiftL, false);
  tap(kJ);
  std::vector<unsigned> rs;
  for (const auto& p : presses_until(kJ)) {
    if (p.keycode == kR) rs.push_back(p.state & ShiftMask);
  }
  EXPECT_EQ(rs, (std::vector<unsigned>{0, ShiftMask}));
  // And the hotkey is kept again as before.
  key(kCtrlL, true);
  key(kSuperL, true);
  tap(kR);
  key(kSuperL, false);
  key(kCtrlL, false);
  tap(kJ);
  for (const auto& p : presses_until(kJ)) EXPECT_NE(p.keycode, kR) << "the hotkey reached the window";
}

// Whether the driver's grab of `keycode` with `mask` is refused (someone else holds it).
bool grab_refused(Display* driver, unsigned keycode, unsigned mask) {
  g_x_errors = 0;
  auto previous = XSetErrorHandler(count_error);
  XGrabKey(driver, static_cast<int>(keycode), mask, DefaultRootWindow(driver), False, GrabModeAsync, GrabModeAsync);
  XSync(driver, False);
  const bool refused = g_x_errors != 0;
  if (!refused) XUngrabKey(driver, static_cast<int>(keycode), mask, DefaultRootWindow(driver));
  XSync(driver, False);
  XSetErrorHandler(previous);
  return refused;
}

TEST_F(X11KeySource, TheHotkeyIsGrabbedWithCapsLockAndNumLockOnToo) {
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  add(*manager, "ctrl+alt+k");
  const unsigned base = ControlMask | Mod1Mask;  // Xvfb's keyboard: Alt is Mod1, NumLock Mod2
  const struct {
    unsigned extra;
    const char* name;
  } variants[] = {{0, "plain"}, {LockMask, "Caps Lock"}, {Mod2Mask, "NumLock"}, {LockMask | Mod2Mask, "both"}};
  for (const auto& v : variants) EXPECT_TRUE(grab_refused(driver, kK, base | v.extra)) << v.name;
  EXPECT_FALSE(grab_refused(driver, kK, base | ShiftMask)) << "other modifiers are not taken";
  EXPECT_FALSE(grab_refused(driver, kK, ControlMask | Mod2Mask)) << "nor a part of the hotkey's own";
}

TEST_F(X11KeySource, AGrabAnotherClientHeldForAMomentIsTakenOnceItIsFree) {
  // The driver holds ctrl+alt+k when the hotkey is registered, then lets go of it.
  XGrabKey(driver, kK, ControlMask | Mod1Mask, DefaultRootWindow(driver), False, GrabModeAsync, GrabModeAsync);
  XSync(driver, False);
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  add(*manager, "ctrl+alt+k");
  EXPECT_TRUE(grab_refused(driver, kK, ControlMask | Mod1Mask | LockMask)) << "the other variants are ours";
  XUngrabKey(driver, kK, ControlMask | Mod1Mask, DefaultRootWindow(driver));
  XSync(driver, False);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    taken = grab_refused(driver, kK, ControlMask | Mod1Mask);
    if (!taken) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(taken) << "the refused grab was never asked for again";
}

TEST_F(X11KeySource, AGrabAnotherClientHoldsWellPastTheFirstRetryIsTakenSoonAfterItIsFree) {
  // Another client (a dialog grabbing the key, a shortcut tool) holds ctrl+alt+k for a while: the
  // refused grab is asked for again and again while it is held, and taken soon after it is let go.
  XGrabKey(driver, kK, ControlMask | Mod1Mask, DefaultRootWindow(driver), False, GrabModeAsync, GrabModeAsync);
  XSync(driver, False);
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  const auto id = add(*manager, "ctrl+alt+k");
  // Held far beyond the first retry (25 ms): the hook keeps seeing the hotkey meanwhile.
  std::this_thread::sleep_for(400ms);
  key(kCtrlL, true);
  key(kAltL, true);
  tap(kK);
  key(kAltL, false);
  key(kCtrlL, false);
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed})) << "observed while another client holds it";
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released}));
  std::this_thread::sleep_for(400ms);
  XUngrabKey(driver, kK, ControlMask | Mod1Mask, DefaultRootWindow(driver));
  XSync(driver, False);
  // The retries are at most a second apart: ten seconds is generous, an hour is not.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    taken = grab_refused(driver, kK, ControlMask | Mod1Mask);
    if (!taken) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(taken) << "the grab held by another client past the first retry was never taken once it was free";

  // Ours now: the chord no longer reaches the focused window.
  open_focused_window();
  key(kCtrlL, true);
  key(kAltL, true);
  tap(kK);
  key(kAltL, false);
  key(kCtrlL, false);
  tap(kJ);
  for (const auto& p : presses_until(kJ)) EXPECT_NE(p.keycode, kK) << "the hotkey reached the window";
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed}));
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released}));
}

TEST_F(X11KeySource, AKeptPressLetsGoOfItsKeyInEveryOtherModifierStateOnceItIsUp) {
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  const auto id = add(*manager, "ctrl+alt+k");
  // The states of K no hotkey names, which a kept press takes while it is down.
  const struct {
    unsigned mask;
    const char* name;
  } others[] = {{0, "plain"}, {ShiftMask, "Shift"}, {ControlMask, "Control"}, {Mod1Mask, "Alt"},
                {ControlMask | Mod1Mask | ShiftMask, "Control+Alt+Shift"}};
  for (const auto& o : others) ASSERT_FALSE(grab_refused(driver, kK, o.mask)) << "before the press: " << o.name;

  // A kept press: while it is down, every state of K is the hook's (so that its repeats stay kept
  // when the modifiers go up first). Not probed here: a probe's own grab, made at the moment the
  // hook takes the key, would take that state from it.
  key(kCtrlL, true);
  key(kAltL, true);
  key(kK, true);
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Pressed}));
  key(kK, false);
  key(kAltL, false);
  key(kCtrlL, false);
  EXPECT_EQ(next(*manager), (HotkeyEvent{id, HotkeyState::Released}));
  // Up: the key is the other clients' again in every state but the hotkey's own (a refused probe
  // changes nothing, so each is asked until the hook has let go, or the deadline).
  for (const auto& o : others) {
    EXPECT_TRUE(testing::eventually([&] { return !grab_refused(driver, kK, o.mask); }, 5s))
        << "K with " << o.name << " is still grabbed after the kept press went up";
  }
  // The hotkey's own grabs come back (the probes above may have crossed the hook's regrab, which
  // it then asks for again).
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask)}) {
    EXPECT_TRUE(testing::eventually([&] { return grab_refused(driver, kK, ControlMask | Mod1Mask | extra); }, 5s))
        << "the hotkey's own grab did not come back (extra mask " << extra << ")";
  }
  // And a plain K typed now reaches the focused window without passing through the hook.
  open_focused_window();
  tap(kK);
  tap(kJ);
  std::vector<unsigned> keys;
  for (const auto& p : presses_until(kJ)) keys.push_back(p.keycode);
  EXPECT_EQ(keys, (std::vector<unsigned>{kK, kJ}));
  EXPECT_EQ(manager->try_recv(), std::nullopt) << "a plain K is no hotkey";
}

TEST_F(X11KeySource, WithoutADisplayTheStartFailsWithThePermissionText) {
  // "unix/": without it Xlib tries 127.0.0.1 port (6000 + N) mod 65536 once the socket fails, and
  // a fake of a test running beside this one can sit there and never answer the X handshake.
  auto manager = HotkeyManager::create(make_x11_key_source("unix/:64999"));
  ASSERT_FALSE(manager.has_value());
  EXPECT_EQ(manager.error().message(),
            "Accessibility permission not granted. Please enable it in System Settings > Privacy & Security > "
            "Accessibility");
}

TEST_F(X11KeySource, ADroppedManagerLetsGoOfItsGrabs) {
  auto manager = start_manager();
  ASSERT_TRUE(manager);
  add(*manager, "ctrl+alt+k");

  auto try_grab = [&] {
    g_x_errors = 0;
    auto previous = XSetErrorHandler(count_error);
    XGrabKey(driver, kK, ControlMask | Mod1Mask, DefaultRootWindow(driver), False, GrabModeAsync, GrabModeAsync);
    XSync(driver, False);
    XSetErrorHandler(previous);
    return g_x_errors == 0;
  };
  EXPECT_FALSE(try_grab()) << "the manager holds the grab while it lives";
  const auto before = std::chrono::steady_clock::now();
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_TRUE(try_grab()) << "a second client can grab the key once the manager is gone";
}

}  // namespace
}  // namespace orvalo::platform
