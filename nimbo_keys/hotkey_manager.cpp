#include "nimbo_keys/hotkey_manager.h"

namespace orvalo::nimbo_keys {

std::string_view debug_name(HotkeyState state) { return state == HotkeyState::Pressed ? "Pressed" : "Released"; }

std::vector<HotkeyEvent> hotkey_changes(HotkeyRegistry& registry, const TapEvent& event) {
  std::vector<HotkeyEvent> changes;
  for (const auto& [id, hotkey] : registry.hotkeys) {
    if (event.is_down) {
      if (hotkey.key == event.key && Modifiers::matches(hotkey.modifiers, event.modifiers) &&
          registry.pressed.insert(id).second) {
        changes.push_back({HotkeyId{id}, HotkeyState::Pressed});
      }
      continue;
    }
    if (!registry.pressed.contains(id)) continue;
    bool released;
    if (hotkey.key) {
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
  auto listener = spawn_event_tap_thread(std::move(source), blocking);
  if (!listener) return std::unexpected(listener.error());
  return std::unique_ptr<HotkeyManager>(new HotkeyManager(std::move(*listener), std::move(blocking), std::move(sink)));
}

HotkeyManager::HotkeyManager(EventTapListener listener, std::shared_ptr<BlockingSet> blocking, EventSink sink)
    : blocking_(std::move(blocking)),
      shared_(std::make_shared<Shared>()),
      running_(std::make_shared<std::atomic<bool>>(true)) {
  auto taps = listener.take_events();
  listener_.emplace(std::move(listener));
  auto [tx, rx] = core::make_channel<HotkeyEvent>();
  events_.emplace(std::move(rx));
  event_thread_ = std::thread([taps = std::move(taps), shared = shared_, tx = std::move(tx), running = running_,
                               sink = std::move(sink)]() mutable {
    while (running->load()) {
      auto r = taps.recv_for(std::chrono::milliseconds(100));
      if (r.status == core::RecvStatus::Closed) return;  // the tap is gone
      if (r.status == core::RecvStatus::Timeout) continue;
      std::lock_guard lock(shared->mutex);
      for (const auto& change : hotkey_changes(shared->registry, *r.value)) {
        if (sink) {
          sink(change);
        } else if (!tx.send(change)) {
          return;  // nobody listens any more
        }
      }
    }
  });
}

HotkeyManager::~HotkeyManager() {
  listener_.reset();  // stops the tap; the event thread then finds its input closed
  running_->store(false);
  if (event_thread_.joinable()) event_thread_.join();
}

std::expected<HotkeyId, HotkeyError> HotkeyManager::register_hotkey(const Hotkey& hotkey) {
  HotkeyId id;
  {
    std::lock_guard lock(shared_->mutex);
    auto& registry = shared_->registry;
    for (const auto& [existing, registered] : registry.hotkeys) {
      if (registered == hotkey) return std::unexpected(HotkeyError::already_registered(hotkey, HotkeyId{existing}));
    }
    id = HotkeyId{registry.next_id++};
    registry.hotkeys.emplace(id.value, hotkey);
    std::lock_guard set_lock(blocking_->mutex);
    blocking_->hotkeys.insert(hotkey);
  }
  listener_->blocking_set_changed();
  return id;
}

std::expected<void, HotkeyError> HotkeyManager::unregister_hotkey(HotkeyId id) {
  {
    std::lock_guard lock(shared_->mutex);
    auto& registry = shared_->registry;
    auto it = registry.hotkeys.find(id.value);
    if (it == registry.hotkeys.end()) return std::unexpected(HotkeyError::not_found(id));
    const auto hotkey = it->second;
    registry.hotkeys.erase(it);
    std::lock_guard set_lock(blocking_->mutex);
    blocking_->hotkeys.erase(hotkey);
  }
  listener_->blocking_set_changed();
  return {};
}

std::optional<HotkeyEvent> HotkeyManager::try_recv() {
  auto r = events_->recv_for(std::chrono::milliseconds(0));
  if (r.status != core::RecvStatus::Value) return std::nullopt;
  return std::move(r.value);
}

}  // namespace orvalo::nimbo_keys
