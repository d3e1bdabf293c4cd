// The MCP client side's shared state, registered at start-up with no connected servers. Until
// the client manager is built it only holds the sessions by server name; lock `mutex` to use them.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace orvalo::managers::mcp {

struct McpManager {
  std::mutex mutex;
  std::map<std::string, std::string> sessions;  // server name -> session (guarded by mutex)
};

}  // namespace orvalo::managers::mcp
