// The Google code exchange: trades the authorisation code from the loopback callback for tokens at
// Google's token endpoint (with the flow's PKCE verifier), asks the user-information endpoint which
// account signed in, and stores the tokens as the primary Google account or as an additional
// calendar account. The outcome is announced with `gmail-connected` or `gmail-connect-error`.
//
//   GoogleExchange exchange(deps);
//   exchange.run(code, verifier);   // blocks; the callback server runs it as its own task
//
// The settings are read and written whole through the deps (the later write wins when two
// exchanges overlap). The add-account flag is a process-wide value taken by every exchange that
// obtained an access token.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::core::http {
class Client;
}
namespace orvalo::shell {
class Emitter;
}

namespace orvalo::oauth_server {

inline constexpr const char* kGoogleRedirectUri = "http://127.0.0.1:21517/gmail/callback";

// Stores whether the next Google connection adds a calendar account (true) or signs in the
// primary one (false).
void set_add_account_pending(bool adding);
// Reads the flag and leaves false behind.
bool take_add_account_pending();

struct GoogleCalendarAccountTokens {
  std::string email;
  std::string access_token;
  std::string refresh_token;
  bool operator==(const GoogleCalendarAccountTokens&) const = default;
};

// The settings fields a Google connection reads and writes.
struct GoogleAccountFields {
  std::string gmail_access_token;
  std::string gmail_refresh_token;
  std::string google_calendar_email;
  std::vector<GoogleCalendarAccountTokens> google_calendar_accounts;
  bool google_calendar_connected = false;
  bool google_calendar_needs_reconnect = false;
  bool operator==(const GoogleAccountFields&) const = default;
};

// Applies one exchange's result: `email` is the trimmed lower-case address, or nullopt when unknown.
void apply_google_tokens(GoogleAccountFields& fields, const std::string& access, const std::string& refresh,
                         const std::optional<std::string>& email, bool adding, bool calendar);

struct GoogleExchangeDeps {
  std::string token_url;     // <token host>/token
  std::string userinfo_url;  // <user-information host>/oauth2/v2/userinfo
  std::string client_id;
  std::string client_secret;
  std::string redirect_uri = kGoogleRedirectUri;
  core::http::Client* client = nullptr;  // default: the shared client
  shell::Emitter* emitter = nullptr;
  std::function<GoogleAccountFields()> load_settings;
  std::function<void(const GoogleAccountFields&)> write_settings;
  std::function<void()> refresh_next_meeting;  // started without waiting
  std::function<void()> show_main_window;
};

class GoogleExchange {
 public:
  explicit GoogleExchange(GoogleExchangeDeps deps);

  // Runs the whole exchange and sends its event; the error text when it failed.
  std::expected<void, std::string> run(const std::string& code, const std::string& code_verifier);

 private:
  std::expected<void, std::string> exchange(const std::string& code, const std::string& code_verifier);
  std::optional<std::string> lookup_email(const std::string& access);

  GoogleExchangeDeps deps_;
};

}  // namespace orvalo::oauth_server
