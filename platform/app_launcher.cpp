#include "platform/app_launcher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>

namespace orvalo::platform {
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  gchar* fa = g_utf8_casefold(a.data(), static_cast<gssize>(a.size()));
  gchar* fb = g_utf8_casefold(b.data(), static_cast<gssize>(b.size()));
  const bool same = fa && fb && std::string_view(fa) == std::string_view(fb);
  g_free(fa);
  g_free(fb);
  return same;
}

std::string_view without_suffix(std::string_view id) {
  if (id.ends_with(kDesktopSuffix)) id.remove_suffix(kDesktopSuffix.size());
  return id;
}

class GioAppLauncher final : public AppLauncher {
 public:
  std::expected<bool, std::string> launch(const std::string& name) override {
    if (auto problem = application_name_problem(name)) return std::unexpected(*problem);
    GList* all = g_app_info_get_all();
    std::vector<GAppInfo*> infos;
    std::vector<LaunchableEntry> entries;
    for (GList* l = all; l; l = l->next) {
      auto* info = G_APP_INFO(l->data);
      const char* id = g_app_info_get_id(info);
      const char* shown = g_app_info_get_name(info);
      if (!id) continue;
      infos.push_back(info);
      entries.push_back({id, shown ? shown : ""});
    }
    std::expected<bool, std::string> result = false;
    if (auto index = match_launchable_entry(entries, name)) {
      GError* error = nullptr;
      if (g_app_info_launch(infos[*index], nullptr, nullptr, &error)) {
        result = true;
      } else {
        result = std::unexpected(std::string(error ? error->message : "the application could not be started"));
      }
      if (error) g_error_free(error);
    }
    g_list_free_full(all, g_object_unref);
    return result;
  }
};

}  // namespace

std::optional<std::string> application_name_problem(std::string_view name) {
  if (name.empty()) return std::string("the application name is empty");
  if (name.find('/') != std::string_view::npos) return std::string("an application name cannot hold '/'");
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return std::string("an application name cannot hold a control character");
  return std::nullopt;
}

std::optional<std::size_t> match_launchable_entry(const std::vector<LaunchableEntry>& entries, std::string_view name) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].id == name || without_suffix(entries[i].id) == name) return i;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (equal_ignoring_case(entries[i].name, name) || equal_ignoring_case(without_suffix(entries[i].id), name)) return i;
  }
  return std::nullopt;
}

std::shared_ptr<AppLauncher> make_gio_app_launcher() { return std::make_shared<GioAppLauncher>(); }

std::expected<bool, std::string> FakeAppLauncher::launch(const std::string& name) {
  if (auto problem = application_name_problem(name)) return std::unexpected(*problem);
  if (std::find(installed.begin(), installed.end(), name) == installed.end()) return false;
  if (fail_with) return std::unexpected(*fail_with);
  launched.push_back(name);
  return true;
}

}  // namespace orvalo::platform
