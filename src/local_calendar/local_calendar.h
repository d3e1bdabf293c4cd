// This computer's own calendars as UpcomingMeeting records, over the platform's local calendar
// store: the permission status as the interface's text, the permission request (waiting at most
// a minute for an answer on the monotonic clock) and the events of the next seven days.
//
//   auto text = local_calendar::status_text(store.authorization_status());   // "granted", ...
//   auto meetings = local_calendar::fetch_events(store);                    // blocking
//
// Both the request and the fetch block: run them on the blocking pool. Safe from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "google_calendar/types.h"

namespace orvalo::core {
class Clock;
}
namespace orvalo::platform {
class LocalCalendarStore;
}

namespace orvalo::local_calendar {

using google_calendar::UpcomingMeeting;

inline constexpr std::chrono::seconds kPromptWait{60};
inline constexpr std::chrono::seconds kWindow{604'800};
inline constexpr const char* kNotGranted = "calendar access not granted";

// The application's own calendar folder: "calendars" in the application data folder (none
// without one). Every "*.ics" file placed there is read.
std::optional<std::filesystem::path> calendars_folder();
// The process-wide store: the iCalendar files of calendars_folder() and the desktop's local
// calendars; the current user is an attendee with one of this account's Google addresses.
std::shared_ptr<platform::LocalCalendarStore> shared_store();

// 0 "not_determined", 1 and 2 "denied", 3 "granted", 4 "write_only", anything else "denied".
std::string status_text(int status);
// A text that is absent or only white space counts as absent; otherwise the whole text.
std::optional<std::string> optional_text(const std::optional<std::string>& text);

// When the status is not determined, asks the store and waits for its answer until `wait` has
// passed (then logs a warning and goes on); answers the status read afterwards (the answer itself
// is not used). Any other status is answered at once without asking.
int request_access(platform::LocalCalendarStore& store, std::chrono::nanoseconds wait = kPromptWait);

// The meetings overlapping [now, now + 7 days), sorted by start (stable); "calendar access not
// granted" unless the status is 3, "clock error: {}" when the clock reads before the epoch.
// A raised `stop` (its caller gave up waiting) ends the store's read early.
std::expected<std::vector<UpcomingMeeting>, std::string> fetch_events(platform::LocalCalendarStore& store,
                                                                      const core::Clock* clock = nullptr,
                                                                      std::stop_token stop = {});

}  // namespace orvalo::local_calendar
