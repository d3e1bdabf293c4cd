// The agent bridge's client, used by the stdio MCP server's action tools: finds the running
// application through `agent_bridge.json`, checks that it has the served account open, sends one
// request over one new connection and waits for the one reply line.
//
//   auto result = bridge_request(app_support_dir, served_account_dir, "narration_voices", json::object());
//   // {text, is_error}: the result as compact JSON, or a failure text such as "… [actions_off]"
//
// Nothing survives a call: each one reads the file again. Blocks the calling thread for up to
// 5 s to connect and 1,200 s for the reply. Logs nothing; safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::agent_bridge {

inline constexpr std::string_view kNotOpenText =
    "Orvalo isn't open. Ask the user to open the Orvalo app on this computer and sign in, then try again.";
inline constexpr std::string_view kOtherAccountText =
    "Orvalo is open as a different account than this connection reads. Ask the user to switch Orvalo to that "
    "account, or connect again from the account they want to use.";
inline constexpr std::string_view kNoAnswerText =
    "Orvalo didn't finish in time. Ask the user to check the Orvalo app; the work may still be running there.";

// A tool call's answer: one text and the error flag.
struct ToolCallResult {
  std::string text;
  bool is_error = false;
  bool operator==(const ToolCallResult&) const = default;
};

struct ClientOptions {
  std::chrono::milliseconds connect_limit{std::chrono::seconds(5)};
  std::chrono::milliseconds reply_limit{std::chrono::seconds(1200)};
};

// True when both folders name the same folder: each made canonical (links followed) when it can
// be, else taken as written, then compared component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

ToolCallResult bridge_request(const std::filesystem::path& app_data_dir, const std::filesystem::path& served_account_dir,
                              std::string_view action, const nlohmann::json& params, const ClientOptions& options = {});

}  // namespace orvalo::agent_bridge
