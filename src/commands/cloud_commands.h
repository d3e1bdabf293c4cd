// Command bodies of cloud access: the sign-in session handed over by the web interface, the
// operating system's connectivity reports, and the seams they read from other modules.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// Registered in the state map by the accounts module: the user id this process runs for.
struct ActiveAccountKey {
  std::function<std::optional<std::string>()> read;
};
// Registered in the state map by the Zoom module: forgets the Zoom session state on sign-out
// (bumps the session generation, empties the cached broker account).
struct ZoomSessionReset {
  std::function<void()> reset;
};

void set_auth_session(CommandContext& ctx, std::string access_token, std::string device_id);
void clear_auth_session(CommandContext& ctx);
void set_network_online(bool online);

// Binds set_auth_session, clear_auth_session and set_network_online.
void register_cloud_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
