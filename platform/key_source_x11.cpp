#include "platform/key_source_x11.h"

#include "platform/x11_support.h"
#include "platform/x11_windows.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace orvalo::platform {
namespace {

using nimbo_keys::Hotkey;
using nimbo_keys::Key;
using nimbo_keys::Modifiers;
using nimbo_keys::RawEvent;
using nimbo_keys::TapSink;

// Waits for the server and answers whether a request since the last call failed.
bool request_failed(Display* display) { return x_request_error(display) != 0; }

bool has_xinput_2_2(Display* display, int* opcode) {
  int event, error;
  if (!XQueryExtension(display, "XInputExtension", opcode, &event, &error)) return false;
  int major = 2, minor = 2;
  return XIQueryVersion(display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
}

// XF86Fn, the keysym of KEY_FN (evdev keysyms start at 0x10081000).
constexpr KeySym kXF86Fn = 0x10081000 + 0x1D0;

std::optional<Modifiers> modifier_for_keysym(KeySym sym) {
  switch (sym) {
    case XK_Shift_L: return Modifiers::SHIFT_LEFT;
    case XK_Shift_R: return Modifiers::SHIFT_RIGHT;
    case XK_Control_L: return Modifiers::CTRL_LEFT;
    case XK_Control_R: return Modifiers::CTRL_RIGHT;
    case XK_Alt_L:
    case XK_Meta_L: return Modifiers::OPT_LEFT;
    case XK_Alt_R:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift: return Modifiers::OPT_RIGHT;
    case XK_Super_L: return Modifiers::CMD_LEFT;
    case XK_Super_R: return Modifiers::CMD_RIGHT;
    case kXF86Fn:
    case XF86XK_WakeUp: return Modifiers::FN;
    default: return std::nullopt;
  }
}

std::optional<Key> key_for_button(int button) {
  switch (button) {
    case 1: return Key::MouseLeft;
    case 2: return Key::MouseMiddle;
    case 3: return Key::MouseRight;
    case 8: return Key::MouseX1;
    case 9: return Key::MouseX2;
    default: return std::nullopt;  // 4 to 7 are the wheel
  }
}

class X11KeySource final : public nimbo_keys::KeySource {
 public:
  explicit X11KeySource(std::string display) : display_name_(std::move(display)) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~X11KeySource() override {
    close();
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  bool trusted() override { return x11::key_listener_opens(display_name_); }

  std::expected<void, std::string> open() override {
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (!display_) return std::unexpected(std::string("Cannot open the X display"));
    if (!has_xinput_2_2(display_, &xi_opcode_)) {
      close();
      return std::unexpected(std::string("The X server lacks XInput 2.2"));
    }
    int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &xkb_event_base_, &error, &major, &minor)) {
      close();
      return std::unexpected(std::string("The X server lacks the keyboard extension"));
    }
    watch_x_errors(display_);
    root_ = DefaultRootWindow(display_);

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XISelectEvents(display_, root_, &mask, 1);
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                          XkbModifierStateMask | XkbModifierLockMask);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    load_keyboard_map();
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
      mods_ = state.mods;
      caps_locked_ = (state.locked_mods & LockMask) != 0;
    }
    if (request_failed(display_)) {
      close();
      return std::unexpected(std::string("The X server refused the event selection"));
    }
    return {};
  }

  bool run_slice(std::chrono::milliseconds timeout, TapSink& sink) override {
    if (!display_) return false;
    if (retry_at_) {
      const auto now = Clock::now();
      if (now >= *retry_at_) {
        apply_grabs();
      } else {
        timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(*retry_at_ - now));
      }
    }
    if (XPending(display_) == 0) {
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(timeout.count())) < 0 && errno != EINTR) return false;
      if (fds[0].revents & (POLLHUP | POLLERR)) return false;
      std::uint64_t drained;
      while (read(wake_fd_, &drained, sizeof drained) > 0) {
      }
    }
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event, sink);
    }
    return true;
  }

  void set_swallowed(const std::vector<Hotkey>& hotkeys) override {
    wanted_ = hotkeys;
    retry_delay_ = kFirstRetry;
    if (display_) apply_grabs();
  }

  void wake() override {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }

  void close() override {
    if (!display_) return;
    for (const auto& [keycode, mask] : grabs_) XUngrabKey(display_, static_cast<int>(keycode), mask, root_);
    for (unsigned keycode : held_) XUngrabKey(display_, static_cast<int>(keycode), AnyModifier, root_);
    grabs_.clear();
    held_.clear();
    retry_at_.reset();
    XSync(display_, False);
    unwatch_x_errors(display_);
    XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  using Grab = std::pair<unsigned, unsigned>;  // keycode, modifier mask
  using Clock = std::chrono::steady_clock;
  // A grab another client holds is asked for again after these delays, doubling up to the last.
  static constexpr std::chrono::milliseconds kFirstRetry{25}, kLastRetry{1000};

  // The hook's modifier mask from an X modifier state.
  std::uint32_t flags_from(unsigned state) const {
    std::uint32_t f = 0;
    if (state & ShiftMask) f |= RawEvent::SHIFT;
    if (state & ControlMask) f |= RawEvent::CONTROL;
    if (state & alt_mask_) f |= RawEvent::OPTION;
    if (state & super_mask_) f |= RawEvent::COMMAND;
    if (caps_locked_) f |= RawEvent::CAPS_LOCK;
    if (!fn_held_.empty()) f |= RawEvent::FUNCTION;
    return f;
  }

  void load_keyboard_map() {
    modifier_of_.fill(std::nullopt);
    int min_code, max_code;
    XDisplayKeycodes(display_, &min_code, &max_code);
    for (int kc = min_code; kc <= max_code && kc < 256; ++kc) {
      modifier_of_[kc] = modifier_for_keysym(XkbKeycodeToKeysym(display_, static_cast<KeyCode>(kc), 0, 0));
    }
    const auto masks = x_modifier_masks(display_);
    alt_mask_ = masks.alt;
    super_mask_ = masks.super;
    numlock_mask_ = masks.num_lock;
  }

  unsigned grab_mask(Modifiers m) const {
    unsigned mask = 0;
    if (m.intersects(Modifiers::SHIFT)) mask |= ShiftMask;
    if (m.intersects(Modifiers::CTRL)) mask |= ControlMask;
    if (m.intersects(Modifiers::OPT)) mask |= alt_mask_;
    if (m.intersects(Modifiers::CMD)) mask |= super_mask_;
    return mask;
  }

  void apply_grabs() {
    std::set<Grab> wanted;
    for (const auto& hotkey : wanted_) {
      // Mouse buttons are never swallowed; Caps Lock toggles its lock whatever a grab does.
      if (!hotkey.key || *hotkey.key == Key::CapsLock) continue;
      const unsigned base = grab_mask(hotkey.modifiers);
      for (unsigned keycode : x11_keycodes_for(*hotkey.key)) {
        for (unsigned extra : {0u, unsigned(LockMask), numlock_mask_, unsigned(LockMask) | numlock_mask_}) {
          wanted.insert({keycode, base | extra});
        }
      }
    }
    for (auto it = grabs_.begin(); it != grabs_.end();) {
      if (wanted.contains(*it)) {
        ++it;
        continue;
      }
      XUngrabKey(display_, static_cast<int>(it->first), it->second, root_);
      it = grabs_.erase(it);
    }
    bool refused = false;
    for (const auto& grab : wanted) {
      if (grabs_.contains(grab)) continue;
      // A held key's grab of every modifier state stands in for its own grabs until it goes up.
      if (held_.contains(grab.first)) continue;
      XGrabKey(display_, static_cast<int>(grab.first), grab.second, root_, False, GrabModeAsync, GrabModeSync);
      // Another client holding the same grab refuses ours (BadAccess): the hotkey is still
      // observed, and the grab is asked for again shortly, since the other client may hold it
      // only for a moment (a shortcut tool probing it, a dialog grabbing Escape).
      if (!request_failed(display_)) {
        grabs_.insert(grab);
      } else {
        refused = true;
      }
    }
    XSync(display_, False);
    if (refused) {
      retry_at_ = Clock::now() + retry_delay_;
      retry_delay_ = std::min(retry_delay_ * 2, kLastRetry);
    } else {
      retry_at_.reset();
      retry_delay_ = kFirstRetry;
    }
  }

  // After a kept press of `keycode`: the key is grabbed in every modifier state until it goes up,
  // so that its auto-repeats keep coming to us when the modifiers are let go first (the grabs of
  // the hotkeys hold only with their modifiers). One request covers every state unless another
  // client grabs the key with some modifiers; then each state is asked for on its own.
  void hold_key(unsigned keycode) {
    if (held_.contains(keycode)) return;
    held_.insert(keycode);
    XGrabKey(display_, static_cast<int>(keycode), AnyModifier, root_, False, GrabModeAsync, GrabModeSync);
    if (request_failed(display_)) {
      for (unsigned mask = 0; mask < 256; ++mask)
        XGrabKey(display_, static_cast<int>(keycode), mask, root_, False, GrabModeAsync, GrabModeSync);
      (void)request_failed(display_);  // the states another client holds stay theirs
    }
    // The grab of every state replaced this key's own grabs; they come back when it goes up.
    for (auto it = grabs_.begin(); it != grabs_.end();) {
      it = it->first == keycode ? grabs_.erase(it) : std::next(it);
    }
  }

  // The key of a hold went up: its grabs are the hotkeys' own again.
  void release_key(unsigned keycode) {
    if (!held_.erase(keycode)) return;
    XUngrabKey(display_, static_cast<int>(keycode), AnyModifier, root_);
    apply_grabs();
  }

  void handle(XEvent& event, TapSink& sink) {
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
      if (XGetEventData(display_, &event.xcookie)) {
        handle_raw(event.xcookie.evtype, *static_cast<XIRawEvent*>(event.xcookie.data), sink);
        XFreeEventData(display_, &event.xcookie);
      }
      return;
    }
    if (event.type == xkb_event_base_) {
      const auto& xkb = reinterpret_cast<XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbStateNotify) {
        mods_ = xkb.state.mods;
        const bool locked = (xkb.state.locked_mods & LockMask) != 0;
        if (locked != caps_locked_) {
          caps_locked_ = locked;
          sink.handle({RawEvent::Type::LockKey, flags_from(mods_), Key::CapsLock, {}});
        }
      }
      return;
    }
    switch (event.type) {
      case KeyPress: {
        // A grabbed key: the keyboard is frozen until we answer, so answer at once.
        const unsigned kc = event.xkey.keycode;
        bool swallow;
        if (kc < 256 && pending_[kc].time == event.xkey.time && pending_[kc].valid) {
          swallow = pending_[kc].swallow;
        } else {
          swallow = sink.would_swallow(x11_keycode_to_key(kc), flags_from(event.xkey.state));
        }
        if (kc < 256) pending_[kc].valid = false;
        // A kept press would leave the keyboard grabbed until the key goes up, and while a grab
        // is active the focused window counts itself unfocused (toolkits drop the focus on the
        // grab's FocusOut), so its focused field could not be read during a held shortcut. The
        // press is ours already: let the grab go at once. The raw events still report the key's
        // repeats and release; a repeat activates the passive grab again and is kept the same way.
        // The grab is let go without thawing it first: a thaw would hand every key event queued
        // while the keyboard was frozen to us, under the grab, and the focused window would miss
        // them; let go of, the frozen keyboard's queue goes where it would have gone.
        if (swallow) {
          XUngrabKeyboard(display_, event.xkey.time);
        } else {
          XAllowEvents(display_, ReplayKeyboard, event.xkey.time);
        }
        XFlush(display_);
        break;
      }
      case KeyRelease: {
        // While our grab is active the server sends the grabbed key's release to us as a core
        // event and not as a raw one: report it here unless the raw release came first.
        const unsigned kc = event.xkey.keycode;
        if (kc < 256 && key_down_[kc]) {
          key_down_[kc] = false;
          const auto key = x11_keycode_to_key(kc);
          if (key != Key::CapsLock) sink.handle({RawEvent::Type::KeyUp, flags_from(mods_), key, {}});
          release_key(kc);
        }
        break;
      }
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        load_keyboard_map();
        apply_grabs();
        break;
      default:
        break;
    }
  }

  void handle_raw(int type, const XIRawEvent& raw, TapSink& sink) {
    const bool down = type == XI_RawKeyPress || type == XI_RawButtonPress;
    if (type == XI_RawButtonPress || type == XI_RawButtonRelease) {
      if (auto key = key_for_button(raw.detail)) {
        sink.handle({down ? RawEvent::Type::ButtonDown : RawEvent::Type::ButtonUp, flags_from(mods_), key, {}});
      }
      return;
    }
    if (type != XI_RawKeyPress && type != XI_RawKeyRelease) return;
    const unsigned kc = static_cast<unsigned>(raw.detail);
    const bool repeat = (raw.flags & XIKeyRepeat) != 0;
    if (kc < 256 && modifier_of_[kc]) {
      if (repeat) return;
      const auto side = *modifier_of_[kc];
      if (side == Modifiers::FN) {
        if (down) {
          fn_held_.insert(kc);
        } else {
          fn_held_.erase(kc);
        }
      }
      sink.handle({down ? RawEvent::Type::ModifierDown : RawEvent::Type::ModifierUp, flags_from(mods_),
                   std::nullopt, side});
      return;
    }
    const auto key = x11_keycode_to_key(kc);
    if (key == Key::CapsLock) return;  // reported from the lock state
    if (kc < 256) {
      if (!down && !key_down_[kc]) return;  // already reported from the grab's core release
      key_down_[kc] = down;
    }
    const bool swallow =
        sink.handle({down ? RawEvent::Type::KeyDown : RawEvent::Type::KeyUp, flags_from(mods_), key, {}});
    if (kc >= 256) return;
    if (down) {
      pending_[kc] = {raw.time, swallow, true};
      if (swallow) hold_key(kc);
    } else {
      release_key(kc);
    }
  }

  struct Pending {
    Time time = 0;
    bool swallow = false;
    bool valid = false;
  };

  std::string display_name_;
  int wake_fd_ = -1;
  Display* display_ = nullptr;
  Window root_ = 0;
  int xi_opcode_ = 0;
  int xkb_event_base_ = 0;
  unsigned mods_ = 0;
  bool caps_locked_ = false;
  unsigned alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask, numlock_mask_ = Mod2Mask;
  std::array<std::optional<Modifiers>, 256> modifier_of_{};
  std::set<unsigned> fn_held_;
  std::array<Pending, 256> pending_{};
  std::array<bool, 256> key_down_{};  // a raw press seen, its release not yet reported
  std::vector<Hotkey> wanted_;
  std::set<Grab> grabs_;
  std::set<unsigned> held_;  // keycodes grabbed in every modifier state while a kept press is down
  std::optional<Clock::time_point> retry_at_;  // when refused grabs are asked for again
  std::chrono::milliseconds retry_delay_ = kFirstRetry;
};

}  // namespace

std::shared_ptr<nimbo_keys::KeySource> make_x11_key_source(std::string display) {
  return std::make_shared<X11KeySource>(std::move(display));
}

}  // namespace orvalo::platform
