// Start-up wiring of the long-lived services that live outside the managers: the cloud access
// cells (the shared sign-in session, the application handle of the cloud request routine, the
// active-account key) and the loopback listeners started by the setup
// step as tasks of the shared runtime (the OAuth callback server; the approval listener and the
// agent bridge log that they are not available yet).
//
//   wire_cloud_services(app);        // core initialisation, with the speech states
//   start_loopback_services(app);    // setup step, after the deep links
//
// Both run on the main thread once per process; a listener that cannot start logs its warning
// from its own task and the application runs on without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "oauth_server/google_exchange.h"
#include "shell/app.h"

namespace orvalo::app {

// Registers the shared sign-in session, fills the cloud routine's application handle (first
// caller wins) and registers the active-account key.
void wire_cloud_services(shell::App& app);

// The OAuth callback server's port: $ORVALO_OAUTH_CALLBACK_PORT when it is a decimal 0..65535
// (0: any free port, for tests), else 21517.
std::uint16_t oauth_callback_port();

// Starts the three loopback services as tasks on the runtime registered in the state map, in
// order; without a runtime nothing can listen and each service logs its warning. The started
// OAuth callback server is kept in the state map (oauth_server::CallbackServer).
void start_loopback_services(shell::App& app);

// The OAuth callback's token writes: the connected Slack workspace's token and name, and the
// Google fields a code exchange produced. Each is one settings update (a concurrent settings change
// survives); a failure is logged.
void store_slack_token(const std::string& token, const std::string& team);
void store_google_fields(const oauth_server::GoogleAccountFields& fields);

}  // namespace orvalo::app
