/*
 * Resolves a process or the frontmost window to a RunningApplication and turns its icon into a
 * data URL. The lookup tries the window's own pixels, then theme files by candidate name, and the
 * first image that renders wins; a failed rendering only moves it on to the next source. The
 * overlay event and the stored icon row both use this path, and both still go out when no icon is
 * found.
 */
#include "frontmost_app/app_icon.h"

#include <algorithm>
#include <cctype>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"
#include "platform/app_icon.h"
#include "platform/desktop_entries.h"
#include "settings_secrets/crypto.h"

namespace orvalo::frontmost_app {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::frontmost_app";

RunningApplication from_window(const platform::ActiveWindow& window, platform::DesktopFocus& focus) {
  RunningApplication app;
  app.pid = window.pid;
  app.window = window.id;
  app.wm_class = cfstring_to_string(window.wm_class);
  app.wm_instance = cfstring_to_string(window.wm_instance);
  app.name = app.wm_class;
  // An empty class counts as missing for the name, while wm_class itself keeps the empty text; the
  // name can still end up absent.
  if (!app.name || app.name->empty()) app.name = cfstring_to_string(focus.executable_name(window.pid));
  return app;
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // plain char can give for bytes above 127. The folding goes byte by byte.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The icon names to look up for `app`: its desktop entry's Icon= first, then its class and
// instance names.
std::vector<std::string> icon_names(const RunningApplication& app) {
  std::vector<std::string> names;
  const auto entries = platform::installed_desktop_entries(platform::xdg_data_dirs());
  for (const auto& entry : entries) {
    // Classes are compared without regard to case, but the program name below must match the
    // instance name exactly.
    const bool by_class = app.wm_class && entry.startup_wm_class && lower(*entry.startup_wm_class) == lower(*app.wm_class);
    const bool by_program = entry.exec_program && app.wm_instance && *entry.exec_program == *app.wm_instance;
    if ((by_class || by_program) && entry.icon) names.push_back(*entry.icon);
  }
  // Class "Editor" with instance "editor" adds Editor, editor, editor, editor, Editor, editor,
  // since the name repeats the class. Repeats are kept; they only cost another lookup, and the
  // order decides which icon wins.
  for (const auto& n : {app.wm_class, app.wm_instance, app.name}) {
    if (n && !n->empty()) {
      names.push_back(*n);
      names.push_back(lower(*n));
    }
  }
  return names;
}

std::optional<std::string> data_url(const std::vector<std::uint8_t>& png) {
  // Without this an empty image would become a bare prefix that looks like a valid icon to callers
  // testing for a value.
  if (png.empty()) return std::nullopt;
  return "data:image/png;base64," + settings_secrets::base64_encode(png);
}

}  // namespace

std::optional<RunningApplication> frontmost_running_application() {
  auto focus = desktop();
  auto window = focus->active_window();
  if (!window) return std::nullopt;
  return from_window(*window, *focus);
}

std::optional<RunningApplication> running_application_for_pid(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  auto focus = desktop();
  // A window is preferred because it brings the class names and the window id. A process without
  // one gets only pid and name, so its icon can be found by name alone.
  if (auto window = focus->window_of_pid(pid)) return from_window(*window, *focus);
  auto name = cfstring_to_string(focus->executable_name(pid));
  if (!name) return std::nullopt;
  RunningApplication app;
  app.pid = pid;
  app.name = name;
  return app;
}

std::optional<std::string> app_icon_data_url(const RunningApplication& app) {
  auto focus = desktop();
  if (app.window) {
    if (auto pixels = focus->window_icon(*app.window)) {
      auto png = platform::render_icon_png(*pixels);
      if (png) return data_url(*png);
      // No return here: a window image that cannot be rendered falls through to the theme lookup.
      logging::debug(kTarget, "icon_extract: window icon could not be rendered: {}", png.error());
    }
  }
  const auto dirs = platform::xdg_data_dirs();
  for (const auto& name : icon_names(app)) {
    if (auto file = platform::find_theme_icon(name, dirs)) {
      auto png = platform::render_icon_file_png(*file);
      if (png) return data_url(*png);
      logging::debug(kTarget, "icon_extract: {} could not be rendered: {}", file->string(), png.error());
    }
  }
  logging::debug(kTarget, "icon_extract: no icon for pid {}", app.pid);
  return std::nullopt;
}

TargetApp target_app_from_running_application(const std::optional<RunningApplication>& app) {
  if (!app) return {};
  return TargetApp{app->name, app->bundle_id, app_icon_data_url(*app)};
}

nlohmann::json target_app_payload(const TargetApp& target) {
  // Absent values become explicit nulls, so the three keys are present in every payload.
  auto value = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
  nlohmann::json payload = nlohmann::json::object();
  payload["appName"] = value(target.app_name);
  payload["bundleId"] = value(target.bundle_id);
  payload["systemIconDataUrl"] = value(target.icon_data_url);
  return payload;
}

void emit_overlay_target_app(shell::Emitter& emitter, bool overlay_window_exists) {
  TargetApp target;
  bool found = false;
  // The first test is for a failed query, the second for a query that found no element. This asks
  // the desktop directly, so the retry delays of focused_ui_element do not apply.
  if (auto element = desktop()->focused_element(); element && *element) {
    if (auto pid = (*element)->pid(); pid && *pid > 0) {
      target = target_app_from_running_application(running_application_for_pid(*pid));
      // A process that resolves to neither a name nor a bundle id does not count as found, and the
      // frontmost application replaces it below.
      if (target.app_name || target.bundle_id) {
        logging::debug(kTarget, "target_app: focused-element pid={} → {} ({})", *pid, target.app_name.value_or("None"),
                       target.bundle_id.value_or("None"));
        found = true;
      }
    }
  }
  if (!found) {
    target = target_app_from_running_application(frontmost_running_application());
    logging::debug(kTarget, "target_app: frontmost fallback → {} ({})", target.app_name.value_or("None"),
                   target.bundle_id.value_or("None"));
  }
  // Built once, so that both emissions carry the same content.
  const auto payload = target_app_payload(target);
  emitter.emit("overlay-app-context", payload);
  if (overlay_window_exists) emitter.emit("overlay-app-context", payload);
}

void extract_and_store_app_icon(std::int32_t pid, const std::string& bundle_id,
                                const std::optional<std::string>& app_name, const AppIconUpsert& upsert) {
  // Stays empty on every path that skips or fails rendering; the row is still handed to upsert.
  std::optional<std::string> icon;
  if (pid > 0) {
    auto app = running_application_for_pid(pid);
    if (!app) {
      logging::debug(kTarget, "icon_extract: pid {} no longer resolves (app quit)", pid);
    } else if (bundle_id == own_bundle_id() || pid == static_cast<std::int32_t>(::getpid())) {
      logging::debug(kTarget, "icon_extract: skipping self-bundle (use APP_ICON_MAP)");
    } else {
      icon = app_icon_data_url(*app);
    }
  }
  // Calling an empty std::function would throw, so without a store the work ends here.
  if (!upsert) return;
  if (auto stored = upsert(bundle_id, app_name, icon); !stored) {
    logging::error(kTarget, "Failed to upsert app icon for {}: {}", bundle_id, stored.error());
  }
}

}  // namespace orvalo::frontmost_app
