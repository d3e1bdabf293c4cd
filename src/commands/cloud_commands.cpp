/*
 * Bridges the session and connectivity commands to the cloud_auth and network modules. Both
 * session commands build a fresh context from the command's emitter and state map, then forward to
 * cloud_auth, while the connectivity report goes straight to the process-wide Reachability object.
 */
#include "commands/cloud_commands.h"

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/session_commands.h"
#include "commands/dispatch/dispatcher.h"
#include "network/reachability.h"

namespace orvalo::commands {
namespace {

cloud_auth::SessionCommandContext session_context(CommandContext& ctx) {
  cloud_auth::SessionCommandContext s{cloud_auth::CloudAuth::global(), ctx.emitter, &ctx.state, nullptr, nullptr};
  // A missing entry or an empty function leaves the hook null, so sign-in does not depend on the
  // accounts module having registered.
  if (auto key = ctx.state.try_get<ActiveAccountKey>(); key && key->read) s.active_account_key = key->read;
  // Same rule for the Zoom hook.
  if (auto zoom = ctx.state.try_get<ZoomSessionReset>(); zoom && zoom->reset) s.reset_zoom_session = zoom->reset;
  return s;
}

}  // namespace

void set_auth_session(CommandContext& ctx, std::string access_token, std::string device_id) {
  cloud_auth::set_auth_session(session_context(ctx), std::move(access_token), std::move(device_id));
}

void clear_auth_session(CommandContext& ctx) { cloud_auth::clear_auth_session(session_context(ctx)); }

void set_network_online(bool online) { network::Reachability::global().set_network_online(online); }

void register_cloud_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::set_auth_session>(&set_auth_session);
  bodies.bind<CommandId::clear_auth_session>(&clear_auth_session);
  bodies.bind<CommandId::set_network_online>(&set_network_online);
}

}  // namespace orvalo::commands
