/*
 * Builds the Slack sign-in address, clears the stored account on disconnect, and lists workspace
 * members as contact profiles. list_members answers from a process-wide cache while that is fresh;
 * otherwise it pages through users.list, merges people by email and stores the result. A failed
 * fetch is cached too, as an empty listing, so callers see an empty list and not an error. One
 * mutex guards the cache and is held only while it is copied, replaced or cleared, not during a
 * request.
 */
#include "slack/slack.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

#include "cloud_auth/endpoints.h"
#include "core/clock.h"
#include "core/http.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "oauth_server/pending.h"
#include "settings/settings_store.h"

namespace orvalo::slack {
namespace {

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
// Use only with cache_mutex held. The function-local static is built on first use, so
// initialisation order between source files does not matter.
std::optional<UsersCache>& cache_slot() {
  static std::optional<UsersCache> cache;
  return cache;
}

constexpr std::string_view kTarget = "orvalo_app_lib::slack";

const core::Clock& clock_of(const core::Clock* clock) { return clock ? *clock : core::Clock::system(); }

std::optional<std::string> nonempty_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // An empty string counts as missing, so a blank real_name gives way to display_name.
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool is_true(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string authorize_address(std::string_view auth_base, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view state) {
  std::string base(auth_base);
  while (base.ends_with('/')) base.pop_back();
  // kUserScope goes in unencoded, so it must already be fit for a query string; the other values
  // are encoded here.
  return base + "/oauth/v2/authorize?client_id=" + core::http::percent_encode(client_id) + "&user_scope=" + kUserScope +
         "&redirect_uri=" + core::http::percent_encode(redirect_uri) + "&state=" + core::http::percent_encode(state);
}

// Success means only that the opener accepted the address; no token is stored here.
std::expected<void, std::string> connect_slack(const UrlOpener& open) {
  const auto config = cloud_auth::cloud_config();
  const std::string state = oauth_server::new_slack_state();
  auto opened = open(authorize_address(config.slack_auth_base, config.slack_client_id, config.slack_redirect_uri, state));
  if (!opened) return std::unexpected("Failed to open browser: " + opened.error());
  return {};
}

std::expected<void, std::string> disconnect_slack() {
  auto saved = settings::update_settings([](settings::AppSettings& s) {
    s.slack_access_token.clear();
    s.slack_team_name.clear();
  });
  // The cache does not record whose token filled it, so a list kept past this point could be
  // served to the next account. It is cleared even when the save fails.
  clear_users_cache();
  return saved;
}

std::optional<std::string> slack_status(const settings::AppSettings& s) {
  // The token alone decides: a connected account without a team name gives an empty text, not
  // nullopt.
  if (s.slack_access_token.empty()) return std::nullopt;
  return s.slack_team_name;
}

void store_users_cache(UsersCache cache) {
  std::lock_guard lock(cache_mutex());
  cache_slot() = std::move(cache);
}

std::optional<UsersCache> cached_users() {
  std::lock_guard lock(cache_mutex());
  return cache_slot();
}

void clear_users_cache() {
  std::lock_guard lock(cache_mutex());
  cache_slot().reset();
}

}  // namespace orvalo::slack

namespace orvalo::slack {

// Stores the empty list with the current time, so after a failure the service is not asked again
// until kUsersEmptyFresh has passed.
std::vector<ContactProfile> cache_empty_listing(const core::Clock* clock) {
  store_users_cache({{}, clock_of(clock).monotonic()});
  return {};
}

std::vector<ContactProfile> list_members(const std::string& token, const SlackOptions& options) {
  const auto& clock = clock_of(options.clock);
  if (auto cached = cached_users()) {
    const auto now = clock.monotonic();
    // A fetch time ahead of now counts as age zero, not as a negative age.
    const auto elapsed = cached->fetched > now ? std::chrono::steady_clock::duration::zero() : now - cached->fetched;
    const auto fresh_for = cached->members.empty() ? std::chrono::steady_clock::duration(kUsersEmptyFresh)
                                                   : std::chrono::steady_clock::duration(kUsersFresh);
    if (elapsed < fresh_for) return cached->members;
  }
  std::string base = options.base_url.empty() ? cloud_auth::cloud_config().slack_api_base : options.base_url;
  while (base.ends_with('/')) base.pop_back();
  auto& client = options.client ? *options.client : core::http::Client::shared();
  std::map<std::string, ContactProfile> members;
  std::string cursor;
  // Bounds the paging: when the cap is reached with a cursor left, the members gathered so far are
  // stored and returned as the result.
  for (int request_number = 0; request_number < kMaxUsersPages; ++request_number) {
    core::http::Request request;
    request.url = base + "/api/users.list?limit=200";
    if (!cursor.empty()) request.url += "&cursor=" + core::http::percent_encode(cursor);
    request.headers = {{"Authorization", "Bearer " + token}};
    request.timeout = std::chrono::seconds(30);
    request.max_body_bytes = kUsersPageBodyLimit;
    auto response = client.send(request);
    if (!response) {
      logging::warn(kTarget, "slack: users.list request failed: {}", response.error().text());
      return cache_empty_listing(options.clock);
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
    auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (body.is_discarded()) return cache_empty_listing(options.clock);
    if (!body.is_object() || !is_true(body, "ok")) {
      auto error = body.is_object() ? body.find("error") : body.end();
      logging::warn(kTarget, "slack: users.list failed: {}",
                    body.is_object() && error != body.end() && error->is_string() ? error->get<std::string>()
                                                                                    : std::string("unknown"));
      // Ends the whole listing: a refusal on page 2 also drops the members of page 1.
      return cache_empty_listing(options.clock);
    }
    if (auto list = body.find("members"); list != body.end() && list->is_array()) {
      for (const auto& member : *list) {
        if (!member.is_object() || is_true(member, "deleted") || is_true(member, "is_bot")) continue;
        if (auto id = member.find("id"); id != member.end() && id->is_string() && id->get<std::string>() == "USLACKBOT")
          continue;
        auto profile = member.find("profile");
        if (profile == member.end() || !profile->is_object()) continue;
        auto email = profile->find("email");
        if (email == profile->end() || !email->is_string()) continue;
        ContactProfile p;
        // The lower-case email is the map key, so entries differing only in letter case merge, the
        // later one winning, and the result comes out sorted by email.
        p.email = core::unicode_lower(email->get<std::string>());
        p.name = nonempty_text(*profile, "real_name");
        if (!p.name) p.name = nonempty_text(*profile, "display_name");
        if (auto image = profile->find("image_192"); image != profile->end() && image->is_string())
          p.photo = image->get<std::string>();
        members[p.email] = std::move(p);
      }
    }
    // Cleared before the next one is read: a last page without next_cursor would otherwise keep
    // the old cursor and request the same page until the cap.
    cursor.clear();
    if (auto meta = body.find("response_metadata"); meta != body.end() && meta->is_object())
      if (auto next = meta->find("next_cursor"); next != meta->end() && next->is_string()) cursor = next->get<std::string>();
    if (cursor.empty()) break;
  }
  std::vector<ContactProfile> out;
  out.reserve(members.size());
  for (auto& [email, profile] : members) out.push_back(std::move(profile));
  store_users_cache({out, clock.monotonic()});
  return out;
}

}  // namespace orvalo::slack
