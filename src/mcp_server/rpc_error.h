// An MCP error answer: a JSON-RPC error code and its message. Plain data.
#pragma once

#include <string>

namespace orvalo::mcp_server {

struct RpcError {
  int code = 0;
  std::string message;
  bool operator==(const RpcError&) const = default;
};

}  // namespace orvalo::mcp_server
