// The active account's upcoming Google meetings: every connection of the account (the primary
// first, then the added accounts in list order) read with its access token, refreshed on demand
// (an empty token, or "unauthorized" once), merged without repeating an event id and sorted by
// start; and the list the interface and the tray read, cut to 15 and decorated from the contact
// directory.
//
//   auto list = google_calendar::upcoming_meetings(google_calendar::default_upcoming_deps(&app));
//   auto shown = google_calendar::upcoming_with_avatars(deps);   // at most 15, names and photos
//
// The contact directory lives with the contact cache, above this module: it is reached through
// the hooks installed with set_contact_directory (none: an empty directory, nothing started).
// Blocking (HTTP): run on the blocking pool. Safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "google_calendar/types.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::google_calendar {

inline constexpr std::size_t kUpcomingLimit = 15;

using MeetingsResult = std::expected<std::vector<UpcomingMeeting>, std::string>;

struct UpcomingDeps {
  // One account's events with an access token (exactly "unauthorized" when Google refused it).
  std::function<MeetingsResult(const std::string& token)> fetch;
  // A new access token for the primary connection / the added account of an e-mail.
  std::function<std::expected<std::string, std::string>()> refresh_primary;
  std::function<std::expected<std::string, std::string>(const std::string& email)> refresh_account;
  // This computer's calendars for the list the interface and the tray read: nullopt when they
  // cannot be read (no access, no calendar file), else their meetings or their error. Unset: none.
  std::function<std::optional<MeetingsResult>()> local;
};
// Google's hosts and the client from CloudConfig on the shared client; `emitter` receives
// google-calendar-disconnected when a refresh token was refused.
UpcomingDeps default_upcoming_deps(shell::Emitter* emitter);

// The merged, de-duplicated, sorted list of every taking-part connection; the last recorded
// error when no fetch succeeded, or "Google Calendar is not connected" (none recorded, or no
// connection takes part).
MeetingsResult upcoming_meetings(const UpcomingDeps& deps);

// The contact directory as the upcoming list sees it.
using ContactMap = std::map<std::string, ContactProfile>;  // e-mail -> profile
struct ContactDirectory {
  std::function<ContactMap()> cached;        // the in-memory listing (empty when none)
  std::function<ContactMap()> saved;         // the saved profiles indexed by e-mail
  std::function<void()> start_refresh;       // background; calls contact_refresh_ended() when done
  std::function<void(std::vector<ContactProfile>, std::vector<std::string>)> start_photos;  // background
};
void set_contact_directory(ContactDirectory directory);
// Clears the running flag of the contact refresh started from here.
void contact_refresh_ended();

// The Google list and this computer's calendars in one list: a local meeting with the start and
// trimmed, lower-cased title of a Google one is dropped (Google's wins), the rest sorted by start
// (stable, Google's first on equal starts). A local list stands alone when Google fails (its
// error is then dropped); a local error is logged and leaves the Google result as it is.
MeetingsResult with_local_calendars(MeetingsResult google, const std::optional<MeetingsResult>& local);

// upcoming_meetings with this computer's calendars (with_local_calendars) cut to the first 15, each attendee found in the directory byte for byte
// given the profile's photo as avatar and its name when it has one. An empty directory starts
// one contact refresh (at most one at a time) and answers the meetings as they are; otherwise
// the photo pass starts for every attendee's e-mail.
MeetingsResult upcoming_with_avatars(const UpcomingDeps& deps);

}  // namespace orvalo::google_calendar
