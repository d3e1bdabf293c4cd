#include "app/capability.h"

#include <initializer_list>
#include <string>

namespace orvalo::app {
namespace {

std::vector<std::string> all_windows() { return {kGrantedWindows.begin(), kGrantedWindows.end()}; }

struct Grants {
  shell::AccessControl& data;

  void add(std::string_view plugin, std::initializer_list<std::string_view> commands, std::vector<std::string> windows,
           std::optional<std::uint32_t> scope = std::nullopt) {
    for (auto command : commands) {
      auto& entries = data.allowed["plugin:" + std::string(plugin) + "|" + std::string(command)];
      entries.push_back(shell::GrantEntry{true, windows, {}, scope});
    }
  }
};

}  // namespace

shell::AccessControl application_capability() {
  shell::AccessControl data;
  data.manifests = shell::plugin_manifests();
  Grants g{data};
  const auto all = all_windows();
  g.add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"},
        all);
  g.add("autostart", {"disable", "enable", "is_enabled"}, {"main"});
  g.add("clipboard-manager", {"read_text", "write_text"}, all);
  g.add("dialog", {"message", "open", "save"}, all);
  g.add("event", {"emit", "emit_to", "listen", "unlisten"}, all);
  // read-all and read-files; exists once more with its own scope.
  g.add("fs", {"exists", "fstat", "lstat", "open", "read", "read_dir", "read_file", "read_text_file",
               "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "unwatch", "watch"},
        all);
  g.add("fs", {"exists"}, all, kExistsScope);
  g.add("global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}, all);
  g.add("image", {"from_bytes", "from_path", "new", "rgba", "size"}, all);
  g.add("macos-permissions",
        {"check_accessibility_permission", "request_accessibility_permission", "check_camera_permission",
         "request_camera_permission", "check_full_disk_access_permission", "request_full_disk_access_permission",
         "check_input_monitoring_permission", "request_input_monitoring_permission", "check_microphone_permission",
         "request_microphone_permission", "check_screen_recording_permission",
         "request_screen_recording_permission"},
        all);
  g.add("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                 "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                 "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                 "set_text", "text"},
        all);
  g.add("notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                         "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                         "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
        all);
  g.add("opener", {"open_url", "reveal_item_in_dir"}, all);
  g.add("opener", {"open_path"}, all, kOpenPathScope);
  g.add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
        all);
  g.add("process", {"exit", "restart"}, all);
  g.add("resources", {"close"}, all);
  g.add("store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                  "save", "set", "values"},
        all);
  g.add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                 "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        all);
  g.add("updater", {"check", "download", "download_and_install", "install"}, all);
  g.add("updater", {"check", "download", "download_and_install", "install"}, {"main"});
  g.add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, all);
  g.add("window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
                   "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                   "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                   "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                   "outer_position", "outer_size", "primary_monitor", "scale_factor", "set_fullscreen",
                   "set_ignore_cursor_events", "set_position", "set_size", "show", "start_dragging",
                   "start_resize_dragging", "theme", "title"},
        all);

  shell::ScopeEntries fs_scope{{"$RESOURCE", "$RESOURCE/**", "$APPDATA"}, {}};
  for (auto file : kPageMediaFiles) fs_scope.allow.push_back("$APPDATA/**/" + std::string(file));
  data.plugin_scopes["fs"] = std::move(fs_scope);
  data.plugin_scopes["opener"] = shell::ScopeEntries{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  // The two password managers a page may look for and open (macOS locations; absent elsewhere).
  const shell::ScopeEntries password_apps{{"/Applications/1Password.app", "/System/Applications/Passwords.app"}, {}};
  data.command_scopes[kExistsScope] = password_apps;
  data.command_scopes[kOpenPathScope] = password_apps;
  return data;
}

shell::ScopeEntries asset_protocol_scope() {
  shell::ScopeEntries scope{{"$RESOURCE/**"}, {}};
  for (auto file : kPageMediaFiles) scope.allow.push_back("$APPDATA/**/" + std::string(file));
  return scope;
}

}  // namespace orvalo::app
