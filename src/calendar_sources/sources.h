// Every calendar source merged, for Quick Ask's calendar answers: this account's Google Calendar,
// the Google Calendar of every other signed-in account on this computer (their tokens read from
// their own sealed settings stores, refreshed at Google when needed and the new token kept in that
// store), and this computer's calendars (read on the blocking pool, given 8 seconds). One meeting
// per start time and trimmed, lower-cased title, the first source winning; sorted by start.
//
//   auto merged = calendar_sources::upcoming_meetings(calendar_sources::default_merge_deps(&app));
//
// Blocking (HTTP, file system): run it on the blocking pool. Safe from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "google_calendar/types.h"
#include "google_calendar/upcoming.h"

namespace orvalo::core::http {
class Client;
}
namespace orvalo::shell {
class Emitter;
}

namespace orvalo::calendar_sources {

using google_calendar::UpcomingMeeting;
using MeetingsResult = std::expected<std::vector<UpcomingMeeting>, std::string>;

inline constexpr const char* kNoCalendar = "no calendar is connected";
inline constexpr const char* kLocalTimedOut = "local calendar timed out";
inline constexpr std::chrono::seconds kLocalTimeout{8};

// Another signed-in account's Google tokens.
struct OtherAccountTokens {
  std::string slot;
  std::filesystem::path folder;
  std::string access_token;   // may be empty
  std::string refresh_token;  // never empty
};

// The other accounts (registry order; signed in, not pending, not being deleted) whose own
// settings store says google_calendar_connected and holds a refresh token; an unreadable or
// foreign store is skipped. `data_dir` / `current_slot`: the application data folder and the
// active account's slot.
std::vector<OtherAccountTokens> read_google_tokens(const std::filesystem::path& data_dir, const std::string& current_slot);
// The same for the running application (empty without a data folder).
std::vector<OtherAccountTokens> read_google_tokens();

struct OtherFetchDeps {
  std::function<MeetingsResult(const std::string& token)> fetch;
  std::string token_url;  // <token host>/token
  std::string client_id;
  std::string client_secret;
  core::http::Client* client = nullptr;  // default: the shared client
};
OtherFetchDeps default_other_fetch_deps();
// The account's events; with an empty token or "unauthorized", one refresh (stored into that
// account's store) and one more fetch. Refresh errors: "token refresh failed: {}", "token refresh
// error: {}" (status), "token refresh parse failed: {}", "no access token in refresh response".
std::pair<std::string, MeetingsResult> fetch_other_account(const OtherAccountTokens& account, const OtherFetchDeps& deps);

// The state of one merge.
struct Merge {
  std::vector<UpcomingMeeting> meetings;
  std::set<std::pair<std::int64_t, std::string>> seen;
  std::vector<std::string> errors;
};
// Takes one source's result: an error is logged and kept as "<label>: <error>"; a list counts as
// answering (also when empty) and adds the meetings not seen before.
void absorb(Merge& merge, const std::string& label, const MeetingsResult& result, std::size_t& answered);

struct MergeDeps {
  std::function<bool()> this_account_connected;      // google_calendar_connected
  std::function<MeetingsResult()> this_account;       // the active account's Google list
  std::function<std::vector<OtherAccountTokens>()> other_tokens;
  std::function<std::pair<std::string, MeetingsResult>(const OtherAccountTokens&)> fetch_other;
  std::function<int()> local_status;                  // 3: full access
  // Blocking; the token is raised once the merge stops waiting for it (after local_timeout), so a
  // late read ends early instead of running on unseen.
  std::function<MeetingsResult(std::stop_token)> local_fetch;
  // Runs a job on the blocking pool (default: a detached thread of its own).
  std::function<void(std::function<void()>)> spawn_blocking;
  std::chrono::nanoseconds local_timeout = kLocalTimeout;
};
MergeDeps default_merge_deps(shell::Emitter* emitter);

// This computer's calendars as the merge reads them: nullopt without full access, else the fetch
// given local_timeout ("local calendar timed out" when it passes first).
std::optional<MeetingsResult> local_calendars(const MergeDeps& deps);
// The upcoming-meetings deps of the interface's list and the tray: Google's (default_upcoming_deps)
// with this computer's calendars as `local`.
google_calendar::UpcomingDeps upcoming_deps_with_local(shell::Emitter* emitter);

// The merge: the three branches concurrently; sorted when any source answered, else the errors
// joined by "; " or "no calendar is connected".
MeetingsResult upcoming_meetings(const MergeDeps& deps);

}  // namespace orvalo::calendar_sources
