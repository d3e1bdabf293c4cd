#include "llm_client/model_list.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud_auth/endpoints.h"
#include "core/http.h"
#include "core/http_status.h"
#include "core/strings.h"
#include "logging/log.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace orvalo::llm_client {
namespace {

constexpr std::string_view kTarget = "llm_client";

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// Why `value` cannot be sent as a header value, or empty when it can.
std::string header_value_problem(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return "the value holds a control character";
  }
  return {};
}

std::vector<std::string> model_ids(const nlohmann::json& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
  }
  if (!v.is_object()) return out;
  const auto data = v.find("data");
  if (data == v.end() || !data->is_array()) return out;
  for (const auto& e : *data) {
    if (!e.is_object()) continue;
    if (auto id = e.find("id"); id != e.end() && id->is_string()) out.push_back(id->get<std::string>());
    else if (auto name = e.find("name"); name != e.end() && name->is_string()) out.push_back(name->get<std::string>());
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> fetch_models(const settings::AppSettings& settings,
                                                                   const std::string& project_web_address,
                                                                   const std::string& provider_id) {
  const settings::PostProcessProvider* provider = nullptr;
  for (const auto& p : settings.post_process_providers)
    if (p.id == provider_id) {
      provider = &p;
      break;
    }
  if (!provider) return std::unexpected(fmt::format("Provider '{}' not found", provider_id));
  if (provider->id == "apple_intelligence") return std::vector<std::string>{"Apple Intelligence"};

  std::string key;
  if (auto it = settings.post_process_api_keys.find(provider->id); it != settings.post_process_api_keys.end()) key = it->second;
  const bool custom = provider->id == "custom";
  if (blank(key) && !custom)
    return std::unexpected(
        fmt::format("API key is required for {}. Please add an API key to list available models.", provider->label));

  std::string base = provider->base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = fmt::format("{}/models", base);
  logging::debug(kTarget, "Fetching models from: {}", url);

  core::http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"},
                 {"referer", project_web_address},
                 {"User-Agent", "Orvalo/1.0 (+" + project_web_address + ")"},
                 {"X-Title", "Orvalo"}};
  if (provider->id == "anthropic") {
    if (auto problem = header_value_problem(key); !problem.empty())
      return std::unexpected(fmt::format("Invalid API key header value: {}", problem));
    req.headers.push_back({"x-api-key", key});
    req.headers.push_back({"anthropic-version", "2023-06-01"});
  } else if (!key.empty()) {
    if (auto problem = header_value_problem(key); !problem.empty())
      return std::unexpected(fmt::format("Invalid authorization header value: {}", problem));
    req.headers.push_back({"Authorization", "Bearer " + key});
  }
  req.follow_redirects = false;  // the key goes to this host only
  req.connect_timeout = std::chrono::seconds(10);
  req.timeout = std::chrono::seconds(30);
  req.max_body_bytes = core::http::kJsonBodyLimit;

  core::http::Client client;
  auto res = client.send(req);
  if (!res) return std::unexpected(fmt::format("Failed to fetch models: {}", res.error().text()));
  if (!res->ok())
    return std::unexpected(fmt::format("Model list request failed ({}): {}", core::http::status_text(res->status),
                                       core::error_body_excerpt(res->body)));
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(res->body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("Failed to parse response: {}", e.what()));
  }
  return model_ids(parsed);
}

std::expected<std::vector<std::string>, std::string> fetch_post_process_models(std::string provider_id) {
  return fetch_models(settings::get_settings(), cloud_auth::cloud_config().project_web_address, provider_id);
}

}  // namespace orvalo::llm_client
