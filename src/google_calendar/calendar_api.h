// One Google account's events of the next seven days from Google Calendar API v3: the primary
// calendar, then up to ten further calendars the user selected (their ids cached per token for
// 15 minutes in the process-wide calendar-list cache), read concurrently, merged without
// repeating an event, sorted by start.
//
//   auto meetings = google_calendar::fetch_account_events(token);   // blocking
//   if (!meetings && meetings.error() == google_calendar::kUnauthorized) refresh and call again;
//
// Every request is a GET with "Authorization: Bearer <token>" on the shared HTTP client; the host
// is cloud_auth::CloudConfig::google_calendar_base unless the options name another. Blocking: run
// it on the blocking pool. Safe from any thread; the cache's mutex is held only for a look-up or a
// store, never across a request.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "google_calendar/types.h"

namespace orvalo::core {
class Clock;
namespace http {
class Client;
struct Response;
}  // namespace http
}  // namespace orvalo::core

namespace orvalo::google_calendar {

inline constexpr const char* kUnauthorized = "unauthorized";
inline constexpr std::size_t kMaxFurtherCalendars = 10;
inline constexpr std::chrono::seconds kCalendarListFresh{900};
inline constexpr std::chrono::seconds kEventsWindow{604'800};
// The most one calendar answer (a calendar list or a week of events) may weigh.
inline constexpr std::uint64_t kCalendarBodyLimit = 8ull << 20;

struct CalendarApiOptions {
  std::string base_url;                  // empty: CloudConfig's google_calendar_base
  core::http::Client* client = nullptr;  // default: the shared client
  const core::Clock* clock = nullptr;    // default: the system clock (wall time and monotonic)
};

// The calendar-list cache key of a token: 16 lower-case hex digits of SipHash-1-3 over its bytes
// and 0xFF.
std::string calendar_list_cache_key(std::string_view token);
// Empties the calendar-list cache (the primary connection was dropped).
void clear_calendar_list_cache();

// "/calendar/v3/calendars/<id percent-encoded byte by byte>/events?timeMin=..&timeMax=..&
// singleEvents=true&orderBy=startTime&maxResults=60" sent with the token; the answer whatever
// its status, or "Calendar request failed: {}" with the transport error.
std::expected<core::http::Response, std::string> events_request(const std::string& token,
                                                                const std::string& calendar_id,
                                                                const CalendarApiOptions& options = {});
// The parsed body of a successful events request; none on any failure.
std::optional<nlohmann::json> fetch_calendar_items(const std::string& token, const std::string& calendar_id,
                                                   const CalendarApiOptions& options = {});
// The ids of a calendar list's `items` to read: selected true, primary not true, id a text; at
// most the first ten.
std::vector<std::string> selected_calendar_ids(const nlohmann::json& items);

// The account's meetings, or "unauthorized" (the primary calendar answered 401), "Calendar
// request failed: {}" (transport error or status text) or "Calendar parse failed: {}".
std::expected<std::vector<UpcomingMeeting>, std::string> fetch_account_events(const std::string& token,
                                                                              const CalendarApiOptions& options = {});

}  // namespace orvalo::google_calendar
