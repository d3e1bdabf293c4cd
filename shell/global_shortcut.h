// The shell's global-shortcut service: key combinations that reach the application whichever
// window has the focus. A shortcut is registered with a handler; every press and every release
// of it calls the handler once (a key held down is one press, however long the server repeats it).
//
//   auto shortcut = shell::parse_shortcut("ctrl+alt+d");             // or an error text
//   auto& service = shell::global_shortcuts(app);                     // created on first use
//   service.register_shortcut(*shortcut, [](App& app, const Shortcut& s, ShortcutState state) {});
//   service.is_registered(*shortcut);                                 // true
//   service.unregister_shortcut(*shortcut);
//
// Text form: pieces joined by "+", compared in lower case after trimming; the modifiers are "alt",
// "option", "ctrl", "control", "shift", "cmd", "command", "super", "win", "windows" and "meta"
// (cmd and its synonyms are the Super key here); exactly one key, named as the keyboard hook names
// its keys ("a", "f5", "space", "escape", "left", "-"). There are no side-specific modifiers, no
// fn key and no mouse buttons.
//
// On X11 each shortcut is a passive key grab on the root window of a connection of the service's
// own (platform/x11_global_keys.h); a combination another client holds is refused. Registration
// and unregistration are carried out on the main thread of either backend; the caller waits for
// them (a caller on the main thread runs them directly). Handlers run on the service's reader
// thread. The handler table has its own lock. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nimbo_keys/key.h"

namespace orvalo::platform {
class X11GlobalKeys;
}

namespace orvalo::shell {

class App;

struct Shortcut {
  static constexpr unsigned SHIFT = 1, CONTROL = 2, ALT = 4, SUPER = 8;
  unsigned modifiers = 0;
  nimbo_keys::Key key = nimbo_keys::Key::A;

  bool operator==(const Shortcut&) const = default;
  // A number that tells shortcuts apart (modifiers and key).
  std::uint32_t id() const { return (modifiers << 8) | static_cast<std::uint32_t>(key); }
  // "ctrl+alt+d": ctrl, alt, shift, super in that order, then the key's name in lower case.
  std::string text() const;
};

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;

// The parser's error texts: "empty shortcut", "unknown key or modifier '{}'", "no key in the
// shortcut", "more than one key: '{}' and '{}'".
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

class GlobalShortcutService {
 public:
  // The grabs are opened on the first registration, on $DISPLAY.
  explicit GlobalShortcutService(App& app);
  ~GlobalShortcutService();
  GlobalShortcutService(const GlobalShortcutService&) = delete;
  GlobalShortcutService& operator=(const GlobalShortcutService&) = delete;

  bool is_registered(const Shortcut& shortcut) const;
  // Fails with "already registered" when this process holds it, or with the display's reason.
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler);
  // Fails with "not registered" when this process does not hold it.
  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut);

 private:
  std::expected<void, std::string> grab_on_main(const Shortcut& shortcut);
  std::expected<void, std::string> ungrab_on_main(const Shortcut& shortcut);
  void deliver(std::uint64_t id, bool pressed);

  App& app_;
  mutable std::mutex mutex_;  // handlers_
  std::map<std::uint32_t, std::pair<Shortcut, ShortcutHandler>> handlers_;
  std::mutex keys_mutex_;  // keys_ (used on the main thread)
  std::unique_ptr<platform::X11GlobalKeys> keys_;
};

// The application's service (kept in its state map; made on first use).
GlobalShortcutService& global_shortcuts(App& app);

}  // namespace orvalo::shell
