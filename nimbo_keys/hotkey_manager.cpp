/*
 * Turns tap events into hotkey presses and releases and keeps the registry that decides them. The
 * tap thread runs the observer built in create, which calls hotkey_changes under the registry
 * mutex and passes each change to the sink or, without one, to the channel that try_recv reads.
 * Registering and unregistering change the registry and the blocking set under both locks, then
 * tell the listener.
 */
#include "nimbo_keys/hotkey_manager.h"

namespace orvalo::nimbo_keys {

std::string_view debug_name(HotkeyState state) { return state == HotkeyState::Pressed ? "Pressed" : "Released"; }

std::vector<HotkeyEvent> hotkey_changes(HotkeyRegistry& registry, const TapEvent& event) {
  std::vector<HotkeyEvent> changes;
  for (const auto& [id, hotkey] : registry.hotkeys) {
    if (event.is_down) {
      // Both sides may be empty, so a modifier-only hotkey matches a modifier press. The insert
      // comes last because it marks the hotkey as held; on a repeated key-down it reports false
      // and no second Pressed is made.
      if (hotkey.key == event.key && Modifiers::matches(hotkey.modifiers, event.modifiers) &&
          registry.pressed.insert(id).second) {
        changes.push_back({HotkeyId{id}, HotkeyState::Pressed});
      }
      continue;
    }
    if (!registry.pressed.contains(id)) continue;
    bool released;
    if (hotkey.key) {
      // With either-side Ctrl+A held, releasing A ends it, while releasing left Ctrl with right
      // Ctrl still down does not.
      released = event.key == hotkey.key || (!event.key && !Modifiers::matches(hotkey.modifiers, event.modifiers));
    } else {
      released = !event.key;
    }
    if (released) {
      registry.pressed.erase(id);
      changes.push_back({HotkeyId{id}, HotkeyState::Released});
    }
  }
  return changes;
}

std::expected<std::unique_ptr<HotkeyManager>, HotkeyError> HotkeyManager::create(std::shared_ptr<KeySource> source,
                                                                                 EventSink sink) {
  auto blocking = std::make_shared<BlockingSet>();
  auto shared = std::make_shared<Shared>();
  auto [tx, rx] = core::make_channel<HotkeyEvent>();
  // The hotkey changes are worked out on the tap thread, as each event comes, and handed on from
  // there: no thread between the key source and the owner.
  auto observer = [shared, tx = std::move(tx), sink = std::move(sink)](const TapEvent& event) {
    // Held through the sink call too, so a sink that registered a hotkey would deadlock on this
    // mutex.
    std::lock_guard lock(shared->mutex);
    for (const auto& change : hotkey_changes(shared->registry, event)) {
      if (sink) {
        sink(change);
      } else {
        (void)tx.send(change);  // nobody listens any more: dropped
      }
    }
  };
  auto listener = spawn_event_tap_thread(std::move(source), blocking, std::move(observer));
  if (!listener) return std::unexpected(listener.error());
  return std::unique_ptr<HotkeyManager>(
      new HotkeyManager(std::move(*listener), std::move(blocking), std::move(shared), std::move(rx)));
}

HotkeyManager::HotkeyManager(EventTapListener listener, std::shared_ptr<BlockingSet> blocking,
                             std::shared_ptr<Shared> shared, core::Receiver<HotkeyEvent> events)
    : blocking_(std::move(blocking)), shared_(std::move(shared)), events_(std::move(events)) {
  listener_.emplace(std::move(listener));
}

// listener_ is declared first and would otherwise be destroyed last, after the members below it.
HotkeyManager::~HotkeyManager() { listener_.reset(); }  // stops and joins the tap thread

std::expected<HotkeyId, HotkeyError> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  HotkeyId id;
  {
    std::lock_guard lock(shared_->mutex);
    auto& registry = shared_->registry;
    for (const auto& [existing, registered] : registry.hotkeys) {
      // Only exact equality counts: left Ctrl+A and either-side Ctrl+A can both be registered, and
      // one press fires both.
      if (registered == hotkey) return std::unexpected(HotkeyError::already_registered(hotkey, HotkeyId{existing}));
    }
    // Ids are not reused: after 0, 1 and 2, removing 1 still makes the next one 3.
    id = HotkeyId{registry.next_id++};
    registry.hotkeys.emplace(id.value, hotkey);
    std::lock_guard set_lock(blocking_->mutex);
    blocking_->hotkeys.insert(hotkey);
  }
  // Called with both locks released, since the tap state comes before them in the lock order.
  listener_->blocking_set_changed();
  return id;
}

std::expected<void, HotkeyError> HotkeyManager::unregister_hotkey(HotkeyId id) {
  {
    std::lock_guard lock(shared_->mutex);
    auto& registry = shared_->registry;
    auto it = registry.hotkeys.find(id.value);
    if (it == registry.hotkeys.end()) return std::unexpected(HotkeyError::not_found(id));
    // Copied because the erase invalidates `it`, and the blocking set is keyed by the hotkey
    // itself.
    const auto hotkey = it->second;
    registry.hotkeys.erase(it);
    std::lock_guard set_lock(blocking_->mutex);
    blocking_->hotkeys.erase(hotkey);
  }
  listener_->blocking_set_changed();
  return {};
}

std::optional<HotkeyEvent> HotkeyManager::try_recv() {
  // A zero wait makes this a poll; any status other than Value gives none.
  auto r = events_.recv_for(std::chrono::milliseconds(0));
  if (r.status != core::RecvStatus::Value) return std::nullopt;
  return std::move(r.value);
}

}  // namespace orvalo::nimbo_keys
