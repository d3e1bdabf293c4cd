#include "platform/desktop_launch.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace orvalo::platform {

std::vector<LaunchableEntry> installed_launchable_entries() {
  std::vector<LaunchableEntry> entries;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l; l = l->next) {
    auto* info = G_APP_INFO(l->data);
    const char* id = g_app_info_get_id(info);
    const char* shown = g_app_info_get_name(info);
    if (id) entries.push_back({id, shown ? shown : ""});
  }
  g_list_free_full(all, g_object_unref);
  return entries;
}

std::expected<bool, std::string> launch_desktop_entry(std::string_view id) {
  if (auto problem = application_name_problem(id)) return std::unexpected(*problem);
  std::string file(id);
  if (!file.ends_with(".desktop")) file += ".desktop";
  GDesktopAppInfo* info = g_desktop_app_info_new(file.c_str());
  if (!info) return false;
  GError* error = nullptr;
  const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  std::expected<bool, std::string> result = true;
  if (!started) result = std::unexpected(std::string(error ? error->message : "the application could not be started"));
  if (error) g_error_free(error);
  g_object_unref(info);
  return result;
}

}  // namespace orvalo::platform
