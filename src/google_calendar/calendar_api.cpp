/*
 * Builds an account's meeting list in two stages. The primary calendar is read first, and a
 * failure there ends the call with an error; the further calendars then add what they can, and one
 * that fails is left out. Their ids come from a cache keyed by token or from one list request,
 * after which each id is fetched by its own async task while the calling thread merges the
 * answers. Client, clock and base address come from the options, with shared defaults.
 */
#include "google_calendar/calendar_api.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "cloud_auth/endpoints.h"
#include "core/clock.h"
#include "core/http.h"
#include "core/http_status.h"
#include "core/rfc3339.h"
#include "core/siphash.h"
#include "google_calendar/events.h"

namespace orvalo::google_calendar {
namespace {

using Json = nlohmann::json;

// One token's calendar ids and the monotonic instant they were stored, so changes to the wall
// clock do not affect their age.
struct CachedList {
  std::chrono::steady_clock::time_point at;
  std::vector<std::string> ids;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, CachedList>& cache() {
  static std::map<std::string, CachedList> entries;
  return entries;
}

// Trailing slashes are removed because the callers append paths that begin with one.
std::string base_of(const CalendarApiOptions& options) {
  std::string base = options.base_url.empty() ? cloud_auth::cloud_config().google_calendar_base : options.base_url;
  while (base.ends_with('/')) base.pop_back();
  return base;
}
core::http::Client& client_of(const CalendarApiOptions& options) {
  return options.client ? *options.client : core::http::Client::shared();
}
const core::Clock& clock_of(const CalendarApiOptions& options) {
  return options.clock ? *options.clock : core::Clock::system();
}

core::http::Request bearer_get(std::string url, const std::string& token) {
  core::http::Request request;
  request.url = std::move(url);
  request.headers = {{"Authorization", "Bearer " + token}};
  request.timeout = std::chrono::seconds(30);
  request.max_body_bytes = kCalendarBodyLimit;
  return request;
}

// Returns a copy made under the lock, so the caller can use it while another thread clears or
// replaces the entry. With the limit of 900 seconds, an entry 899 seconds old is still used and
// one exactly 900 seconds old is not.
std::optional<std::vector<std::string>> cached_ids(const std::string& key, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(cache_mutex());
  auto it = cache().find(key);
  if (it == cache().end()) return std::nullopt;
  // An instant after now counts as fresh.
  if (it->second.at > now || now - it->second.at < kCalendarListFresh) return it->second.ids;
  return std::nullopt;
}

// A failed request or an unreadable body gives an empty list that is not stored, so the next call
// asks again. A readable answer is stored even when it selects no calendar. Two threads that miss
// together both send the request, and the later store wins.
std::vector<std::string> further_calendar_ids(const std::string& token, const CalendarApiOptions& options) {
  const auto key = calendar_list_cache_key(token);
  if (auto ids = cached_ids(key, clock_of(options).monotonic())) return *ids;
  auto response = client_of(options).send(bearer_get(
      base_of(options) + "/calendar/v3/users/me/calendarList?minAccessRole=reader&fields=items(id,selected,primary)",
      token));
  if (!response || !response->ok()) return {};
  auto body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return {};
  // Without an items member a null value is passed on, which selected_calendar_ids turns into an
  // empty list.
  auto ids = selected_calendar_ids(body.is_object() && body.contains("items") ? body["items"] : Json());
  std::lock_guard lock(cache_mutex());
  // Freshness counts from the moment the answer was stored, not from when the request was sent.
  cache()[key] = CachedList{clock_of(options).monotonic(), ids};
  return ids;
}

// The pointer refers into the body and is valid only as long as the body lives. Null stands for a
// body that is no object or has no items array.
const Json* items_of(const Json& body) {
  if (!body.is_object()) return nullptr;
  auto it = body.find("items");
  return it != body.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

// The cache holds this digest in place of the token. A renewed access token has a different key,
// so the calendar list is read again after a refresh.
std::string calendar_list_cache_key(std::string_view token) { return core::siphash13_text_key(token); }

void clear_calendar_list_cache() {
  std::lock_guard lock(cache_mutex());
  cache().clear();
}

std::expected<core::http::Response, std::string> events_request(const std::string& token,
                                                                const std::string& calendar_id,
                                                                const CalendarApiOptions& options) {
  // The clock is read once, so both ends of the window derive from the same instant and lie
  // exactly 604,800 seconds apart.
  const auto now = clock_of(options).now();
  // Google accepts ordering by startTime only together with singleEvents=true, so these two
  // parameters belong together.
  const std::string query = core::http::form_urlencode({{"timeMin", core::format_rfc3339_utc_seconds(now)},
                                                        {"timeMax", core::format_rfc3339_utc_seconds(now + kEventsWindow)},
                                                        {"singleEvents", "true"},
                                                        {"orderBy", "startTime"},
                                                        {"maxResults", "60"}});
  // The id is encoded because it becomes a path segment: an unencoded '#' would cut the address
  // off there, while "a#b" is sent as "a%23b".
  auto response = client_of(options).send(bearer_get(
      base_of(options) + "/calendar/v3/calendars/" + core::http::percent_encode(calendar_id) + "/events?" + query, token));
  if (!response) return std::unexpected("Calendar request failed: " + response.error().text());
  return std::move(*response);
}

// Transport errors, statuses that are not ok and malformed JSON all become an empty optional,
// because the caller skips such a calendar without reporting why.
std::optional<Json> fetch_calendar_items(const std::string& token, const std::string& calendar_id,
                                         const CalendarApiOptions& options) {
  auto response = events_request(token, calendar_id, options);
  if (!response || !response->ok()) return std::nullopt;
  auto body = Json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  return body;
}

std::vector<std::string> selected_calendar_ids(const Json& items) {
  std::vector<std::string> ids;
  if (!items.is_array()) return ids;
  for (const auto& entry : items) {
    // The limit counts accepted ids, not entries looked at: with three hidden calendars at the
    // front, the scan can still go on to the thirteenth entry.
    if (ids.size() == kMaxFurtherCalendars) break;
    if (!entry.is_object()) continue;
    auto selected = entry.find("selected");
    auto primary = entry.find("primary");
    auto id = entry.find("id");
    // A missing or non-boolean selected member counts as not selected, whereas a missing primary
    // member below counts as not primary.
    if (selected == entry.end() || !selected->is_boolean() || !selected->get<bool>()) continue;
    // The primary calendar is skipped because fetch_account_events has already requested it under
    // the id "primary".
    if (primary != entry.end() && primary->is_boolean() && primary->get<bool>()) continue;
    if (id == entry.end() || !id->is_string()) continue;
    ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::expected<std::vector<UpcomingMeeting>, std::string> fetch_account_events(const std::string& token,
                                                                              const CalendarApiOptions& options) {
  auto primary = events_request(token, "primary", options);
  if (!primary) return std::unexpected(primary.error());
  // Tested before the general status check so that the caller gets the exact kUnauthorized text to
  // compare with.
  if (primary->status == 401) return std::unexpected(std::string(kUnauthorized));
  if (!primary->ok()) return std::unexpected("Calendar request failed: " + core::http::status_text(primary->status));
  Json primary_body;
  try {
    primary_body = Json::parse(primary->body);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("Calendar parse failed: ") + e.what());
  }

  // The further calendars at the same time, their answers in the order of the ids.
  const auto ids = further_calendar_ids(token, options);
  std::vector<std::future<std::optional<Json>>> pending;
  pending.reserve(ids.size());
  // The tasks hold token and options by reference. That works because a future from std::async
  // waits for its task when destroyed, so no task outlives this call, even if an exception leaves
  // it early.
  for (const auto& id : ids)
    pending.push_back(std::async(std::launch::async, [&token, id, &options] { return fetch_calendar_items(token, id, options); }));

  std::vector<UpcomingMeeting> meetings;
  std::set<std::string> seen;
  // Adds a body's events, skipping those that event_to_meeting gives no meeting for. The first
  // meeting with a given id wins, and the primary calendar is taken first, so its copy of a shared
  // event is the one kept.
  auto take = [&](const Json& body) {
    const Json* items = items_of(body);
    if (!items) return;
    for (const auto& event : *items) {
      auto meeting = event_to_meeting(event);
      if (meeting && seen.insert(meeting->id).second) meetings.push_back(std::move(*meeting));
    }
  };
  take(primary_body);
  for (auto& answer : pending) {
    // Waits for the answers in id order, whichever finishes first, so the merged list does not
    // depend on timing.
    if (auto body = answer.get()) take(*body);
  }
  // Being stable, the sort leaves meetings with equal starts in merge order, the primary
  // calendar's first.
  std::stable_sort(meetings.begin(), meetings.end(),
                   [](const UpcomingMeeting& a, const UpcomingMeeting& b) { return a.start_ms < b.start_ms; });
  return meetings;
}

}  // namespace orvalo::google_calendar
