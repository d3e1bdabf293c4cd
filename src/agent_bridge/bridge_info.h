// The agent bridge's published file, as the rest of the application sees it: `agent_bridge.json`
// in the application data folder ({port, token, account_dir}) and this run's token, set once when
// the bridge starts listening. The agent bridge itself fills in the listener behind this header.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalo::agent_bridge {

inline constexpr const char* kBridgeFileName = "agent_bridge.json";

struct BridgeInfo {
  std::uint16_t port = 0;
  std::string token;
  std::string account_dir;

  // The file at `path`: one JSON object with exactly one each of `port` (integer 0 to 65535),
  // `token` and `account_dir` (strings); other members ignored. Nothing when the file cannot be
  // read or is anything else.
  static std::optional<BridgeInfo> from_json(const std::filesystem::path& path);
  // {"port":…,"token":…,"account_dir":…}, compact, without a final line feed.
  std::string to_json() const;
};

// This run's token; nullopt when the bridge never started in this process.
std::optional<std::string> agent_bridge_token();
// Sets this run's token once; a second call keeps the first value.
void set_agent_bridge_token(std::string token);

}  // namespace orvalo::agent_bridge
