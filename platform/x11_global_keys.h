// Desktop-wide key combinations on an X11 session, the way a desktop shell's global-shortcut
// service offers them: a passive grab of the key on the root window (with the CapsLock and
// NumLock variants of its modifier mask), a press and a release reported for each use, the
// server's auto-repeat made detectable so a held key is one press.
//
//   auto keys = platform::X11GlobalKeys::open({}, [](std::uint64_t token, bool pressed) { ... });
//   if (auto r = (*keys)->grab(7, platform::X11GlobalKeys::CONTROL | platform::X11GlobalKeys::ALT,
//                              nimbo_keys::Key::D); !r) ... r.error() ...   // another client holds it
//   (*keys)->ungrab(7);
//
// The connection is our own. grab() and ungrab() run on the caller's thread and wait for the
// server's answer; the callback runs on the reader thread of this object. Destroying the object
// lets go of every grab and joins the reader.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "nimbo_keys/key.h"

namespace orvalo::platform {

class X11GlobalKeys {
 public:
  static constexpr unsigned SHIFT = 1, CONTROL = 2, ALT = 4, SUPER = 8;
  using Callback = std::function<void(std::uint64_t token, bool pressed)>;

  // Opens `display` (empty: $DISPLAY); an error text when it cannot be opened.
  static std::expected<std::unique_ptr<X11GlobalKeys>, std::string> open(std::string display, Callback on_event);
  virtual ~X11GlobalKeys() = default;

  // Grabs `key` with exactly `modifiers` (SHIFT | CONTROL | ALT | SUPER) for `token`. Fails, and
  // holds nothing, when the key has no key code here or when the server refuses (BadAccess:
  // another client holds the same combination).
  virtual std::expected<void, std::string> grab(std::uint64_t token, unsigned modifiers, nimbo_keys::Key key) = 0;
  // Lets go of the grab of `token`; false when there was none.
  virtual bool ungrab(std::uint64_t token) = 0;
};

}  // namespace orvalo::platform
