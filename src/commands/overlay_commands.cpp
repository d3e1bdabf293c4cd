/*
 * Binds small commands that set overlay flags, read the current notch frame, or report the cloud
 * sign-in addresses. The bodies keep no state of their own: they work on overlay variables, the
 * state map and the cloud configuration, and they fall back to a default when an optional record
 * is absent.
 */
#include "commands/overlay_commands.h"

#include "cloud_auth/endpoints.h"
#include "commands/dispatch/dispatcher.h"
#include "overlay/notch.h"
#include "overlay/overlay.h"
#include "oauth_server/callback_server.h"
#include "overlay/panels.h"

namespace orvalo::commands {

void register_overlay_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::meeting_notch_set_long_timer>([](CommandContext& ctx, bool long_timer) {
    auto link = ctx.state.try_get<overlay::OverlayApp>();
    if (link && link->app) overlay::set_notch_long_timer(*link->app, long_timer);
    else overlay::NOTCH_LONG_TIMER = long_timer;  // no application: nothing on screen to re-lay out
  });
  bodies.bind<CommandId::meeting_notch_current_frame>([] { return overlay::current_notch_frame(); });
  bodies.bind<CommandId::set_onboarding_active>([](bool active) { overlay::ONBOARDING_ACTIVE = active; });
  bodies.bind<CommandId::set_window_chrome_color>([](std::uint8_t, std::uint8_t, std::uint8_t) {});
  // The deployment's return page when it names one, else this computer's loopback callback server
  // (where it listens, or its usual address before it does).
  bodies.bind<CommandId::get_oauth_redirect_url>([](CommandContext& ctx) {
    // A configured redirect is returned exactly as it stands; the "/auth/callback" path is added
    // only to the loopback address.
    auto config = cloud_auth::cloud_config();
    if (!config.cloud_sign_in_redirect.empty()) return config.cloud_sign_in_redirect;
    auto server = ctx.state.try_get<oauth_server::CallbackServer>();
    const std::string address =
        server ? server->listen_address() : std::string(oauth_server::kListenHost) + ":" + std::to_string(oauth_server::kListenPort);
    return "http://" + address + "/auth/callback";
  });
  bodies.bind<CommandId::get_cloud_auth_base>([] { return cloud_auth::cloud_config().cloud_auth_base; });
  bodies.bind<CommandId::get_cloud_auth_publishable_key>(
      [] { return cloud_auth::cloud_config().cloud_auth_publishable_key; });
  bodies.bind<CommandId::get_cloud_api_base>([] {
    // Every trailing slash is dropped, so a base ending in "/v1//" comes back ending in "/v1" and
    // callers can append a path that starts with a slash. An empty base ends the loop at once.
    std::string base = cloud_auth::cloud_service_url("");
    while (base.ends_with('/')) base.pop_back();
    return base;
  });
}

}  // namespace orvalo::commands
