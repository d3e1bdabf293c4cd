#include "oauth_server/google_exchange.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

#include "core/http.h"
#include "core/unicode.h"
#include "logging/log.h"
#include "shell/emitter.h"

namespace orvalo::oauth_server {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::oauth_server";
constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::chrono::seconds kConnectTimeout{10};

std::mutex add_account_mutex;
bool add_account_pending = false;

std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void set_add_account_pending(bool adding) {
  std::lock_guard lock(add_account_mutex);
  add_account_pending = adding;
}

bool take_add_account_pending() {
  std::lock_guard lock(add_account_mutex);
  return std::exchange(add_account_pending, false);
}

void apply_google_tokens(GoogleAccountFields& fields, const std::string& access, const std::string& refresh,
                         const std::optional<std::string>& email, bool adding, bool calendar) {
  if (adding && email && *email != fields.google_calendar_email) {
    auto& list = fields.google_calendar_accounts;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.email == *email; });
    if (it != list.end()) {
      it->access_token = access;
      if (!refresh.empty()) it->refresh_token = refresh;
    } else {
      list.push_back({*email, access, refresh});
    }
  } else {
    fields.gmail_access_token = access;
    if (!refresh.empty()) fields.gmail_refresh_token = refresh;
    if (email) {
      fields.google_calendar_email = *email;
      std::erase_if(fields.google_calendar_accounts, [&](const auto& a) { return a.email == *email; });
    }
  }
  if (calendar) fields.google_calendar_connected = !fields.gmail_refresh_token.empty();
  fields.google_calendar_needs_reconnect = false;
}

GoogleExchange::GoogleExchange(GoogleExchangeDeps deps) : deps_(std::move(deps)) {
  if (!deps_.client) deps_.client = &core::http::Client::shared();
}

std::expected<void, std::string> GoogleExchange::run(const std::string& code, const std::string& code_verifier) {
  auto result = exchange(code, code_verifier);
  if (result) {
    logging::info(kTarget, "Gmail connected successfully");
    if (deps_.emitter) deps_.emitter->emit("gmail-connected", nlohmann::json());
    if (deps_.show_main_window) deps_.show_main_window();
  } else {
    logging::error(kTarget, "Gmail token exchange failed: {}", result.error());
    if (deps_.emitter) deps_.emitter->emit("gmail-connect-error", nlohmann::json(result.error()));
  }
  return result;
}

std::expected<void, std::string> GoogleExchange::exchange(const std::string& code, const std::string& code_verifier) {
  core::http::Request request;
  request.method = "POST";
  request.url = deps_.token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  std::vector<std::pair<std::string, std::string>> form = {{"code", code},
                                                           {"client_id", deps_.client_id},
                                                           {"client_secret", deps_.client_secret},
                                                           {"redirect_uri", deps_.redirect_uri},
                                                           {"grant_type", "authorization_code"}};
  if (!code_verifier.empty()) form.emplace_back("code_verifier", code_verifier);
  request.body = core::http::form_urlencode(form);
  request.timeout = kRequestTimeout;
  request.connect_timeout = kConnectTimeout;
  request.max_body_bytes = core::http::kJsonBodyLimit;
  auto response = deps_.client->send(request);
  if (!response) return std::unexpected("Token request failed: " + response.error().text());
  if (!response->ok()) return std::unexpected("Token exchange error: " + response->body);
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(response->body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("Token parse failed: ") + e.what());
  }
  const auto access = string_member(body, "access_token");
  const auto refresh = string_member(body, "refresh_token");
  const bool calendar = string_member(body, "scope").find("calendar") != std::string::npos;
  if (access.empty()) return std::unexpected(std::string("No access token in response"));

  const bool adding = take_add_account_pending();
  const auto email = lookup_email(access);
  if (adding && !email) return std::unexpected(std::string("Couldn't read which Google account you signed in with"));

  auto fields = deps_.load_settings ? deps_.load_settings() : GoogleAccountFields{};
  apply_google_tokens(fields, access, refresh, email, adding, calendar);
  if (deps_.write_settings) deps_.write_settings(fields);
  if (deps_.refresh_next_meeting) deps_.refresh_next_meeting();
  return {};
}

std::optional<std::string> GoogleExchange::lookup_email(const std::string& access) {
  core::http::Request request;
  request.url = deps_.userinfo_url;
  request.headers = {{"Authorization", "Bearer " + access}};
  request.timeout = kRequestTimeout;
  request.connect_timeout = kConnectTimeout;
  request.max_body_bytes = core::http::kJsonBodyLimit;
  auto response = deps_.client->send(request);
  if (!response || !response->ok()) return std::nullopt;
  auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return std::nullopt;
  auto email = std::string(core::unicode_trim(string_member(body, "email")));
  if (email.empty()) return std::nullopt;
  std::transform(email.begin(), email.end(), email.begin(), [](unsigned char c) { return std::tolower(c); });
  return email;
}

}  // namespace orvalo::oauth_server
