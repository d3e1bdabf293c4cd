/*
 * Manages the Google Calendar connections held in the settings: one primary connection, kept in
 * its own fields, and a list of further accounts. Connecting and adding only choose the add mode
 * and open the consent page; the tokens that result are not stored here. A refresh posts the
 * stored refresh token, saves the new access token and returns it. If Google's error answer
 * contains invalid_grant, the connection concerned is dropped, and for the primary one the
 * interface event and the connection-changed hook follow.
 */
#include "google_calendar/connection.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "cloud_auth/endpoints.h"
#include "core/http.h"
#include "core/http_status.h"
#include "core/unicode.h"
#include "google_calendar/calendar_api.h"
#include "logging/log.h"
#include "oauth_server/google_exchange.h"
#include "oauth_server/pending.h"
#include "settings/settings_store.h"
#include "shell/emitter.h"

namespace orvalo::google_calendar {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kTarget = "orvalo_app_lib::google_calendar";
constexpr std::size_t kLoggedBodyChars = 300;

// Guards hook_slot; both are function-local statics, so they are initialised on first use,
// whichever thread comes first.
std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& hook_slot() {
  static std::function<void()> hook;
  return hook;
}

// The first `limit` characters (code points) of `text`.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
    // before a lead byte. For "é1" with limit 1, the two bytes of "é" count once and the cut comes
    // at index 2, before the "1".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

void log_persist_failure(const std::expected<void, std::string>& saved) {
  if (!saved) logging::error(kTarget, "Failed to persist settings: {}", saved.error());
}

// An HTTP answer of any status; the callers decide what an error status means, since they need its
// body to look for invalid_grant.
struct TokenAnswer {
  long status = 0;
  std::string body;
};

// The refresh POST; "Token refresh failed: {}" when it could not be sent.
std::expected<TokenAnswer, std::string> post_refresh(const RefreshDeps& deps, const std::string& refresh_token) {
  core::http::Request request;
  request.method = "POST";
  request.url = deps.token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = core::http::form_urlencode({{"client_id", deps.client_id},
                                             {"client_secret", deps.client_secret},
                                             {"refresh_token", refresh_token},
                                             {"grant_type", "refresh_token"}});
  request.timeout = std::chrono::seconds(30);
  request.max_body_bytes = core::http::kJsonBodyLimit;
  // Deps without a client, as refresh_deps leaves them, use the shared one.
  auto& client = deps.client ? *deps.client : core::http::Client::shared();
  auto response = client.send(request);
  if (!response) return std::unexpected("Token refresh failed: " + response.error().text());
  return TokenAnswer{response->status, std::move(response->body)};
}

// The access token of a 2xx refresh answer.
std::expected<std::string, std::string> access_token_of(const std::string& body) {
  Json parsed;
  try {
    parsed = Json::parse(body);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("Token refresh parse failed: ") + e.what());
  }
  if (!parsed.is_object()) return std::unexpected(std::string(kNoRefreshAccessToken));
  auto it = parsed.find("access_token");
  // An empty token counts as missing, so a refresh cannot overwrite the stored access token with
  // an empty text.
  if (it == parsed.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::unexpected(std::string(kNoRefreshAccessToken));
  return it->get<std::string>();
}

// Joins the full scope names with single spaces and encodes the whole text at once, so each
// separator reaches the query as %20.
std::string encoded_scopes() {
  std::string scopes;
  for (std::string_view name : kGoogleScopes) {
    if (!scopes.empty()) scopes += ' ';
    scopes += kGoogleScopeBase;
    scopes += name;
  }
  return core::http::percent_encode(scopes);
}

}  // namespace

// The client id, scopes, state and challenge are encoded here, but redirect_uri is inserted as
// given, so it must be passed in the form the query needs. Offline access together with the
// consent prompt makes Google issue a refresh token, without which a connection does not count as
// usable below.
std::string consent_address(std::string_view auth_base, std::string_view client_id, std::string_view redirect_uri,
                            const oauth_server::GoogleFlowStart& flow) {
  std::string base(auth_base);
  while (base.ends_with('/')) base.pop_back();
  return fmt::format(
      "{}/o/oauth2/v2/auth?client_id={}&redirect_uri={}&response_type=code&scope={}&access_type=offline"
      "&prompt=select_account%20consent&state={}&code_challenge={}&code_challenge_method=S256",
      base, core::http::percent_encode(client_id), redirect_uri, encoded_scopes(),
      core::http::percent_encode(flow.state), core::http::percent_encode(flow.code_challenge));
}

// Success means only that the browser was opened; the user's answer comes later and elsewhere.
std::expected<void, std::string> open_google_consent(const UrlOpener& open) {
  const auto config = cloud_auth::cloud_config();
  const auto flow = oauth_server::begin_google_flow();
  const auto address = consent_address(config.google_auth_base, config.google_client_id,
                                       oauth_server::kGoogleRedirectUri, flow);
  // Calling an empty std::function would throw, so a missing opener is reported as an ordinary
  // error.
  auto opened = open ? open(address) : std::unexpected(std::string("no link opener"));
  if (!opened) return std::unexpected("Failed to open browser: " + opened.error());
  return {};
}

void set_google_add_mode(bool adding) { oauth_server::set_add_account_pending(adding); }

// The flag alone is not enough: without a refresh token no new access token could be obtained.
// Listing, the connected state and adding accounts all go by this test.
bool primary_takes_part(const settings::AppSettings& s) {
  return s.google_calendar_connected && !s.gmail_refresh_token.empty();
}

std::vector<settings::GoogleCalendarAccount> calendar_accounts_with_refresh_token(
    const std::vector<settings::GoogleCalendarAccount>& accounts) {
  std::vector<settings::GoogleCalendarAccount> out;
  std::copy_if(accounts.begin(), accounts.end(), std::back_inserter(out),
               [](const auto& a) { return !a.refresh_token.empty(); });
  return out;
}

// The primary comes first and is marked true. If its address is unknown it still appears, under a
// general label, so the list is empty exactly when google_calendar_connected is false.
std::vector<GoogleCalendarConnection> list_google_calendars(const settings::AppSettings& s) {
  std::vector<GoogleCalendarConnection> out;
  if (primary_takes_part(s))
    out.push_back({s.google_calendar_email.empty() ? std::string("Google Calendar") : s.google_calendar_email, true});
  for (const auto& account : calendar_accounts_with_refresh_token(s.google_calendar_accounts))
    out.push_back({account.email, false});
  return out;
}

bool google_calendar_connected(const settings::AppSettings& s) {
  return primary_takes_part(s) || !calendar_accounts_with_refresh_token(s.google_calendar_accounts).empty();
}

std::expected<void, std::string> connect_google_calendar(const UrlOpener& open) {
  // Resets the mode an earlier add may have left behind, and does so before the browser opens
  // because the consent may return at any time after that.
  set_google_add_mode(false);
  return open_google_consent(open);
}

std::expected<void, std::string> add_google_calendar(const UrlOpener& open) {
  // Checked before the mode is changed, so a refused add leaves the mode as it was.
  if (!primary_takes_part(settings::get_settings())) return std::unexpected(std::string(kConnectFirst));
  set_google_add_mode(true);
  return open_google_consent(open);
}

// Removes the primary and all further accounts in one settings update, so no reader of the
// settings sees half of it. Nothing is sent to Google from here. A failed save is both logged and
// returned, whereas remove_google_calendar only logs it.
std::expected<void, std::string> disconnect_google_calendar() {
  auto saved = settings::update_settings([](settings::AppSettings& s) {
    s.google_calendar_connected = false;
    s.google_calendar_needs_reconnect = false;
    s.gmail_access_token.clear();
    s.gmail_refresh_token.clear();
    s.google_calendar_email.clear();
    s.google_calendar_accounts.clear();
  });
  set_google_add_mode(false);
  log_persist_failure(saved);
  return saved;
}

std::expected<void, std::string> remove_google_calendar(std::string_view email) {
  // Only the given address is trimmed and lowered; it is then compared exactly, so a stored
  // address matches only if it is in lower case too.
  const std::string wanted = core::unicode_lower(core::unicode_trim(email));
  bool removed = false;
  // Nothing to remove: the settings are not written.
  const auto accounts = settings::get_settings().google_calendar_accounts;
  if (std::none_of(accounts.begin(), accounts.end(), [&](const auto& a) { return a.email == wanted; }))
    return std::unexpected(fmt::format("No Google Calendar for {}", wanted));
  auto saved = settings::update_settings([&](settings::AppSettings& s) {
    // The outcome is taken from inside the update because the list may have changed since the
    // check above. If another thread removed the account in between, the call reports it as not
    // found.
    removed = std::erase_if(s.google_calendar_accounts, [&](const auto& a) { return a.email == wanted; }) > 0;
  });
  log_persist_failure(saved);
  if (!removed) return std::unexpected(fmt::format("No Google Calendar for {}", wanted));
  return {};
}

void set_connection_changed_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

void connection_changed() {
  std::function<void()> hook;
  {
    // The hook is copied under the mutex and called after its release, so it may install another
    // hook without a deadlock.
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook();
}

// The emitter is kept as a plain pointer and may be null; it must live as long as the deps are
// used.
RefreshDeps refresh_deps(shell::Emitter* emitter) {
  const auto config = cloud_auth::cloud_config();
  RefreshDeps deps;
  deps.token_url = config.google_token_base + "/token";
  deps.client_id = config.google_client_id;
  deps.client_secret = config.google_client_secret;
  deps.emitter = emitter;
  return deps;
}

// Remembers which refresh token it sent, because the settings are not locked during the request
// and the user may reconnect meanwhile.
std::expected<std::string, std::string> refresh_access_token(const RefreshDeps& deps) {
  const std::string used = settings::get_settings().gmail_refresh_token;
  if (used.empty()) return std::unexpected(std::string(kNotConnected));
  auto answer = post_refresh(deps, used);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    logging::warn(kTarget, "Google token refresh failed: {} {}", answer->status, first_chars(answer->body, kLoggedBodyChars));
    // Without invalid_grant, as with a passing server error, the connection stays and a later call
    // can try again.
    if (answer->body.find("invalid_grant") == std::string::npos)
      return std::unexpected("Token refresh error: " + core::http::status_text(answer->status));
    bool dropped = false;
    auto saved = settings::update_settings([&](settings::AppSettings& s) {
      // A connection made while the refresh was under way is kept.
      if (s.gmail_refresh_token != used) return;
      dropped = true;
      s.google_calendar_connected = false;
      s.google_calendar_needs_reconnect = true;
      s.gmail_access_token.clear();
      s.gmail_refresh_token.clear();
      s.google_calendar_email.clear();
    });
    log_persist_failure(saved);
    if (dropped) {
      // The settings are already cleared at this point, so a listener that reads them on the event
      // or in the hook finds the connection gone.
      clear_calendar_list_cache();
      if (deps.emitter) deps.emitter->emit(kDisconnectedEvent, Json());
      connection_changed();
    }
    return std::unexpected(std::string(kNeedsReconnect));
  }
  auto token = access_token_of(answer->body);
  if (!token) return token;
  // A failed save is only logged: the caller still gets the new token and can use it at once.
  log_persist_failure(settings::update_settings([&](settings::AppSettings& s) { s.gmail_access_token = *token; }));
  return token;
}

std::expected<std::string, std::string> refresh_account_token(const RefreshDeps& deps, const std::string& email) {
  // A copy, so the iterator below stays valid through the request even if the settings change.
  const auto accounts = settings::get_settings().google_calendar_accounts;
  auto it = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.email == email; });
  if (it == accounts.end()) return std::unexpected(fmt::format("No Google Calendar for {}", email));
  if (it->refresh_token.empty()) return std::unexpected(fmt::format("Google Calendar for {} has no refresh token", email));
  auto answer = post_refresh(deps, it->refresh_token);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299) {
    logging::warn(kTarget, "Google extra token refresh failed for {}: {}", email,
                  first_chars(answer->body, kLoggedBodyChars));
    if (answer->body.find("invalid_grant") == std::string::npos)
      return std::unexpected(fmt::format("Token refresh error for {}", email));
    // Unlike the primary, which leaves a reconnect mark in the settings, a further account is
    // erased entirely. No event or hook follows; the caller learns of it from the returned error.
    log_persist_failure(settings::update_settings([&](settings::AppSettings& s) {
      std::erase_if(s.google_calendar_accounts, [&](const auto& a) { return a.email == email; });
    }));
    return std::unexpected(fmt::format("Google Calendar for {} needs to be reconnected", email));
  }
  auto token = access_token_of(answer->body);
  if (!token) return token;
  log_persist_failure(settings::update_settings([&](settings::AppSettings& s) {
    // The account is looked up again because it may have been removed during the request. In that
    // case the token is still returned, but the account is not put back.
    auto entry = std::find_if(s.google_calendar_accounts.begin(), s.google_calendar_accounts.end(),
                              [&](const auto& a) { return a.email == email; });
    if (entry != s.google_calendar_accounts.end()) entry->access_token = *token;
  }));
  return token;
}

}  // namespace orvalo::google_calendar
