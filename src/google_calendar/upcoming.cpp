/*
 * Gathers meetings from the connected Google accounts, merges them with the computer's own
 * calendars and adds names and photos from a contact directory. upcoming_with_avatars drives the
 * flow: upcoming_meetings reads the connections one after another, with_local_calendars merges,
 * then the list is cut and decorated. The network and the local calendars are reached through the
 * callbacks in UpcomingDeps. The installed directory hooks and the contact-refresh flag are the
 * state shared between calls, the first behind a mutex, the second atomic.
 */
#include "google_calendar/upcoming.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "google_calendar/calendar_api.h"
#include "google_calendar/connection.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "settings/settings_store.h"

namespace orvalo::google_calendar {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::google_calendar";

std::mutex& directory_mutex() {
  static std::mutex m;
  return m;
}
// Read or replace the slot only with directory_mutex held. As a function-local static it is built
// on first use, so installing hooks early in start-up works.
ContactDirectory& directory_slot() {
  static ContactDirectory d;
  return d;
}
std::atomic<bool> g_contact_refresh_running{false};

// One connection: refresh first when the token is empty, once more on "unauthorized".
// Appends its events to `out` (first id wins) or records its error in `last_error`.
template <typename Refresh>
bool read_connection(const UpcomingDeps& deps, std::string token, const Refresh& refresh,
                     std::vector<UpcomingMeeting>& out, std::set<std::string>& seen, std::string& last_error) {
  if (token.empty()) {
    auto fresh = refresh();
    if (!fresh) {
      last_error = fresh.error();
      return false;
    }
    // An empty token records no error, so when no connection has recorded one, upcoming_meetings
    // answers kNotConnected.
    if (fresh->empty()) return false;
    token = *fresh;
  }
  auto events = deps.fetch(token);
  // Only this exact error earns a second fetch; a second refusal is final and is recorded below. A
  // connection that began with an empty token can thus refresh twice.
  if (!events && events.error() == kUnauthorized) {
    auto fresh = refresh();
    if (!fresh) {
      last_error = fresh.error();
      return false;
    }
    events = deps.fetch(*fresh);
  }
  if (!events) {
    last_error = events.error();
    return false;
  }
  // The set stores its own copy of the id, so moving the meeting out afterwards leaves the set
  // intact.
  for (auto& meeting : *events)
    if (seen.insert(meeting.id).second) out.push_back(std::move(meeting));
  return true;
}

}  // namespace

UpcomingDeps default_upcoming_deps(shell::Emitter* emitter) {
  UpcomingDeps deps;
  deps.fetch = [](const std::string& token) { return fetch_account_events(token); };
  // The emitter is captured as a bare pointer and must outlive the returned deps.
  deps.refresh_primary = [emitter] { return refresh_access_token(refresh_deps(emitter)); };
  deps.refresh_account = [emitter](const std::string& email) {
    return refresh_account_token(refresh_deps(emitter), email);
  };
  return deps;
}

MeetingsResult upcoming_meetings(const UpcomingDeps& deps) {
  const settings::AppSettings s = settings::get_settings();
  const bool primary = primary_takes_part(s);
  const auto accounts = calendar_accounts_with_refresh_token(s.google_calendar_accounts);
  if (!primary && accounts.empty()) return std::unexpected(std::string(kNotConnected));

  std::vector<UpcomingMeeting> out;
  std::set<std::string> seen;
  std::string last_error;
  bool any = false;
  if (primary)
    any |= read_connection(deps, s.gmail_access_token, [&] { return deps.refresh_primary(); }, out, seen, last_error);
  for (const auto& account : accounts)
    any |= read_connection(deps, account.access_token, [&] { return deps.refresh_account(account.email); }, out, seen,
                           last_error);
  // One successful fetch is enough, even with no events: if the primary fails and an added account
  // returns nothing, the answer is an empty list and the primary's error is dropped.
  if (!any) return std::unexpected(last_error.empty() ? std::string(kNotConnected) : last_error);
  std::stable_sort(out.begin(), out.end(),
                   [](const UpcomingMeeting& a, const UpcomingMeeting& b) { return a.start_ms < b.start_ms; });
  return out;
}

void set_contact_directory(ContactDirectory directory) {
  std::lock_guard lock(directory_mutex());
  directory_slot() = std::move(directory);
}

void contact_refresh_ended() { g_contact_refresh_running.store(false); }

MeetingsResult with_local_calendars(MeetingsResult google, const std::optional<MeetingsResult>& local) {
  if (!local) return google;
  if (!*local) {
    logging::warn(kTarget, "calendar: this computer's calendars failed ({})", local->error());
    return google;
  }
  std::set<std::pair<std::int64_t, std::string>> seen;
  auto key = [](const UpcomingMeeting& m) {
    return std::pair(m.start_ms, core::unicode_lower(core::unicode_trim(m.title)));
  };
  std::vector<UpcomingMeeting> out;
  if (google) {
    // Keys are taken before the list is moved away. Google meetings sharing a key all stay,
    // because only local ones are filtered by it, also against each other.
    for (const auto& m : *google) seen.insert(key(m));
    out = std::move(*google);
  }
  for (const auto& m : **local)
    if (seen.insert(key(m)).second) out.push_back(m);
  std::stable_sort(out.begin(), out.end(),
                   [](const UpcomingMeeting& a, const UpcomingMeeting& b) { return a.start_ms < b.start_ms; });
  return out;
}

MeetingsResult upcoming_with_avatars(const UpcomingDeps& deps) {
  auto listed = with_local_calendars(upcoming_meetings(deps), deps.local ? deps.local() : std::nullopt);
  if (!listed) return listed;
  std::vector<UpcomingMeeting> meetings = std::move(*listed);
  // Cutting after the merge and sort keeps the earliest meetings: 12 from Google and 10 local ones
  // leave the first 15 of 22.
  if (meetings.size() > kUpcomingLimit) meetings.resize(kUpcomingLimit);

  ContactDirectory directory;
  {
    // The hooks are copied out and called without the lock, so a slow hook blocks nobody and one
    // that calls set_contact_directory cannot deadlock.
    std::lock_guard lock(directory_mutex());
    directory = directory_slot();
  }
  ContactMap contacts = directory.cached ? directory.cached() : ContactMap{};
  if (contacts.empty() && directory.saved) contacts = directory.saved();
  if (contacts.empty()) {
    // exchange returns the old value, so just one of several concurrent callers starts the
    // refresh. The hook is tested first, since a flag set without a refresh would never be
    // cleared.
    if (directory.start_refresh && !g_contact_refresh_running.exchange(true)) directory.start_refresh();
    return meetings;
  }
  std::vector<std::string> emails;
  for (auto& meeting : meetings)
    for (auto& attendee : meeting.attendees) {
      // Collected before the lookup, so attendees missing from the directory still reach the photo
      // pass.
      emails.push_back(attendee.email);
      auto found = contacts.find(attendee.email);
      if (found == contacts.end()) continue;
      attendee.avatar = found->second.photo;
      if (found->second.name) attendee.name = found->second.name;
    }
  if (!emails.empty() && directory.start_photos) {
    std::vector<ContactProfile> profiles;
    profiles.reserve(contacts.size());
    for (auto& [email, profile] : contacts) profiles.push_back(profile);
    directory.start_photos(std::move(profiles), std::move(emails));
  }
  return meetings;
}

}  // namespace orvalo::google_calendar
