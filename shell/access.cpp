#include "shell/access.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include <fmt/format.h>

namespace orvalo::shell {
namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return parts;
}

bool component_matches(std::string_view pattern, std::string_view text) {
  return ::fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

bool match_from(const std::vector<std::string_view>& pattern, std::size_t p, const std::vector<std::string_view>& path,
                std::size_t i) {
  if (p == pattern.size()) return i == path.size();
  if (pattern[p] == "**") {
    for (std::size_t k = i; k <= path.size(); ++k)
      if (match_from(pattern, p + 1, path, k)) return true;
    return false;
  }
  return i < path.size() && component_matches(pattern[p], path[i]) && match_from(pattern, p + 1, path, i + 1);
}

// "*" matches any run of characters (slashes included); the scheme part compares without case.
bool url_matches(std::string_view pattern, std::string_view url) {
  std::string lowered(url);
  const auto colon = lowered.find(':');
  for (std::size_t k = 0; k < lowered.size() && k < colon; ++k)
    lowered[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[k])));
  std::string_view text(lowered);
  // Iterative glob with "*" only.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return component_matches(p, label); });
}

std::string canonical_text(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return (ec ? path.lexically_normal() : canonical).string();
}

std::string resolve(std::string_view pattern, const ScopeFolders& folders) {
  auto replace = [&](std::string_view variable, const std::filesystem::path& folder) -> std::optional<std::string> {
    if (!pattern.starts_with(variable)) return std::nullopt;
    auto rest = pattern.substr(variable.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    // A folder that could not be determined resolves to nothing: no path matches it.
    if (folder.empty()) return std::string("/\x01unresolved");
    return canonical_text(folder) + std::string(rest);
  };
  if (auto r = replace("$RESOURCE", folders.resource)) return *r;
  if (auto r = replace("$APPDATA", folders.app_data)) return *r;
  return std::string(pattern);
}

}  // namespace

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || pattern.front() != '/' || path.empty() || path.front() != '/') return false;
  return match_from(components(pattern), 0, components(path), 0);
}

bool CallScope::allows_path(const std::filesystem::path& path) const {
  if (!path.is_absolute()) return false;
  for (const auto& part : path)
    if (part == "..") return false;
  const std::string real = canonical_text(path);
  auto matches = [&](const std::string& p) { return path_pattern_matches(p, real); };
  return std::any_of(allow.begin(), allow.end(), matches) && std::none_of(deny.begin(), deny.end(), matches);
}

bool CallScope::allows_url(std::string_view url) const {
  auto matches = [&](const std::string& p) { return url_matches(p, url); };
  return std::any_of(allow.begin(), allow.end(), matches) && std::none_of(deny.begin(), deny.end(), matches);
}

CallScope resolve_scope(const ScopeEntries& entries, const ScopeFolders& folders) {
  CallScope scope;
  for (const auto& a : entries.allow) scope.allow.push_back(resolve(a, folders));
  for (const auto& d : entries.deny) scope.deny.push_back(resolve(d, folders));
  return scope;
}

AccessAuthority::AccessAuthority(AccessControl data, ScopeFolders folders)
    : data_(std::move(data)), folders_(std::move(folders)) {}

std::expected<CallScope, std::string> AccessAuthority::check(std::string_view command, std::string_view window_label,
                                                             std::string_view webview_label) const {
  constexpr std::string_view kPrefix = "plugin:";
  auto not_found = [&] { return std::unexpected(fmt::format("Command {} not found", command)); };
  if (!command.starts_with(kPrefix)) return not_found();
  const auto bar = command.find('|');
  if (bar == std::string_view::npos) return not_found();
  const std::string_view plugin = command.substr(kPrefix.size(), bar - kPrefix.size());
  const std::string_view name = command.substr(bar + 1);
  auto manifest = data_.manifests.find(plugin);
  if (manifest == data_.manifests.end() ||
      std::find(manifest->second.begin(), manifest->second.end(), name) == manifest->second.end())
    return not_found();

  auto applies = [&](const GrantEntry& e) {
    return label_matches(e.windows, window_label) || label_matches(e.webviews, webview_label);
  };
  auto refused = [&] { return std::unexpected(fmt::format("Command {} not allowed by ACL", command)); };
  const std::string key(command);
  if (auto denied = data_.denied.find(key); denied != data_.denied.end())
    if (std::any_of(denied->second.begin(), denied->second.end(), applies)) return refused();
  auto allowed = data_.allowed.find(key);
  if (allowed == data_.allowed.end()) return refused();

  CallScope scope;
  bool granted = false;
  auto add = [&](const ScopeEntries& entries) {
    for (const auto& a : entries.allow) scope.allow.push_back(resolve(a, folders_));
    for (const auto& d : entries.deny) scope.deny.push_back(resolve(d, folders_));
  };
  for (const auto& entry : allowed->second) {
    if (!entry.local_only || !applies(entry)) continue;
    granted = true;
    if (entry.scope)
      if (auto s = data_.command_scopes.find(*entry.scope); s != data_.command_scopes.end()) add(s->second);
  }
  if (!granted) return refused();
  if (auto s = data_.plugin_scopes.find(plugin); s != data_.plugin_scopes.end()) add(s->second);
  return scope;
}

std::map<std::string, std::vector<std::string>, std::less<>> plugin_manifests() {
  return {
      {"app", {"app_hide", "app_show", "bundle_type", "default_window_icon", "identifier", "name", "register_listener",
               "remove_listener", "set_app_theme", "shell_version", "version"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"clipboard-manager", {"clear", "read_image", "read_text", "write_html", "write_image", "write_text"}},
      {"deep-link", {"get_current", "is_registered", "register", "unregister"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs", {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir",
              "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename",
              "seek", "size", "stat", "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"}},
      {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"macos-permissions",
       {"check_accessibility_permission", "check_camera_permission", "check_full_disk_access_permission",
        "check_input_monitoring_permission", "check_microphone_permission", "check_screen_recording_permission",
        "request_accessibility_permission", "request_camera_permission", "request_full_disk_access_permission",
        "request_input_monitoring_permission", "request_microphone_permission",
        "request_screen_recording_permission"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                 "save", "set", "values"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"create_webview", "create_webview_window", "get_all_webviews", "internal_toggle_devtools", "print",
                   "reparent", "set_webview_focus", "set_webview_position", "set_webview_size", "webview_close",
                   "webview_position", "webview_size"}},
      {"window",
       {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
        "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
        "set_always_on_top", "set_decorations", "set_focus", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
        "set_max_size", "set_min_size", "set_position", "set_resizable", "set_size", "set_skip_taskbar", "set_title",
        "show", "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
        "unminimize"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
  };
}

}  // namespace orvalo::shell
