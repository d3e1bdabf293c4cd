/*
 * Gathers people from three Google listings into one map keyed by lower-case e-mail and keeps the
 * result in a process-wide slot. A call answers from that slot while it is fresh; otherwise it
 * walks the sources one after another, page by page, merging each person into the same map.
 * Failures are logged and flagged rather than thrown, and the caller still receives whatever was
 * gathered. A flagged listing is not stored, so a repeat call goes back to the network unless
 * another caller has filled the slot.
 */
#include "google_calendar/people.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "cloud_auth/endpoints.h"
#include "core/clock.h"
#include "core/http.h"
#include "core/http_status.h"
#include "core/unicode.h"
#include "logging/log.h"

namespace orvalo::google_calendar {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kTarget = "orvalo_app_lib::google_calendar";

// `label` serves the log lines, `list_key` names the array holding the people in an answer, and
// `bad_request_unavailable` makes status 400 mean that the account lacks this source rather than
// that the request failed.
struct PeopleSource {
  const char* label;
  const char* request;
  const char* list_key;
  bool bad_request_unavailable;
};
// Order matters: add_person overwrites, so names and pictures from "connections" win over the two
// sources before it. Every request already holds a "?", which is why the page token can be
// appended with "&".
constexpr PeopleSource kPeopleSources[] = {
    {"directory",
     "/v1/people:listDirectoryPeople?readMask=emailAddresses,names,photos&sources=DIRECTORY_SOURCE_TYPE_DOMAIN_PROFILE"
     "&pageSize=1000",
     "people", true},
    {"otherContacts",
     "/v1/otherContacts?readMask=emailAddresses,names,photos&sources=READ_SOURCE_TYPE_CONTACT"
     "&sources=READ_SOURCE_TYPE_PROFILE&pageSize=1000",
     "otherContacts", false},
    {"connections", "/v1/people/me/connections?personFields=emailAddresses,names,photos&pageSize=1000", "connections",
     false},
};

struct CachedPeople {
  std::chrono::steady_clock::time_point at;
  ProfileMap people;
};

// Guards cache_slot and is not recursive, so people_cache_lookup, which takes it, must not be
// called with it held.
std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::optional<CachedPeople>& cache_slot() {
  static std::optional<CachedPeople> slot;
  return slot;
}
// One People listing at a time.
std::mutex& fetch_lock() {
  // Separate from the cache mutex because it is held across the HTTP requests; snapshots and
  // lookups need not wait for a running listing.
  static std::mutex m;
  return m;
}

const core::Clock& clock_of(const core::Clock* clock) { return clock ? *clock : core::Clock::system(); }

// Lists one source into `map`; sets `had_failure` on a failure that a fresh token may mend.
void list_source(const PeopleSource& source, const std::string& token, const std::string& base,
                 core::http::Client& client, ProfileMap& map, bool& had_failure) {
  std::uint64_t count = 0;
  std::optional<std::string> page_token;
  for (std::uint32_t page = 1; page <= kPeoplePageCap; ++page) {
    core::http::Request request;
    request.url = base + source.request;
    if (page_token) request.url += "&" + core::http::form_urlencode({{"pageToken", *page_token}});
    request.headers = {{"Authorization", "Bearer " + token}};
    request.timeout = std::chrono::seconds(30);
    request.max_body_bytes = kPeoplePageBodyLimit;
    auto response = client.send(request);
    if (!response) {
      logging::warn(kTarget, "contacts: {} page {} request failed: {}", source.label, page, response.error().text());
      had_failure = true;
      break;
    }
    if (response->status < 200 || response->status > 299) {
      // A source the account may not read is skipped without setting the failure flag, since
      // otherwise such an account could never have its listing cached. People from earlier pages
      // stay in the map.
      if (response->status == 403 || (response->status == 400 && source.bad_request_unavailable)) {
        logging::info(kTarget, "contacts: {} unavailable ({}) — skipping this source", source.label,
                      core::http::status_text(response->status));
      } else {
        logging::warn(kTarget, "contacts: {} page {} returned {}", source.label, page,
                      core::http::status_text(response->status));
        had_failure = true;
      }
      break;
    }
    Json body;
    try {
      body = Json::parse(response->body);
    } catch (const Json::exception& e) {
      logging::warn(kTarget, "contacts: {} page {} was not JSON: {}", source.label, page, e.what());
      had_failure = true;
      break;
    }
    if (body.is_object()) {
      if (auto list = body.find(source.list_key); list != body.end() && list->is_array()) {
        count += list->size();
        for (const auto& person : *list) add_person(map, person);
      }
    }
    // The iterator points into `body`, which dies with this pass of the loop, so the token is
    // copied out below before the next request.
    auto next = body.is_object() ? body.find("nextPageToken") : body.end();
    if (!body.is_object() || next == body.end() || !next->is_string()) break;
    // Reaching the cap is not a failure, so the shortened listing is still cached. With 1,000
    // people a page, one source yields at most 20,000.
    if (page == kPeoplePageCap) {
      logging::warn(kTarget, "contacts: {} hit the {}-page cap with more to read — some contacts will be missing",
                    source.label, kPeoplePageCap);
      break;
    }
    page_token = next->get<std::string>();
  }
  // The count is of listed records, including those add_person discards, so it can exceed the
  // number of profiles.
  logging::info(kTarget, "contacts: {} listed {} people", source.label, count);
}

}  // namespace

void add_person(ProfileMap& map, const Json& person) {
  if (!person.is_object()) return;
  std::optional<std::string> photo;
  if (auto photos = person.find("photos"); photos != person.end() && photos->is_array()) {
    for (const auto& p : *photos) {
      // Default pictures are passed over. The first other entry decides, even when it has no text
      // url, because the break below ends the search either way.
      if (p.is_object() && p.contains("default") && p["default"].is_boolean() && p["default"].get<bool>()) continue;
      if (p.is_object() && p.contains("url") && p["url"].is_string()) photo = p["url"].get<std::string>();
      break;
    }
  }
  std::optional<std::string> name;
  if (auto names = person.find("names"); names != person.end() && names->is_array()) {
    for (const auto& n : *names) {
      if (n.is_object() && n.contains("displayName") && n["displayName"].is_string()) {
        name = n["displayName"].get<std::string>();
        break;
      }
    }
  }
  // Nothing would be gained from an address alone, so every profile that enters the map through
  // here has a name or a picture.
  if (!photo && !name) return;
  auto emails = person.find("emailAddresses");
  if (emails == person.end() || !emails->is_array()) return;
  for (const auto& e : *emails) {
    if (!e.is_object() || !e.contains("value") || !e["value"].is_string()) continue;
    const std::string email = core::unicode_lower(e["value"].get<std::string>());
    // A known address keeps its entry and loses only what this person replaces. If the directory
    // gave "Ann" with a picture and a later contact gives "Annie" without one, the profile ends as
    // "Annie" with the directory's picture.
    auto [it, inserted] = map.try_emplace(email, ContactProfile{email, std::nullopt, std::nullopt, std::nullopt});
    if (name) it->second.name = name;
    if (photo) it->second.photo = photo;
  }
}

std::optional<ProfileMap> people_cache_lookup(const core::Clock* clock) {
  const auto now = clock_of(clock).monotonic();
  std::lock_guard lock(cache_mutex());
  const auto& slot = cache_slot();
  if (!slot) return std::nullopt;
  // `now` is read before the lock is taken, so another thread may store a later time in between;
  // such a listing counts as age zero instead of negative.
  const auto elapsed = slot->at > now ? std::chrono::steady_clock::duration::zero() : now - slot->at;
  const auto fresh_for = slot->people.empty() ? std::chrono::steady_clock::duration(kPeopleEmptyFresh)
                                              : std::chrono::steady_clock::duration(kPeopleFresh);
  // The limit itself is stale: an empty listing is served at 599 seconds but not at 600.
  if (elapsed < fresh_for) return slot->people;
  return std::nullopt;
}

ProfileMap people_cache_snapshot() {
  std::lock_guard lock(cache_mutex());
  return cache_slot() ? cache_slot()->people : ProfileMap{};
}

void clear_people_cache() {
  std::lock_guard lock(cache_mutex());
  cache_slot().reset();
}

PeopleListing list_people(const std::string& token, const PeopleOptions& options) {
  if (auto cached = people_cache_lookup(options.clock)) return {std::move(*cached), false};
  std::lock_guard serial(fetch_lock());
  // Checked again because another caller may have filled the slot while this one waited for the
  // lock; without it, each waiter would repeat the whole listing.
  if (auto cached = people_cache_lookup(options.clock)) return {std::move(*cached), false};
  // Trailing slashes are stripped next because the request paths begin with one.
  std::string base = options.base_url.empty() ? cloud_auth::cloud_config().google_people_base : options.base_url;
  while (base.ends_with('/')) base.pop_back();
  auto& client = options.client ? *options.client : core::http::Client::shared();
  PeopleListing listing;
  for (const auto& source : kPeopleSources) list_source(source, token, base, client, listing.people, listing.had_failure);
  if (!listing.had_failure) {
    std::lock_guard lock(cache_mutex());
    // The clock is read after the last page, so the time spent listing does not shorten the
    // freshness.
    cache_slot() = CachedPeople{clock_of(options.clock).monotonic(), listing.people};
  }
  return listing;
}

}  // namespace orvalo::google_calendar
