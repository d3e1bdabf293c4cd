// The add_recording action: an assistant hands the running application a recording, as a file on
// this computer (`path`) or a direct https link (`url`), to become a meeting. A link is checked,
// downloaded into a private folder of its own (agent_bridge::make_agent_download_folder) and
// registered as a temporary file; then the main window imports the file and names the meeting.
//
//   AddRecordingDeps deps{.bus = &bus};                   // the main window's round trip
//   Reply reply = add_recording(params, deps);            // {meeting_id, next, status} or an error
//
// Blocks for the download and the main window's answer: run it on the blocking pool. Logs
// nothing. Several may run at once; they share only the download area and the registry.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_actions/action_error.h"
#include "agent_bridge/wire.h"

namespace orvalo::agent_bridge {
class WindowBus;
}
namespace orvalo::core::http {
class Client;
}

namespace orvalo::agent_actions {

inline constexpr std::uint64_t kMaxDownloadBytes = 2147483648ULL;  // 2 GiB; exactly that is allowed
inline constexpr std::size_t kMaxRedirectChain = 5;               // addresses requested before a redirect fails
inline constexpr std::chrono::seconds kDownloadLimit{1800};
inline constexpr std::chrono::seconds kDownloadConnectLimit{15};

struct AddRecordingParams {
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<std::string> title;
};

// From an object {path, url, title} (null counts as absent, other keys ignored) or an array of
// exactly three texts or nulls; "bad_params" for anything else.
std::expected<AddRecordingParams, ActionError> read_add_recording_params(const nlohmann::json& params);

// An address a host name resolved to: AF_INET or AF_INET6 with its bytes (4 or 16 used).
struct ResolvedAddress {
  int family = 0;
  std::array<std::uint8_t, 16> bytes{};
  std::string text() const;
};

// Name lookup: the host's addresses in the system's order, or the lookup's error text.
using Resolver = std::function<std::expected<std::vector<ResolvedAddress>, std::string>(const std::string& host)>;

struct DownloadDeps {
  Resolver resolve;                              // default: the system resolver
  core::http::Client* client = nullptr;          // default: a client of the download's own
  std::uint64_t max_bytes = kMaxDownloadBytes;
  std::chrono::milliseconds limit = kDownloadLimit;
  std::chrono::milliseconds connect_limit = kDownloadConnectLimit;
  // Test configuration only; the product leaves these empty:
  std::optional<std::filesystem::path> ca_file;  // a CA trusted instead of the system's
  std::vector<std::string> loopback_hosts;       // host names that may resolve to a loopback address
};

// The host's addresses that downloads may connect to, in order; PrivateAddress's text ("the name
// points at a private or local address") when the lookup gave only others; or the lookup's error.
struct ResolveFailure {
  bool private_address = false;
  std::string text;
};
std::expected<std::vector<ResolvedAddress>, ResolveFailure> resolve_public_addresses(const std::string& host,
                                                                                       const DownloadDeps& deps);

// Removes the entries of `area` last modified more than 24 hours before `now`: only folders of
// ours (real folders, this user's, named "dl-…"), with their contents; errors are ignored.
void sweep_agent_downloads(const std::filesystem::path& area,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Downloads the checked link into a new private folder: the saved file's path, or the action's
// error. `title` is the (already cut) title for the file name.
std::expected<std::filesystem::path, ActionError> download_recording(const std::string& url,
                                                                     const std::optional<std::string>& title,
                                                                     const DownloadDeps& deps);

struct AddRecordingDeps {
  agent_bridge::WindowBus* bus = nullptr;  // the main window's round trip (required)
  DownloadDeps download;
  std::chrono::milliseconds window_wait = std::chrono::seconds(60);
};

agent_bridge::Reply add_recording(const nlohmann::json& params, const AddRecordingDeps& deps);

}  // namespace orvalo::agent_actions
