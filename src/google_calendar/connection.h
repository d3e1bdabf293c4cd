// The Google Calendar connection of the active account: the consent page (opened with a fresh
// state and PKCE challenge, so only the redirect of our own request completes), which accounts
// take part (the primary connection and the added accounts), the changes the connection commands
// make, and the on-demand refreshes of access tokens at Google's token endpoint. Google's refusal
// of a primary refresh token (`invalid_grant`) drops the primary connection into the
// needs-reconnect state; an added account's refusal removes that account.
//
//   auto opened = google_calendar::connect_google_calendar(open);            // command
//   auto token = google_calendar::refresh_access_token(refresh_deps(&app));  // blocking
//
// Settings are read with settings::get_settings and changed with settings::update_settings (a
// re-read, a change of the refresh's own fields and a write under the store's lock), so a
// concurrent change is never lost. After a change of the connection the hook installed with
// set_connection_changed_hook runs (start-up installs the next-meeting refresh).
// Safe from any thread; the refreshes block on HTTP (run them on the blocking pool).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "google_calendar/types.h"
#include "settings/app_settings.h"

namespace orvalo::core::http {
class Client;
}
namespace orvalo::shell {
class Emitter;
}
namespace orvalo::oauth_server {
struct GoogleFlowStart;
}

namespace orvalo::google_calendar {

inline constexpr const char* kConnectFirst = "Connect a Google Calendar first";
inline constexpr const char* kNeedsReconnect = "Google Calendar needs to be reconnected";
inline constexpr const char* kNotConnected = "Google Calendar is not connected";
inline constexpr const char* kNoRefreshAccessToken = "No access token in refresh response";
inline constexpr const char* kDisconnectedEvent = "google-calendar-disconnected";
// The read-only scopes asked for, in order (names under Google's scope address).
inline constexpr const char* kGoogleScopeBase = "https://www.googleapis.com/auth/";
inline constexpr std::string_view kGoogleScopes[] = {"calendar.readonly", "contacts.readonly",
                                                     "contacts.other.readonly", "directory.readonly"};

// The consent address: `auth_base` + "/o/oauth2/v2/auth" with client_id, redirect_uri (as it
// stands), response_type, scope, access_type, prompt, then state, code_challenge and
// code_challenge_method=S256.
std::string consent_address(std::string_view auth_base, std::string_view client_id, std::string_view redirect_uri,
                            const oauth_server::GoogleFlowStart& flow);

// Hands an address to the default browser; the opener's error text on failure.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;
// Begins a Google flow, builds the address from CloudConfig and opens it; "Failed to open
// browser: {}" when the opener fails.
std::expected<void, std::string> open_google_consent(const UrlOpener& open);
// Whether the next completed consent adds an account (oauth_server's add-account flag).
void set_google_add_mode(bool adding);

// The primary connection takes part: connected and a refresh token.
bool primary_takes_part(const settings::AppSettings& s);
// Copies of the added accounts with a refresh token, in list order.
std::vector<settings::GoogleCalendarAccount> calendar_accounts_with_refresh_token(
    const std::vector<settings::GoogleCalendarAccount>& accounts);
// The Connections list: the primary first ("Google Calendar" without an e-mail), then the added
// accounts with a refresh token.
std::vector<GoogleCalendarConnection> list_google_calendars(const settings::AppSettings& s);
// The primary takes part or an added account has a refresh token.
bool google_calendar_connected(const settings::AppSettings& s);

// connect: add mode off, then the consent. add: without the primary, kConnectFirst and nothing
// else; otherwise add mode on, then the consent (the flag stays when the browser fails).
std::expected<void, std::string> connect_google_calendar(const UrlOpener& open);
std::expected<void, std::string> add_google_calendar(const UrlOpener& open);
// Forgets every Google account (both flags false, tokens and e-mail emptied, no added accounts)
// and turns add mode off; the write's error text when it failed.
std::expected<void, std::string> disconnect_google_calendar();
// Removes the added accounts stored under `email` trimmed and lower-cased; "No Google Calendar
// for {}" (nothing written) when there is none.
std::expected<void, std::string> remove_google_calendar(std::string_view email);

// The hook run after the connection changed (nothing while none is installed).
void set_connection_changed_hook(std::function<void()> hook);
void connection_changed();

struct RefreshDeps {
  std::string token_url;  // <token host>/token
  std::string client_id;
  std::string client_secret;
  core::http::Client* client = nullptr;  // default: the shared client
  shell::Emitter* emitter = nullptr;     // receives google-calendar-disconnected
};
// The token endpoint and client from CloudConfig.
RefreshDeps refresh_deps(shell::Emitter* emitter);

// A new access token for the primary connection, stored in gmail_access_token; or the error text.
std::expected<std::string, std::string> refresh_access_token(const RefreshDeps& deps);
// A new access token for the added account `email` (byte for byte), stored in its entry.
std::expected<std::string, std::string> refresh_account_token(const RefreshDeps& deps, const std::string& email);

}  // namespace orvalo::google_calendar
