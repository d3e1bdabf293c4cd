#include "nimbo_keys/event_tap.h"

#include <condition_variable>

namespace orvalo::nimbo_keys {
namespace {

struct GroupBit {
  std::uint32_t bit;
  Modifiers left, right;
};

constexpr GroupBit kGroupBits[] = {
    {RawEvent::CONTROL, Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT},
    {RawEvent::SHIFT, Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT},
    {RawEvent::COMMAND, Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT},
    {RawEvent::OPTION, Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT},
};

}  // namespace

bool blocking_set_matches(BlockingSet* set, Modifiers held, std::optional<Key> key) {
  if (!set) return false;
  std::lock_guard lock(set->mutex);
  for (const auto& hotkey : set->hotkeys) {
    if (hotkey.key == key && Modifiers::matches(hotkey.modifiers, held)) return true;
  }
  return false;
}

Modifiers reported_modifiers(Modifiers tracked, std::uint32_t flags) {
  if (flags & RawEvent::FUNCTION) {
    tracked.insert(Modifiers::FN);
  } else {
    tracked.remove(Modifiers::FN);
  }
  return tracked;
}

void resync_modifiers(Modifiers& tracked, std::uint32_t flags) {
  for (const auto& g : kGroupBits) {
    if (!(flags & g.bit)) tracked.remove(g.left | g.right);
  }
  for (const auto& g : kGroupBits) {
    if ((flags & g.bit) && !tracked.intersects(g.left | g.right)) tracked.insert(g.left);
  }
}

TapOutcome tap_callback(TapState& state, const RawEvent& event, BlockingSet* blocking) {
  using Type = RawEvent::Type;
  Modifiers& tracked = state.tracked;
  switch (event.type) {
    case Type::ModifierDown:
    case Type::ModifierUp: {
      // The source tells press from release, so the flag is set or cleared rather than toggled:
      // a missed event cannot leave the side inverted.
      const bool press = event.type == Type::ModifierDown;
      if (press) {
        tracked.insert(event.modifier);
      } else {
        tracked.remove(event.modifier);
      }
      const auto reported = reported_modifiers(tracked, event.flags);
      TapOutcome out;
      out.swallow = press && blocking_set_matches(blocking, reported, std::nullopt);
      out.report = TapEvent{TapEvent::ModifierChanged, event.modifier, reported, press, std::nullopt};
      return out;
    }
    case Type::LockKey: {
      const auto reported = reported_modifiers(tracked, event.flags);
      TapOutcome out;
      out.swallow = blocking_set_matches(blocking, reported, event.key);
      out.report = TapEvent{TapEvent::KeyOrButton, {}, reported, (event.flags & RawEvent::CAPS_LOCK) != 0, event.key};
      return out;
    }
    default:
      break;
  }

  resync_modifiers(tracked, event.flags);
  const auto reported = reported_modifiers(tracked, event.flags);
  const bool down = event.type == Type::KeyDown || event.type == Type::ButtonDown;
  if (event.type == Type::ButtonDown || event.type == Type::ButtonUp) {
    if (!event.key) return {};
    const bool plain_click = *event.key == Key::MouseLeft || *event.key == Key::MouseRight;
    if (plain_click && reported.empty()) return {};
    return {false, TapEvent{TapEvent::KeyOrButton, {}, reported, down, event.key}};
  }
  if (!event.key && (event.flags & RawEvent::FUNCTION)) return {};
  TapOutcome out;
  if (state.is_kept(event.key)) {
    // A repeat or the release of a press a hotkey kept.
    out.swallow = true;
    if (!down) state.kept.reset(static_cast<std::size_t>(*event.key));
  } else {
    out.swallow = blocking_set_matches(blocking, reported, event.key);
    if (out.swallow && down && event.key) state.kept.set(static_cast<std::size_t>(*event.key));
  }
  out.report = TapEvent{TapEvent::KeyOrButton, {}, reported, down, event.key};
  return out;
}

// ---- the tap thread ----

struct EventTapListener::Control {
  std::shared_ptr<KeySource> source;
  std::atomic<bool> running{true};
  std::mutex mutex;
  std::condition_variable applied_cv;
  std::uint64_t requested = 0;  // generations of the blocking set asked for
  std::uint64_t applied = 0;    // ... and put into effect by the tap thread
  bool ended = false;
};

namespace {

class Callbacks final : public TapSink {
 public:
  Callbacks(core::Sender<TapEvent> sender, std::shared_ptr<BlockingSet> blocking, TapObserver observer)
      : sender_(std::move(sender)), blocking_(std::move(blocking)), observer_(std::move(observer)) {}

  bool handle(const RawEvent& event) override {
    std::lock_guard lock(mutex_);
    auto out = tap_callback(state_, event, blocking_.get());
    if (out.report) {
      if (observer_) {
        observer_(*out.report);
      } else {
        sender_.send(*out.report);  // no receiver: the report is dropped
      }
    }
    return out.swallow;
  }

  bool would_swallow(std::optional<Key> key, std::uint32_t flags) override {
    std::lock_guard lock(mutex_);
    if (state_.is_kept(key)) return true;
    return blocking_set_matches(blocking_.get(), reported_modifiers(state_.tracked, flags), key);
  }

 private:
  std::mutex mutex_;  // the tap state, the sender and the observer
  TapState state_;
  core::Sender<TapEvent> sender_;
  std::shared_ptr<BlockingSet> blocking_;
  TapObserver observer_;
};

using StartResult = std::optional<std::string>;  // none: started

void apply_blocking_set(EventTapListener::Control& control, BlockingSet* blocking) {
  std::uint64_t wanted;
  {
    std::lock_guard lock(control.mutex);
    wanted = control.requested;
    if (wanted == control.applied) return;
  }
  std::vector<Hotkey> hotkeys;
  {
    std::lock_guard lock(blocking->mutex);
    hotkeys.assign(blocking->hotkeys.begin(), blocking->hotkeys.end());
  }
  control.source->set_swallowed(hotkeys);
  {
    std::lock_guard lock(control.mutex);
    control.applied = wanted;
  }
  control.applied_cv.notify_all();
}

void run_event_tap(std::shared_ptr<EventTapListener::Control> control, std::shared_ptr<BlockingSet> blocking,
                   core::Sender<TapEvent> sender, TapObserver observer, core::Sender<StartResult> start) {
  auto& source = *control->source;
  if (auto opened = source.open(); !opened) {
    start.send(opened.error());
    return;
  }
  {
    Callbacks callbacks(std::move(sender), blocking, std::move(observer));
    start.send(std::nullopt);
    start.reset();
    while (control->running.load()) {
      if (blocking) apply_blocking_set(*control, blocking.get());
      if (!source.run_slice(std::chrono::milliseconds(100), callbacks)) break;
    }
    source.close();
  }  // the callbacks hold the event sender: dropping them closes the event channel
  {
    std::lock_guard lock(control->mutex);
    control->ended = true;
  }
  control->applied_cv.notify_all();
}

}  // namespace

EventTapListener::EventTapListener(std::shared_ptr<Control> control, std::thread thread,
                                   core::Receiver<TapEvent> events, std::shared_ptr<BlockingSet> blocking)
    : control_(std::move(control)), thread_(std::move(thread)), events_(std::move(events)),
      blocking_(std::move(blocking)) {}

EventTapListener::~EventTapListener() {
  if (!control_) return;  // moved from
  control_->running.store(false);
  control_->source->wake();
  if (thread_.joinable()) thread_.join();
}

void EventTapListener::blocking_set_changed() {
  std::unique_lock lock(control_->mutex);
  const auto wanted = ++control_->requested;
  lock.unlock();
  control_->source->wake();
  lock.lock();
  control_->applied_cv.wait_for(lock, std::chrono::seconds(1),
                                [&] { return control_->applied >= wanted || control_->ended; });
}

std::expected<EventTapListener, HotkeyError> spawn_event_tap_thread(std::shared_ptr<KeySource> source,
                                                                    std::shared_ptr<BlockingSet> blocking,
                                                                    TapObserver observer) {
  if (!source->trusted()) return std::unexpected(HotkeyError::accessibility_not_granted());
  auto [tx, rx] = core::make_channel<TapEvent>();
  auto [start_tx, start_rx] = core::make_channel<StartResult>();
  auto control = std::make_shared<EventTapListener::Control>();
  control->source = std::move(source);
  std::thread thread(run_event_tap, control, blocking, std::move(tx), std::move(observer), std::move(start_tx));
  auto started = start_rx.recv();
  if (!started || *started) {
    thread.detach();
    return std::unexpected(
        HotkeyError::event_tap_creation(started ? **started : "Event tap thread terminated unexpectedly"));
  }
  return EventTapListener(std::move(control), std::move(thread), std::move(rx), std::move(blocking));
}

}  // namespace orvalo::nimbo_keys
