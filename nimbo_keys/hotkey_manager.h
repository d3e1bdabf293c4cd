// The registry of the keyboard hook. It owns a tap started with a blocking set, hands out an id
// per registered hotkey, keeps the blocking set in step so the tap swallows their key events,
// and turns the tap's events, on the tap thread as they come, into one Pressed when a registered
// hotkey becomes held and one Released when it stops being held.
//
//   auto manager = HotkeyManager::create(platform::make_x11_key_source());   // or HotkeyError
//   auto id = (*manager)->register_hotkey(*parse_nimbo_keys_hotkey("ctrl+alt+k"));
//   while (auto e = (*manager)->try_recv()) { ... e->id, e->state ... }
//
// The owner calls every method from one thread; the tap thread runs inside. Lock order: tap
// state, registry, blocking set. Dropping the manager stops the tap thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "nimbo_keys/event_tap.h"

namespace orvalo::nimbo_keys {

enum class HotkeyState : std::uint8_t { Pressed = 0, Released = 1 };

// "Pressed" or "Released".
std::string_view debug_name(HotkeyState state);

struct HotkeyEvent {
  HotkeyId id;
  HotkeyState state = HotkeyState::Pressed;
  bool operator==(const HotkeyEvent&) const = default;
};

// The registered hotkeys and which of them are held. Ids ascend, so several changes caused by
// one event come out in registration order.
struct HotkeyRegistry {
  std::map<std::uint32_t, Hotkey> hotkeys;  // by id
  std::unordered_set<std::uint32_t> pressed;
  std::uint32_t next_id = 0;
};

// The presses and releases one tap event causes; updates `registry.pressed`. A press fires every
// unpressed hotkey with the event's key whose modifiers match; a release ends a held hotkey with
// a key by that key's release or by a modifier release that breaks its match, and ends a held
// modifier-only hotkey by the release of any modifier key.
std::vector<HotkeyEvent> hotkey_changes(HotkeyRegistry& registry, const TapEvent& event);

class HotkeyManager {
 public:
  // Receives each event on the tap thread, in place of try_recv; it must not block (the tap
  // holds the key event until it returns) nor call the manager.
  using EventSink = std::function<void(const HotkeyEvent&)>;

  // Starts the tap on `source`; the tap's errors come back unchanged. With a sink, events go to
  // it as they happen (an owner that waits on something else as well need not poll try_recv).
  static std::expected<std::unique_ptr<HotkeyManager>, HotkeyError> create(std::shared_ptr<KeySource> source,
                                                                          EventSink sink = {});
  ~HotkeyManager();
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // A new id for `hotkey`, whose key events are swallowed from then on. HotkeyAlreadyRegistered
  // when an equal hotkey is registered ("Ctrl+A (id: HotkeyId(0))").
  std::expected<HotkeyId, HotkeyError> register_hotkey(const Hotkey& hotkey);
  // Forgets `id`; HotkeyNotFound when it is not registered.
  std::expected<void, HotkeyError> unregister_hotkey(HotkeyId id);
  // The next event if one is waiting, without blocking.
  std::optional<HotkeyEvent> try_recv();

 private:
  struct Shared {
    std::mutex mutex;
    HotkeyRegistry registry;
  };

  HotkeyManager(EventTapListener listener, std::shared_ptr<BlockingSet> blocking, std::shared_ptr<Shared> shared,
                core::Receiver<HotkeyEvent> events);

  std::optional<EventTapListener> listener_;
  std::shared_ptr<BlockingSet> blocking_;
  std::shared_ptr<Shared> shared_;
  core::Receiver<HotkeyEvent> events_;
};

}  // namespace orvalo::nimbo_keys
