// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::mcp_clients {

namespace json = ::orvalo::core::json;

struct McpClientState {
  std::string id;
  bool installed = false;
  bool connected = false;
  bool extension_installed = false;
  std::string config_path;

  bool operator==(const McpClientState&) const = default;
};
ORVALO_RECORD(McpClientState, " What the UI needs to render a row per client.",
              ORVALO_FIELD(id),
              ORVALO_FIELD(installed, " The client appears to be installed (its config directory exists)."),
              ORVALO_FIELD(connected, " Orvalo is already listed in that client's MCP servers."),
              ORVALO_FIELD(extension_installed, " Orvalo's .mcpb is installed as a Claude Desktop extension (bundle path,\n separate from a config entry). Always false for clients without a\n bundle concept."),
              ORVALO_FIELD(config_path, " Shown so somebody can go and look for themselves."));

}  // namespace orvalo::mcp_clients
