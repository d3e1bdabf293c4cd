/*
 * Turns the platform store's calendar events into UpcomingMeeting records and obtains the
 * permission that reading them needs. fetch_events checks the authorization status, reads the
 * window, maps each event that has a usable identifier and sorts the result by start. It does not
 * prompt: while the status is undetermined, request_access has to run first. Blank text counts as
 * absent throughout the mapping, so a blank link source gives way to the next one and a blank
 * title to a fixed one.
 */
#include "local_calendar/local_calendar.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "google_calendar/events.h"
#include "google_calendar/provider.h"
#include "logging/log.h"
#include "platform/local_calendar.h"
#include "settings/settings_store.h"

namespace orvalo::local_calendar {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::local_calendar";

std::int64_t millis_of(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Rule (a): the event's own address when it is a web address; (b) the first meeting link in the
// location, then the notes; (c) none.
std::optional<std::string> meeting_link(const platform::CalendarEvent& event) {
  if (auto url = optional_text(event.url); url && url->starts_with("http")) return *url;
  if (auto location = optional_text(event.location)) {
    if (auto link = google_calendar::meeting_link_in_text(*location)) return link;
  }
  if (auto notes = optional_text(event.notes)) {
    if (auto link = google_calendar::meeting_link_in_text(*notes)) return link;
  }
  return std::nullopt;
}

// The address without every leading "mailto:" scheme, in any letter case ("MAILTO:" is how
// Outlook and Exchange write it); the rest as written.
std::string without_mailto(std::string address) {
  constexpr std::string_view kScheme = "mailto:";
  auto starts_with_scheme = [&] {
    // The size test has to come first: std::equal reads seven characters of the address and would
    // run past the end of a shorter one.
    return address.size() >= kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), address.begin(), [](char scheme, char c) {
             return scheme == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
           });
  };
  while (starts_with_scheme()) address.erase(0, kScheme.size());
  return address;
}

// Keeps the event's order. An attendee with a name but no address stays, with an empty email; one
// with neither is dropped.
std::vector<google_calendar::Attendee> attendees_of(const platform::CalendarEvent& event) {
  std::vector<google_calendar::Attendee> out;
  for (const auto& p : event.attendees) {
    if (p.is_current_user || p.type == 2 || p.type == 3 || p.status == 3) continue;
    std::string email = without_mailto(p.url.value_or(""));
    auto name = optional_text(p.name);
    if (email.empty() && !name) continue;
    out.push_back({std::move(email), std::move(name), std::nullopt});
  }
  return out;
}

// Passed to the store as a function, not as a list, so each call reads the current settings. An
// address held in both settings appears twice.
std::vector<std::string> own_addresses() {
  const auto s = settings::get_settings();
  std::vector<std::string> out;
  if (!s.google_calendar_email.empty()) out.push_back(s.google_calendar_email);
  for (const auto& account : s.google_calendar_accounts)
    if (!account.email.empty()) out.push_back(account.email);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> calendars_folder() {
  auto data = core::app_support_dir();
  if (!data) return std::nullopt;
  return *data / "calendars";
}

// Built on the first call, and the language lets only one thread do it. The folder is resolved at
// that moment: if there is no data folder then, the store goes without it until the process ends.
std::shared_ptr<platform::LocalCalendarStore> shared_store() {
  static const std::shared_ptr<platform::LocalCalendarStore> store = [] {
    std::vector<std::filesystem::path> folders;
    if (auto folder = calendars_folder()) folders.push_back(*folder);
    return std::shared_ptr<platform::LocalCalendarStore>(platform::make_ics_calendar_store(folders, own_addresses));
  }();
  return store;
}

std::string status_text(int status) {
  switch (status) {
    case 0: return "not_determined";
    case 3: return "granted";
    case 4: return "write_only";
    default: return "denied";
  }
}

std::optional<std::string> optional_text(const std::optional<std::string>& text) {
  if (!text || core::unicode_trim(*text).empty()) return std::nullopt;
  return text;
}

int request_access(platform::LocalCalendarStore& store, std::chrono::nanoseconds wait) {
  if (const int status = store.authorization_status(); status != platform::kCalendarNotDetermined) return status;
  struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
  };
  // Shared with the callback, so a late answer after the deadline finds it still alive.
  auto answer = std::make_shared<Answer>();
  // Taken before the request, so time spent inside the store's call counts against the wait too.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // No lock is held during this call, so a store that answers at once on this same thread does not
  // deadlock.
  store.request_access([answer](bool) {
    std::lock_guard lock(answer->mutex);
    answer->done = true;
    answer->arrived.notify_all();
  });
  {
    std::unique_lock lock(answer->mutex);
    // The predicate covers an answer that came before the wait began, as well as spurious
    // wake-ups.
    if (!answer->arrived.wait_until(lock, deadline, [&] { return answer->done; }))
      logging::warn(kTarget, "local_calendar: the permission prompt was not answered in time");
  }
  return store.authorization_status();
}

std::expected<std::vector<UpcomingMeeting>, std::string> fetch_events(platform::LocalCalendarStore& store,
                                                                      const core::Clock* clock, std::stop_token stop) {
  if (store.authorization_status() != platform::kCalendarAuthorized) return std::unexpected(std::string(kNotGranted));
  const auto now = (clock ? *clock : core::Clock::system()).now();
  if (now.time_since_epoch().count() < 0) return std::unexpected(std::string("clock error: the clock reads before 1970"));
  std::vector<UpcomingMeeting> meetings;
  for (const auto& event : store.events(now, now + kWindow, stop)) {
    auto identifier = optional_text(event.identifier);
    // The record's id is built from the identifier, so an event without one is left out.
    if (!identifier) continue;
    UpcomingMeeting m;
    m.id = "local:" + *identifier;
    const std::string title = event.title.value_or("");
    // Trimming only decides whether the title is blank; a title with text keeps its outer spaces.
    m.title = core::unicode_trim(title).empty() ? std::string(google_calendar::kUntitled) : title;
    m.start_ms = millis_of(event.start);
    m.end_ms = millis_of(event.end);
    m.all_day = event.all_day;
    m.meet_link = meeting_link(event);
    m.provider = m.meet_link ? google_calendar::meeting_provider_for_link(*m.meet_link) : google_calendar::kProviderUnknown;
    m.attendees = attendees_of(event);
    meetings.push_back(std::move(m));
  }
  // Meetings that start in the same millisecond stay in the order the store gave them.
  std::stable_sort(meetings.begin(), meetings.end(),
                   [](const UpcomingMeeting& a, const UpcomingMeeting& b) { return a.start_ms < b.start_ms; });
  return meetings;
}

}  // namespace orvalo::local_calendar
