// The keyboard hook's key source on an X11 session, in place of a session event tap.
//
// Observation: XInput 2.2 raw key and button events on the root window, so every key, each
// modifier side and the mouse buttons are seen whichever window has the focus. The modifier mask
// of a key event is the keyboard's XKB state at that point of the event stream; Caps Lock is
// reported from its lock state; the Function key is a key whose keysym is XF86Fn or XF86WakeUp.
//
// Swallowing: X has no tap that can drop a chosen event, so each swallowed hotkey with a key has
// a synchronous passive grab of its key (with the NumLock and CapsLock variants of its mask).
// A grabbed press is kept (the key's down, repeats and up never reach the focused window) only
// when the side-aware match holds, and replayed at once to the focused window otherwise. Once a
// press is kept, its key is grabbed in every modifier state until it goes up, so its repeats stay
// kept when the modifiers are let go first. A grab another client holds is asked for again
// shortly, with growing delays. A modifier-only hotkey is observed but its modifiers still reach
// the focused application.
//
// Keys map by keycode (the physical position), not by the layout's keysyms.
//
//   auto listener = nimbo_keys::spawn_event_tap_thread(platform::make_x11_key_source(), blocking);
//
// The source opens its own X connection on the tap thread; trusted() and wake() are safe from
// any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nimbo_keys/event_tap.h"

namespace orvalo::platform {

// A key source on `display` (empty: the DISPLAY variable). trusted() is false when that display
// cannot be opened or lacks XInput 2.2.
std::shared_ptr<nimbo_keys::KeySource> make_x11_key_source(std::string display = {});

// The key at an X keycode (evdev code + 8), by physical position; none for modifier keys and
// keys the hook has no name for.
std::optional<nimbo_keys::Key> x11_keycode_to_key(unsigned keycode);
// Every keycode that carries `key`; empty for mouse buttons and keys without a keycode.
std::vector<unsigned> x11_keycodes_for(nimbo_keys::Key key);

}  // namespace orvalo::platform
