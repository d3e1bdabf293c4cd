// The next calendar meeting as the tray sees it: the process-wide next-meetings cache, the choice
// of the next meeting, the skipped-meetings store beside the settings store, and the ticker that
// keeps the tray title current.
//
//   next_meeting::replace_next_meetings(meetings);              // the calendar refresh
//   auto next = next_meeting::current_next_meeting();           // a copy, or nullopt
//   next_meeting::with_cache([](auto& meetings) { ... });       // under the cache mutex
//   next_meeting::run_title_ticker(sleeper, refresh, title);   // on a thread its owner joins
//
// The calendar refresh that fills the cache lives with the calendars; until it is installed with
// set_next_meeting_refresh, start_next_meeting_refresh logs once and keeps the cache as it is.
//
// Thread-safety: every function is safe from any thread; the cache mutex is held only for a read
// and a copy (or the caller's function in with_cache).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "google_calendar/types.h"

namespace orvalo::settings {
class Store;
}

namespace orvalo::next_meeting {

using google_calendar::UpcomingMeeting;

inline constexpr const char* kSkippedStoreSuffix = ".next-meetings.json";
inline constexpr std::size_t kMaxSkipped = 256;
inline constexpr std::chrono::seconds kTitleTick{15};
inline constexpr std::chrono::seconds kRefreshEvery{300};

struct SkippedEvent {
  std::string id;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const SkippedEvent&) const = default;
};

// The clock the tray reads "now" from (nullptr: the system clock). Must outlive its use.
void set_clock_for_testing(const core::Clock* clock);
// Milliseconds since the epoch of that clock; 0 before the epoch.
std::int64_t now_ms();

// Replaces the whole cache.
void replace_next_meetings(std::vector<UpcomingMeeting> meetings);
// Runs `fn` on the cache with its mutex held.
void with_cache(const std::function<void(std::vector<UpcomingMeeting>&)>& fn);

// Skips all-day meetings and those whose end is at or before `now_ms`; of the rest the smallest
// start, the earlier in the list on equal starts. None left: nullopt.
std::optional<UpcomingMeeting> select_next_meeting(const std::vector<UpcomingMeeting>& meetings, std::int64_t now_ms);
// The next meeting in the cache now (a copy).
std::optional<UpcomingMeeting> current_next_meeting();

// The skipped-meetings store: the active settings store's relative name + ".next-meetings.json"
// in the application data folder; the error text when it cannot be opened.
std::expected<std::shared_ptr<settings::Store>, std::string> skipped_meetings_store();
// The store's `skipped` array; empty when it is missing or not such an array.
std::vector<SkippedEvent> read_skipped_meetings(const settings::Store& store);

// The calendar refresh (asynchronous): installed by the calendars; without one the cache stays.
void set_next_meeting_refresh(std::function<void()> refresh);
void start_next_meeting_refresh();

// One refresh of the cache. `fetch` answers the upcoming-meetings list (run before the cache lock
// is taken, only when meetings_enabled and tray_next_meeting are on and a calendar is there:
// google_calendar_connected or `local_readable`; a failure logs at debug level and counts as an empty list). Under the cache lock the
// skipped meetings (same id and start) are dropped, the cache replaced and the next meeting
// compared with the one before; then `refresh_title` always runs and `rebuild_menu` only when the
// next meeting changed (one of the two missing, or another id, title or join link).
struct RefreshHooks {
  std::function<std::expected<std::vector<UpcomingMeeting>, std::string>()> fetch;
  // Whether this computer's calendars can be read: the fetch then runs without a Google connection.
  std::function<bool()> local_readable;
  std::function<void()> refresh_title;
  std::function<void()> rebuild_menu;
};
void refresh(const RefreshHooks& hooks);
// Whether the tray's next meeting differs between `before` and `after` (start and end alone do
// not count).
bool next_meeting_changed(const std::optional<UpcomingMeeting>& before, const std::optional<UpcomingMeeting>& after);

// The title ticker: refresh and title at once, then every 15 s a title and every 300 s a refresh
// before it. Returns when a sleep is interrupted or `refresh_title` answers false (no tray left).
void run_title_ticker(core::Sleeper& sleeper, const std::function<void()>& refresh,
                      const std::function<bool()>& refresh_title);

// Styles the tray title (main thread). The indicator draws its label itself, so nothing is
// styled; the first call logs that once.
void set_status_item_title(const std::string& title);

}  // namespace orvalo::next_meeting
