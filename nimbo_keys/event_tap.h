// The lowest layer of the keyboard hook: a tap that sees every key, modifier and mouse-button
// event of the session, keeps track of which modifier keys are held (each side apart, plus the
// Function key), reports each relevant event as a `TapEvent` and swallows the key events of the
// hotkeys in a shared blocking set so the focused application never sees them.
//
// The events come from a `KeySource` of the platform layer (the X11 one, or the scripted fake in
// tests). The rules applied to each event are the pure function `tap_callback`.
//
//   auto listener = spawn_event_tap_thread(platform::make_x11_key_source(), blocking_set);
//   while (auto r = listener->events().recv_for(100ms); ...) { ... r.value->key ... }
//   // dropping the listener stops the source (it lets go of every grab) and joins its thread
//
// Threads: the tap thread runs the source and the callback; the listener's owner reads the
// events, or an observer handed to spawn_event_tap_thread is called with each of them on the tap
// thread itself (one thread hop less between a key and whoever acts on it). Lock order: the tap
// state first, the blocking set second; an observer runs with the tap state locked and must not
// block or call back into the listener.
#pragma once

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/channel.h"
#include "nimbo_keys/hotkey.h"

namespace orvalo::nimbo_keys {

// One event reported by the tap.
struct TapEvent {
  enum Kind : std::uint32_t { KeyOrButton = 0, ModifierChanged = 1 };
  std::uint32_t kind = KeyOrButton;
  Modifiers changed;       // ModifierChanged only: the single flag of the key that went down or up
  Modifiers modifiers;     // the modifiers held after this event, FN from the event's own flags
  bool is_down = false;    // press or release; for Caps Lock the lock state
  std::optional<Key> key;  // the key or mouse button; none for ModifierChanged

  bool operator==(const TapEvent&) const = default;
};

// The hotkeys whose key events are swallowed; shared by the hotkey manager and the tap.
struct BlockingSet {
  std::mutex mutex;
  std::unordered_set<Hotkey> hotkeys;
};

// What a key source saw, in the terms of the hook. `flags` is the keyboard's modifier state at
// the event (one bit per group, whichever side is down), with Caps Lock's lock state and the
// Function key.
struct RawEvent {
  enum class Type : std::uint8_t {
    ModifierDown,  // a modifier key went down: `modifier` names its side (or FN)
    ModifierUp,    // ... went up
    LockKey,       // Caps Lock toggled: `key` is CapsLock, the new state is in `flags`
    KeyDown,       // a key went down (auto-repeats too); `key` none when it has no Key
    KeyUp,
    ButtonDown,    // a mouse button; `key` is the button
    ButtonUp,
  };
  static constexpr std::uint32_t CAPS_LOCK = 0x01, SHIFT = 0x02, CONTROL = 0x04, OPTION = 0x08, COMMAND = 0x10,
                                 FUNCTION = 0x20;

  Type type = Type::KeyDown;
  std::uint32_t flags = 0;
  std::optional<Key> key;
  Modifiers modifier;
};

struct TapOutcome {
  bool swallow = false;
  std::optional<TapEvent> report;
};

// Whether some hotkey in `set` has exactly `key` (none matches only none) and modifiers that
// match `held`. No set: false.
bool blocking_set_matches(BlockingSet* set, Modifiers held, std::optional<Key> key);

// `tracked` with FN set exactly when `flags` has the Function bit.
Modifiers reported_modifiers(Modifiers tracked, std::uint32_t flags);

// Brings the tracked modifiers in line with a modifier mask, group by group: a group whose bit
// is absent loses both sides; a group whose bit is present with no side tracked gets its left
// side. FN is not touched.
void resync_modifiers(Modifiers& tracked, std::uint32_t flags);

// What the tap remembers between events: the modifiers held, side by side, and the keys whose
// press a hotkey kept and that have not gone up since.
struct TapState {
  Modifiers tracked;
  std::bitset<kKeyCount> kept;

  bool is_kept(std::optional<Key> key) const { return key && kept.test(static_cast<std::size_t>(*key)); }
};

// The tap's rules for one event: updates `state`, says whether the event is swallowed and what
// is reported. Left and right mouse buttons are reported only with a modifier held; mouse
// buttons are never swallowed; a key without a Key while Function is held passes unreported.
// A key whose press a hotkey swallowed stays the hotkey's until it goes up: its auto-repeats and
// its release are swallowed too, whatever the modifiers do meanwhile (letting go of the modifiers
// before the letter of a long-held chord must not type the repeating letter into the focused
// application).
TapOutcome tap_callback(TapState& state, const RawEvent& event, BlockingSet* blocking);

// The tap thread's view of the callback, handed to the source.
class TapSink {
 public:
  virtual ~TapSink() = default;
  // Applies the rules to `event`, reports it, and answers whether to swallow it.
  virtual bool handle(const RawEvent& event) = 0;
  // Whether a key down with `key` at `flags` would be swallowed now (nothing is reported): a
  // matching hotkey, or a key still kept from an earlier swallowed press.
  virtual bool would_swallow(std::optional<Key> key, std::uint32_t flags) = 0;
};

// The platform's source of key and mouse events. Created on any thread; every method but
// trusted() and wake() runs on the tap thread.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Whether the session lets this process observe the keyboard (checked before any thread).
  virtual bool trusted() = 0;
  // Connects; an error text on failure.
  virtual std::expected<void, std::string> open() = 0;
  // Waits at most `timeout` for input and hands every event to `sink`; false once the source
  // is gone for good (the connection broke).
  virtual bool run_slice(std::chrono::milliseconds timeout, TapSink& sink) = 0;
  // From now on swallows the key events of these hotkeys (and no others).
  virtual void set_swallowed(const std::vector<Hotkey>& hotkeys) = 0;
  // Safe from any thread: makes a running run_slice return soon.
  virtual void wake() = 0;
  // Lets go of everything (grabs, connection).
  virtual void close() = 0;
};

// A running tap. Dropping it stops the tap thread within about 0.1 s and joins it.
class EventTapListener {
 public:
  struct Control;

  EventTapListener(std::shared_ptr<Control> control, std::thread thread, core::Receiver<TapEvent> events,
                   std::shared_ptr<BlockingSet> blocking);
  EventTapListener(EventTapListener&&) noexcept = default;
  EventTapListener& operator=(EventTapListener&&) = delete;
  ~EventTapListener();

  core::Receiver<TapEvent>& events() { return events_; }
  // Makes the source swallow what the blocking set holds now; returns once that is in effect
  // (or after a second at most, or at once when the tap thread has ended).
  void blocking_set_changed();

 private:
  std::shared_ptr<Control> control_;
  std::thread thread_;
  core::Receiver<TapEvent> events_;
  std::shared_ptr<BlockingSet> blocking_;
};

// Called on the tap thread with each reported event, in order, in place of the event channel.
using TapObserver = std::function<void(const TapEvent&)>;

// Starts the tap thread and blocks until the source is open. Fails with AccessibilityNotGranted
// (no thread started) when the source is not trusted, and with EventTapCreation carrying the
// source's text when it cannot open. With an observer the reports go to it and the listener's
// event channel stays empty.
std::expected<EventTapListener, HotkeyError> spawn_event_tap_thread(std::shared_ptr<KeySource> source,
                                                                    std::shared_ptr<BlockingSet> blocking,
                                                                    TapObserver observer = {});

}  // namespace orvalo::nimbo_keys
