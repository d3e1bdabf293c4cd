/*
 * Turns a burst of text changes in one observed field into a detection once the changes pause.
 * watch_focused_field fills the single slot and installs a callback; each notification bumps that
 * watch's counter and starts a detached thread unless the flag says one is already waiting. The
 * thread ends by posting check_now, which reads whatever element the slot holds at that moment,
 * not the one that started the wait. The counter is shared by pointer, so a thread can outlast its
 * watch.
 */
#include "correction_watcher/correction_watcher.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "correction_tracker/correction_tracker.h"
#include "correction_tracker/types.h"
#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"
#include "shell/app.h"

namespace orvalo::correction_watcher {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::correction_watcher";
constexpr std::chrono::seconds kQuietPeriod{2};
constexpr std::chrono::milliseconds kMessagingTimeout{400};

using Generation = std::atomic<unsigned long long>;

// The one current subscription. Members end in reverse order: the observer goes before the
// element, so no notification arrives for an element that is gone.
struct CorrectionWatch {
  std::unique_ptr<platform::AccessibleElement> element;
  std::unique_ptr<platform::TextChangeObserver> observer;
  std::shared_ptr<Generation> generation;
};

std::mutex g_slot_mutex;
std::optional<CorrectionWatch> g_slot;

std::atomic<bool> g_debounce_running{false};
std::atomic<unsigned long long> g_debounce_started{0};
std::atomic<int> g_debounce_alive{0};  // threads not finished yet (the flag drops before the hop)

std::mutex g_seams_mutex;
std::shared_ptr<platform::TextChangeObservers> g_observers;
core::Sleeper* g_sleeper = nullptr;

std::shared_ptr<platform::TextChangeObservers> observers() {
  std::lock_guard lock(g_seams_mutex);
  // Made on first use and kept; after set_observers(nullptr) the next call makes the platform's
  // observers again.
  if (!g_observers) g_observers = platform::make_text_change_observers();
  return g_observers;
}

core::Sleeper& sleeper() {
  static core::RealSleeper real;
  std::lock_guard lock(g_seams_mutex);
  return g_sleeper ? *g_sleeper : real;
}

void debounce_loop(shell::App* app, std::shared_ptr<Generation> counter, unsigned long long started_with) {
  // Fetched once for the life of the thread, so a sleeper given to set_observers must outlive any
  // debounce already running.
  auto& sleep = sleeper();
  unsigned long long seen = started_with;
  for (;;) {
    sleep.sleep_for(kQuietPeriod);
    const unsigned long long now = counter->load();
    // Started at generation 1, with three more changes during the first sleep: now is 4, seen
    // becomes 4, and a second sleep without a change ends the loop. Detection therefore comes
    // about two to four seconds after the last change.
    if (now == seen) break;
    seen = now;
  }
  // Lowered before the hop, so a notification arriving after this starts a new thread instead of
  // being left to one that no longer samples the counter.
  g_debounce_running.store(false);
  logging::debug(kTarget, "correction_watcher: debounce settled (gen={}); hopping to main for detection", seen);
  auto posted = app->post_to_main([app] { check_now(*app); });
  if (!posted) logging::debug(kTarget, "correction_watcher: could not hop to main: {}", posted.error());
  --g_debounce_alive;
}

// The observer callback: one call per notification, on the main thread.
void value_changed(shell::App* app, const std::shared_ptr<Generation>& counter) {
  const unsigned long long generation = ++*counter;
  logging::debug(kTarget, "correction_watcher: AX value-changed fired (gen={})", generation);
  // exchange returns the previous value, so only the call that turns false into true starts a
  // thread; the others have already done their part by bumping the counter.
  if (g_debounce_running.exchange(true)) return;
  ++g_debounce_started;
  ++g_debounce_alive;
  try {
    std::thread(debounce_loop, app, counter, generation).detach();
  } catch (const std::system_error& e) {
    // Both marks are taken back: a flag left true would make every later notification return
    // early, and debounce_running would never turn false.
    --g_debounce_alive;
    g_debounce_running.store(false);
    logging::warn(kTarget, "correction_watcher: could not start the debounce thread: {}", e.what());
  }
}

}  // namespace

void set_observers(std::shared_ptr<platform::TextChangeObservers> o, core::Sleeper* s) {
  std::lock_guard lock(g_seams_mutex);
  g_observers = std::move(o);
  g_sleeper = s;
}

void stop_watching() {
  std::optional<CorrectionWatch> taken;
  {
    std::lock_guard lock(g_slot_mutex);
    taken.swap(g_slot);
  }
  // `taken` ends here, outside the lock: the observer unsubscribes, then the element is released.
}

bool is_watching() {
  std::lock_guard lock(g_slot_mutex);
  return g_slot.has_value();
}

void watch_focused_field(shell::App& app) {
  // The old watch and the old state go first, so each early return below leaves no watch and no
  // pair from an earlier paste.
  stop_watching();
  if (auto state = app.state().try_get<correction_tracker::CorrectionState>()) {
    std::lock_guard lock(state->mutex);
    state->value.offered.clear();
    state->value.pending.reset();
  }

  auto element = frontmost_app::focused_ui_element();
  if (!element) {
    logging::warn(kTarget, "correction_watcher: no focused element to observe (even after Electron wake)");
    return;
  }
  const auto pid = element->pid();
  if (!pid || *pid == 0) {
    logging::warn(kTarget, "correction_watcher: could not resolve pid of focused element");
    return;
  }
  if (*pid == static_cast<std::int32_t>(::getpid())) {
    logging::debug(kTarget, "correction_watcher: focused field is Orvalo's own window \u2014 not observing");
    return;
  }

  auto generation = std::make_shared<Generation>(0);
  auto observer = observers()->create(*pid);
  if (!observer) {
    logging::warn(kTarget, "correction_watcher: AXObserverCreate failed for pid {}", *pid);
    return;
  }
  // The callback holds the counter itself and never touches the slot, so it needs no g_slot_mutex.
  auto added = (*observer)->add_notification(*element, [app = &app, generation] { value_changed(app, generation); });
  if (!added) {
    logging::warn(kTarget, "correction_watcher: AXObserverAddNotification failed ({})", added.error());
    return;
  }
  {
    // The slot is filled only after the subscription succeeded; until then the locals own
    // everything, and a failed step releases the observer before the element.
    std::lock_guard lock(g_slot_mutex);
    g_slot.emplace();
    g_slot->element = std::move(element);
    g_slot->observer = std::move(*observer);
    g_slot->generation = std::move(generation);
  }
  logging::debug(kTarget, "correction_watcher: observing focused field of pid {}", *pid);
}

bool check_attached_field(shell::App& app) {
  std::optional<std::string> value;
  {
    // Held during the read so that stop_watching cannot release the element meanwhile; the
    // messaging timeout is set to 400 ms before the read.
    std::lock_guard lock(g_slot_mutex);
    if (!g_slot) {
      logging::debug(kTarget, "correction_watcher: no attached observer at detection time (detached during debounce)");
      return false;
    }
    g_slot->element->set_messaging_timeout(kMessagingTimeout);
    value = frontmost_app::ax_string_attribute(*g_slot->element, platform::kAttrValue);
    if (!value) {
      logging::debug(kTarget, "correction_watcher: attached element has no AXValue (cleared or restricted)");
      return false;
    }
  }
  // The text is a copy and the lock is gone, so the tracker may call back into this module without
  // blocking on g_slot_mutex.
  correction_tracker::offer_correction(app, *value);
  // True means the text was read, not that a correction was offered; an empty text counts as read
  // and keeps check_now from its fallback.
  return true;
}

void check_now(shell::App& app) {
  if (!check_attached_field(app)) correction_tracker::check_focused_field(app);
}

// Counts threads instead of reading the flag, which is already false while a thread is still
// posting.
bool debounce_running() { return g_debounce_alive.load() > 0; }
unsigned long long debounce_threads_started() { return g_debounce_started.load(); }

}  // namespace orvalo::correction_watcher
