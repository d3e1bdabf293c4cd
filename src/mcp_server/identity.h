// What the stdio MCP server says about itself in answer to `initialize`.
//
//   nlohmann::json result = server_identity();   // {protocolVersion, capabilities, serverInfo, instructions}
//
// The icon is the application's own 128x128 PNG, carried in the executable (icon_png()); the web
// site address is the configured project web address (cloud_auth::CloudConfig). Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace orvalo::mcp_server {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerName = "orvalo";
inline constexpr std::string_view kServerTitle = "Orvalo";
inline constexpr std::string_view kServerDescription =
    "Search and read the user's recorded meetings — notes, action items, participants and speaker-labeled transcripts.";
extern const std::string_view kServerInstructions;

// The icon's PNG bytes (generated from resources/mcp/orvalo_icon_128.png at build time).
std::string_view icon_png();

// The `initialize` result, built afresh on each call.
nlohmann::json server_identity();

}  // namespace orvalo::mcp_server
