#include "app/context.h"

#include "app/capability.h"
#include "cloud_auth/deployment.h"
#include "core/paths.h"
#include "main_window/main_window.h"

#ifndef ORVALO_VERSION
#define ORVALO_VERSION "0.0.0"
#endif

namespace orvalo::app {
namespace {

// Deployment values: the remote sources the pages may use and the update endpoint.
constexpr const char* kImageSources[] = {
    "https://*.googleusercontent.com", "https://ui-avatars.com",    "https://www.google.com",
    "https://logo.clearbit.com",       "https://avatars.slack-edge.com", "https://www.gravatar.com",
    "https://*.supabase.co",
};
constexpr const char* kConnectSources[] = {
    "https://speech.orvalo.app", "https://*.supabase.co", "wss://*.supabase.co",
    "https://us.i.posthog.com",  "https://orvalo.app",    "https://api.orvalo.app",
};
constexpr const char* kAssetProtocolOrigin = "http://asset.localhost";
constexpr const char* kUpdateEndpoint = "https://downloads.orvalo.app/orvalo/latest.json";

std::string content_security_policy() {
  std::string img = "img-src 'self' data: asset: ";
  img += kAssetProtocolOrigin;
  for (const char* s : kImageSources) img += std::string(" ") + s;
  std::string connect = "connect-src 'self'";
  for (const char* s : kConnectSources) connect += std::string(" ") + s;
  // The cloud the deployment file names: the page signs in with its auth server.
  const auto deployment = cloud_auth::read_deployment();
  for (const auto& base : {deployment.cloud_auth_base, deployment.cloud_api_base})
    if (base)
      if (auto origin = cloud_auth::address_origin(*base)) connect += " " + *origin;
  // The page's media player takes only its own kinds of address, so a sound file in the asset
  // scope is fetched (asset:) and played from the bytes (blob:).
  connect += " asset:";
  std::string media = std::string("media-src 'self' asset: ") + kAssetProtocolOrigin + " blob:";
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; " + img +
         "; " + connect + "; " + media;
}

}  // namespace

shell::Context generate_context(const shell::AssetTable& assets) {
  shell::Context context;
  context.identity = {kProductName, ORVALO_VERSION, core::kBundleIdentifier};
  context.windows.push_back(main_window::main_window_config());
  context.content_security_policy = content_security_policy();
  context.assets = &assets;
  context.deep_link_schemes = {"orvalo"};
  context.updater.endpoints = {kUpdateEndpoint};
  // The verification key of signed updates is supplied with the update channel.
  context.updater.pubkey = "";
  context.access = application_capability();
  context.asset_protocol_scope = asset_protocol_scope();
  return context;
}

}  // namespace orvalo::app
