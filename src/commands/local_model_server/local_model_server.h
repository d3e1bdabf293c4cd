// The two commands that set up the user's own model app: list the models an address offers, and
// run one real polish against the stored address and model. Both answer a short status code as
// their error ("not_local", "invalid", "unreachable", "timeout", "model_missing", "no_model",
// "bad_reply", "rejected"); the web interface words it. Blocking; the dispatcher runs them on the
// blocking pool. Neither changes any setting.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "commands/dispatch/dispatcher.h"
#include "commands/local_model_server/types.h"

namespace orvalo::settings {
struct AppSettings;
}

namespace orvalo::commands {

// The utterance the test command polishes.
inline constexpr const char* kLocalModelServerSample =
    "um so I was thinking we could uh meet on tuesday no wait wednesday at like three";

// GET {url}/models within 5 s: the entries' ids, byte-sorted, without duplicates.
std::expected<std::vector<std::string>, std::string> local_model_server_models(std::string url);
// The polish of the sample with the stored address and model.
std::expected<local_model_server::LocalModelServerTest, std::string> local_model_server_test();

namespace local_model_server {
// The two bodies over their inputs (the deadline of the list, the settings of the test).
std::expected<std::vector<std::string>, std::string> list_models(const std::string& url, std::chrono::milliseconds timeout);
std::expected<LocalModelServerTest, std::string> test_model_app(const settings::AppSettings& settings);
// Three tokens a word of `text`, at least 64, at most 2048.
std::uint32_t token_budget(std::string_view text);
}  // namespace local_model_server

void register_local_model_server_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
