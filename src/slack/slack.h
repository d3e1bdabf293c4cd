// The Slack connection of the active account: the authorisation page (opened with a fresh
// random single-use state, which the loopback callback checks), forgetting the connection, its
// status, and the process-wide cache of the workspace's members.
//
//   auto opened = slack::connect_slack(open);      // command: state stored, page opened
//   auto team = slack::slack_status(settings::get_settings());
//
// Settings are changed with settings::update_settings. list_members blocks on HTTP (run it on the
// blocking pool). Safe from any thread; the cache's mutex is held only for a copy in or out.
#pragma once

#include <cstdint>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "google_calendar/types.h"
#include "settings/app_settings.h"

namespace orvalo::core {
class Clock;
namespace http {
class Client;
}
}  // namespace orvalo::core

namespace orvalo::slack {

using google_calendar::ContactProfile;

inline constexpr const char* kUserScope = "users:read,users:read.email";

// `auth_base` + "/oauth/v2/authorize?client_id=..&user_scope=users:read,users:read.email&
// redirect_uri=<percent-encoded>&state=..".
std::string authorize_address(std::string_view auth_base, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view state);

using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;
// Stores a new Slack state (replacing any earlier one) and opens the authorisation page from
// CloudConfig; "Failed to open browser: {}" when the opener fails (the state stays).
std::expected<void, std::string> connect_slack(const UrlOpener& open);
// Empties the token and team name and the members cache; the write's error text on failure.
std::expected<void, std::string> disconnect_slack();
// The team name (possibly empty) while a token is stored, else none.
std::optional<std::string> slack_status(const settings::AppSettings& s);

// The members cache: the last listing (or an empty one after a failure) with the monotonic time
// it ended; fresh 6 hours, or 5 minutes when it is empty.
inline constexpr std::chrono::seconds kUsersFresh{21'600};
inline constexpr std::chrono::seconds kUsersEmptyFresh{300};
inline constexpr int kMaxUsersPages = 5;
// The most one users.list page of 200 members may weigh; a longer answer fails the listing.
inline constexpr std::uint64_t kUsersPageBodyLimit = 8ull << 20;
struct UsersCache {
  std::vector<ContactProfile> members;
  std::chrono::steady_clock::time_point fetched{};
};
void store_users_cache(UsersCache cache);
std::optional<UsersCache> cached_users();
void clear_users_cache();

struct SlackOptions {
  std::string base_url;                  // empty: CloudConfig's slack_api_base
  core::http::Client* client = nullptr;  // default: the shared client
  const core::Clock* clock = nullptr;    // default: the system clock (monotonic)
};
// Caches an empty listing now and answers it.
std::vector<ContactProfile> cache_empty_listing(const core::Clock* clock = nullptr);
// The workspace's people (no deleted members, bots or Slackbot; a profile e-mail required), up to
// five pages of "/api/users.list?limit=200"; the fresh cache when there is one. Every failure
// caches and answers an empty list ("slack: users.list failed: {}" when Slack said why).
std::vector<ContactProfile> list_members(const std::string& token, const SlackOptions& options = {});

}  // namespace orvalo::slack
