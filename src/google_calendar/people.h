// The Google People listing behind the contact cache: the organisation's directory, the
// account's other contacts and the user's own contacts, up to 20 pages of each, turned into
// profiles keyed by lower-case e-mail; a later source replaces an earlier one's name or picture.
// A complete listing is kept process-wide (fresh 6 hours, or 10 minutes when it found nobody) and
// one listing runs at a time.
//
//   auto listed = google_calendar::list_people(token, options);   // blocking
//   if (listed.had_failure) refresh the token and list once more;
//
// Every request is a GET with "Authorization: Bearer <token>" on the shared HTTP client; the host
// is cloud_auth::CloudConfig::google_people_base unless the options name another. Safe from any
// thread; the cache's mutex is held only for a copy in or out.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "google_calendar/types.h"

namespace orvalo::core {
class Clock;
namespace http {
class Client;
}
}  // namespace orvalo::core

namespace orvalo::google_calendar {

using ProfileMap = std::unordered_map<std::string, ContactProfile>;  // lower-case e-mail -> profile

inline constexpr std::uint32_t kPeoplePageCap = 20;
// The most one page of up to 1,000 people may weigh; a longer answer counts as a failed request.
inline constexpr std::uint64_t kPeoplePageBodyLimit = 8ull << 20;
inline constexpr std::chrono::seconds kPeopleFresh{21'600};
inline constexpr std::chrono::seconds kPeopleEmptyFresh{600};

struct PeopleOptions {
  std::string base_url;                  // empty: CloudConfig's google_people_base
  core::http::Client* client = nullptr;  // default: the shared client
  const core::Clock* clock = nullptr;    // default: the system clock (monotonic)
};

struct PeopleListing {
  ProfileMap people;
  bool had_failure = false;
};

// Adds one person record of a People answer to `map` (nothing without a picture and a name).
void add_person(ProfileMap& map, const nlohmann::json& person);

// The cached listing while it is fresh.
std::optional<ProfileMap> people_cache_lookup(const core::Clock* clock = nullptr);
// The cached listing whatever its age (empty when none).
ProfileMap people_cache_snapshot();
void clear_people_cache();

// The three sources in order; cached when no source failed.
PeopleListing list_people(const std::string& token, const PeopleOptions& options = {});

}  // namespace orvalo::google_calendar
