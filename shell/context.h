// The application context the shell is built from: identity, the windows created at start, the
// page security policy, the embedded assets and the plugins' settings. Built once by the
// application before the shell exists and read-only afterwards (safe to read from any thread).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/access.h"
#include "shell/window.h"

namespace orvalo::shell {

struct AssetTable;

// The private URL scheme the windows' pages are served from: "orvalo-app://localhost/<path>".
// (Not "orvalo:", which is the scheme of the application's deep links.)
inline constexpr const char* kAssetScheme = "orvalo-app";
inline constexpr const char* kAssetOrigin = "orvalo-app://localhost";

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct Context {
  Identity identity;
  std::vector<WindowConfig> windows;  // created, in order, when the shell is built
  std::string content_security_policy;
  const AssetTable* assets = nullptr;  // must outlive the shell; nullptr serves nothing
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  // The permission manifests and grants every plugin call of a page is checked against. Unset, plugin
  // calls are not checked (contexts that tests of single plugins build); the application always sets it.
  std::optional<AccessControl> access;
  // The files pages may load through "asset:" addresses (shell/asset_protocol.h), path patterns with
  // the variables of the access scopes. Unset, the protocol is off.
  std::optional<ScopeEntries> asset_protocol_scope;
};

}  // namespace orvalo::shell
