// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::managers::mcp {

namespace json = ::orvalo::core::json;

struct McpToolInfo {
  std::string name;
  std::string description;

  bool operator==(const McpToolInfo&) const = default;
};
ORVALO_RECORD(McpToolInfo, " Info about a single MCP tool (for frontend display)",
              ORVALO_FIELD(name),
              ORVALO_FIELD(description));

struct McpServerInfo {
  std::string name;
  bool connected = false;
  std::vector<McpToolInfo> tools;

  bool operator==(const McpServerInfo&) const = default;
};
ORVALO_RECORD(McpServerInfo, " Info about an MCP server's available tools (for frontend display)",
              ORVALO_FIELD(name),
              ORVALO_FIELD(connected),
              ORVALO_FIELD(tools));

struct McpToolResult {
  std::string server_name;
  std::string tool_name;
  bool success = false;
  std::string content;

  bool operator==(const McpToolResult&) const = default;
};
ORVALO_RECORD(McpToolResult, " Result of an MCP tool call",
              ORVALO_FIELD(server_name),
              ORVALO_FIELD(tool_name),
              ORVALO_FIELD(success),
              ORVALO_FIELD(content));

}  // namespace orvalo::managers::mcp
