// The model list of a polish provider: GET {base_url}/models with the provider's key, answering the
// model identifiers in the server's order. The providers and keys come from the settings, which
// this never changes. Requests follow no redirect, so a key never reaches another host.
// Blocking; the dispatcher runs the command on the blocking pool.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace orvalo::settings {
struct AppSettings;
}

namespace orvalo::llm_client {

// The command: the stored settings and the configured project web address.
std::expected<std::vector<std::string>, std::string> fetch_post_process_models(std::string provider_id);
// The same over given settings and web address.
std::expected<std::vector<std::string>, std::string> fetch_models(const settings::AppSettings& settings,
                                                                   const std::string& project_web_address,
                                                                   const std::string& provider_id);

}  // namespace orvalo::llm_client
