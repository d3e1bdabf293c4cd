/*
 * Keeps the upcoming meetings in one process-wide cache and works out from it which one the tray
 * shows. refresh fetches a new list, drops the skipped meetings, swaps the cache and reports the
 * outcome through hooks. current_next_meeting chooses at the moment it is called, so a meeting
 * that has ended drops out without a refresh. The cache and the installed refresh function each
 * have their own mutex, and the callbacks in RefreshHooks run outside the cache lock.
 */
#include "next_meeting/next_meeting.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "settings/settings_store.h"
#include "settings/store.h"

namespace orvalo::next_meeting {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::next_meeting";
constexpr std::string_view kTitleTarget = "orvalo_app_lib::next_meeting::macos_title";

std::atomic<const core::Clock*> g_clock{nullptr};

// A function-local static is built on first use, so the lock and the cache also work when called
// during static initialisation elsewhere.
std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::vector<UpcomingMeeting>& cache() {
  static std::vector<UpcomingMeeting> meetings;
  return meetings;
}

std::mutex& refresh_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& refresh_fn() {
  static std::function<void()> fn;
  return fn;
}

}  // namespace

void set_clock_for_testing(const core::Clock* clock) { g_clock.store(clock); }

std::int64_t now_ms() {
  const core::Clock* clock = g_clock.load();
  const std::int64_t ms = (clock ? *clock : core::Clock::system()).now_unix_ms();
  return ms < 0 ? 0 : ms;
}

void replace_next_meetings(std::vector<UpcomingMeeting> meetings) {
  std::lock_guard lock(cache_mutex());
  cache() = std::move(meetings);
}

// The mutex is not recursive, so fn must not call current_next_meeting, replace_next_meetings or
// refresh, and must not keep the reference after it returns.
void with_cache(const std::function<void(std::vector<UpcomingMeeting>&)>& fn) {
  std::lock_guard lock(cache_mutex());
  fn(cache());
}

std::optional<UpcomingMeeting> select_next_meeting(const std::vector<UpcomingMeeting>& meetings, std::int64_t now) {
  const UpcomingMeeting* best = nullptr;
  for (const auto& m : meetings) {
    if (m.all_day || m.end_ms <= now) continue;
    // A running meeting stays the next one until it ends: with now at 1000, a meeting from 500 to
    // 2000 wins over one from 1500 to 1800.
    if (!best || m.start_ms < best->start_ms) best = &m;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<UpcomingMeeting> current_next_meeting() {
  std::lock_guard lock(cache_mutex());
  return select_next_meeting(cache(), now_ms());
}

std::expected<std::shared_ptr<settings::Store>, std::string> skipped_meetings_store() {
  return settings::settings_store_at(settings::active_store_relative() + kSkippedStoreSuffix);
}

std::vector<SkippedEvent> read_skipped_meetings(const settings::Store& store) {
  std::vector<SkippedEvent> out;
  auto value = store.get("skipped");
  if (!value || !value->is_array()) return out;
  for (const auto& entry : *value) {
    // One malformed entry also discards those read before it, so the result is the whole list or
    // nothing.
    if (!entry.is_object()) return {};
    auto id = entry.find("id");
    auto start = entry.find("start_ms");
    auto end = entry.find("end_ms");
    if (id == entry.end() || !id->is_string() || start == entry.end() || !start->is_number_integer() ||
        end == entry.end() || !end->is_number_integer())
      return {};
    out.push_back({id->get<std::string>(), start->get<std::int64_t>(), end->get<std::int64_t>()});
  }
  return out;
}

void set_next_meeting_refresh(std::function<void()> refresh) {
  std::lock_guard lock(refresh_mutex());
  refresh_fn() = std::move(refresh);
}

void start_next_meeting_refresh() {
  std::function<void()> fn;
  {
    std::lock_guard lock(refresh_mutex());
    // Copied so that it runs without the lock; it can then take its time, or call
    // set_next_meeting_refresh itself, without a deadlock.
    fn = refresh_fn();
  }
  if (fn) {
    fn();
    return;
  }
  static std::once_flag logged;
  std::call_once(logged, [] {
    logging::info(kTarget, "next-meeting: no calendar source is connected yet; the next-meetings cache stays as it is");
  });
}

bool next_meeting_changed(const std::optional<UpcomingMeeting>& before, const std::optional<UpcomingMeeting>& after) {
  if (before.has_value() != after.has_value()) return true;
  if (!before) return false;
  return before->id != after->id || before->title != after->title || before->meet_link != after->meet_link;
}

void refresh(const RefreshHooks& hooks) {
  // Stays empty when a setting is off or no calendar is there, and the cache is then replaced by
  // this empty list, so old meetings do not linger.
  std::vector<UpcomingMeeting> fetched;
  const settings::AppSettings s = settings::get_settings();
  // local_readable is asked only when the connected flag is off, and only after both settings and
  // the fetch hook have passed.
  const auto calendar = [&] { return s.google_calendar_connected || (hooks.local_readable && hooks.local_readable()); };
  if (s.meetings_enabled && s.tray_next_meeting && hooks.fetch && calendar()) {
    auto listed = hooks.fetch();
    if (listed) fetched = std::move(*listed);
    else logging::debug(kTarget, "next-meeting fetch skipped: {}", listed.error());
  }
  bool changed = false;
  {
    std::lock_guard lock(cache_mutex());
    // Chosen before the cache is overwritten, under the same lock as the second choice, so no
    // other writer can slip in between the two sides of the comparison.
    const auto before = select_next_meeting(cache(), now_ms());
    std::vector<SkippedEvent> skipped;
    if (auto store = skipped_meetings_store(); !store)
      logging::warn(kTarget, "Unable to read skipped tray meetings: {}", store.error());
    else
      skipped = read_skipped_meetings(**store);
    std::erase_if(fetched, [&](const UpcomingMeeting& m) {
      // Comparing the start as well means that a skipped meeting moved to another time shows up
      // again.
      return std::ranges::any_of(skipped, [&](const SkippedEvent& e) { return e.id == m.id && e.start_ms == m.start_ms; });
    });
    cache() = std::move(fetched);
    changed = next_meeting_changed(before, select_next_meeting(cache(), now_ms()));
  }
  // Runs after the lock is released, so the hook can call current_next_meeting, which takes the
  // same mutex.
  if (hooks.refresh_title) hooks.refresh_title();
  if (changed && hooks.rebuild_menu) hooks.rebuild_menu();
}

void run_title_ticker(core::Sleeper& sleeper, const std::function<void()>& refresh,
                      const std::function<bool()>& refresh_title) {
  // Adds up nominal ticks, not measured time: 20 ticks of 15 s reach the 300. Time spent inside
  // refresh is not counted, so the real interval can be longer.
  auto elapsed = std::chrono::seconds{0};
  refresh();
  if (!refresh_title()) return;
  while (sleeper.sleep_for(kTitleTick)) {
    elapsed += kTitleTick;
    if (elapsed >= kRefreshEvery) {
      elapsed = std::chrono::seconds{0};
      refresh();
    }
    if (!refresh_title()) return;
  }
}

void set_status_item_title(const std::string&) {
  static std::once_flag logged;
  std::call_once(logged, [] {
    logging::warn(kTitleTarget,
                  "next-meeting: no NSStatusBarButton found (no {} view in any window); the menu-bar title keeps "
                  "AppKit's default baseline",
                  "AppIndicator");
  });
}

}  // namespace orvalo::next_meeting
