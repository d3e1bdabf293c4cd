/*
 * Connects the interface's commands to the MCP switches in the settings store and to the client
 * registration in `mcp_clients`. The bodies are thin: they pick the store key or gather the
 * identity and opener that the called function needs, then pass its answer on unchanged. They hold
 * no state, so what a setter stores is seen by a getter only through the store.
 */
#include "commands/mcp_client_commands.h"

#include "commands/app_commands.h"
#include "commands/dispatch/dispatcher.h"
#include "mcp_clients/extension.h"
#include "mcp_clients/registration.h"
#include "platform/opener.h"
#include "settings/store_switches.h"

namespace orvalo::commands {

bool get_mcp_server_enabled() { return settings::read_mcp_switch(settings::kMcpServerEnabled); }
void set_mcp_server_enabled(bool enabled) { settings::persist_store_bool(settings::kMcpServerEnabled, enabled); }
bool get_mcp_full_archive() { return settings::read_mcp_switch(settings::kMcpFullArchive); }
void set_mcp_full_archive(bool enabled) { settings::persist_store_bool(settings::kMcpFullArchive, enabled); }
// This switch has a reader of its own, while the two above share `read_mcp_switch` and differ by
// key. Its setter writes through the same function as theirs.
bool get_mcp_actions_enabled() { return settings::read_mcp_actions_enabled(); }
void set_mcp_actions_enabled(bool enabled) { settings::persist_store_bool(settings::kMcpActionsEnabled, enabled); }

std::vector<mcp_clients::McpClientState> get_mcp_client_states() {
  return mcp_clients::get_mcp_client_states(mcp_clients::host_of(mcp_clients::extension_identity().homepage));
}

// The namespace in the call matters: without it the name would find this very function, which
// would then call itself without end. The same holds for connecting and disconnecting below.
std::string mcp_binary_path() { return mcp_clients::mcp_binary_path(); }

std::expected<std::string, std::string> connect_mcp_client(std::string client) {
  return mcp_clients::connect_mcp_client(client);
}

std::expected<std::string, std::string> disconnect_mcp_client(std::string client) {
  return mcp_clients::disconnect_mcp_client(client);
}

std::expected<std::string, std::string> install_claude_desktop_extension(CommandContext& ctx) {
  // The opener is kept in a local so that it lives until the installation, which gets it by
  // reference, has returned.
  auto opener = opener_for(ctx);
  return mcp_clients::install_claude_desktop_extension(*opener, mcp_clients::extension_identity());
}

// The getters of the switches share one signature, as do the setters, so the compiler cannot
// notice two of them bound to each other's identifiers.
void register_mcp_client_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::get_mcp_server_enabled>(&get_mcp_server_enabled);
  bodies.bind<CommandId::set_mcp_server_enabled>(&set_mcp_server_enabled);
  bodies.bind<CommandId::get_mcp_full_archive>(&get_mcp_full_archive);
  bodies.bind<CommandId::set_mcp_full_archive>(&set_mcp_full_archive);
  bodies.bind<CommandId::get_mcp_actions_enabled>(&get_mcp_actions_enabled);
  bodies.bind<CommandId::set_mcp_actions_enabled>(&set_mcp_actions_enabled);
  bodies.bind<CommandId::get_mcp_client_states>(&get_mcp_client_states);
  bodies.bind<CommandId::mcp_binary_path>(&mcp_binary_path);
  bodies.bind<CommandId::connect_mcp_client>(&connect_mcp_client);
  bodies.bind<CommandId::disconnect_mcp_client>(&disconnect_mcp_client);
  bodies.bind<CommandId::install_claude_desktop_extension>(&install_claude_desktop_extension);
}

}  // namespace orvalo::commands
