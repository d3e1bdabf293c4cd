// Access control for plugin commands: which window may call which plugin command, and the scopes
// (file paths, URLs) a granted command may act on. The data (AccessControl) is fixed when the
// application context is built; the App turns it into an AccessAuthority once, when it is built,
// and checks every "plugin:<plugin>|<command>" call of a page against it before the plugin runs:
//
//   unknown plugin or command           -> "Command {} not found"
//   no grant entry for the caller's label -> "Command {} not allowed by ACL"
//   granted                             -> the plugin receives a CallScope (its command scope and
//                                          the plugin scope, resolved) and enforces it itself.
//
// The application's own commands (no "plugin:" prefix) are not checked here.
//
// Patterns: window labels are matched as globs (here they are plain labels). Path scope entries
// may start with "$RESOURCE" or "$APPDATA" and use "*" (within one component) and "**" (any
// number of components); URL entries use "*" for any run of characters, the scheme compared
// without regard to case. A path is allowed when it is absolute, has no ".." component, and its
// real location (symbolic links followed) matches an allow entry and no deny entry.
//
// All of it is immutable after construction and safe to read from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::shell {

struct ScopeEntries {
  std::vector<std::string> allow;  // "path" or "url" patterns
  std::vector<std::string> deny;
};

struct GrantEntry {
  bool local_only = true;               // local pages only; no entry admits a remote origin
  std::vector<std::string> windows;     // window-label patterns
  std::vector<std::string> webviews;    // webview-label patterns
  std::optional<std::uint32_t> scope;   // a command scope number
};

struct AccessControl {
  // Per plugin (as named in the command key: "fs", "window", "app" ...), every command its
  // manifest knows, granted or not.
  std::map<std::string, std::vector<std::string>, std::less<>> manifests;
  // "plugin:<plugin>|<command>" -> the entries that grant it.
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;  // wins over any grant
  std::map<std::uint32_t, ScopeEntries> command_scopes;
  std::map<std::string, ScopeEntries, std::less<>> plugin_scopes;
};

// The folders the path variables stand for.
struct ScopeFolders {
  std::filesystem::path resource;  // $RESOURCE
  std::filesystem::path app_data;  // $APPDATA
};

// The scope one granted call may act on: the matching entries' command scopes and the plugin
// scope, with the path variables resolved.
struct CallScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  // See the header comment; `path` need not exist.
  bool allows_path(const std::filesystem::path& path) const;
  bool allows_url(std::string_view url) const;
};

// Glob matching of one component-wise path pattern ("*" and "?" within a component, "**" for any
// number of components) against an absolute, normalised path.
bool path_pattern_matches(std::string_view pattern, std::string_view path);

// `entries` with "$RESOURCE" and "$APPDATA" replaced by the folders they stand for (real locations).
CallScope resolve_scope(const ScopeEntries& entries, const ScopeFolders& folders);

class AccessAuthority {
 public:
  AccessAuthority(AccessControl data, ScopeFolders folders);

  // Decides a call of `command` (the full "plugin:<plugin>|<command>" text) from the window
  // `window_label` and the webview `webview_label`; the error is the text the page receives.
  std::expected<CallScope, std::string> check(std::string_view command, std::string_view window_label,
                                              std::string_view webview_label) const;

  const AccessControl& data() const { return data_; }

 private:
  AccessControl data_;
  ScopeFolders folders_;
};

// The commands each shell plugin knows (their permission manifests), keyed as in command keys.
std::map<std::string, std::vector<std::string>, std::less<>> plugin_manifests();

}  // namespace orvalo::shell
