#include "main_window/main_window.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/strings.h"
#include "logging/log.h"

namespace orvalo::main_window {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";

std::mutex g_probe_mutex;
std::function<bool()> g_sidebar_probe;

std::once_flag g_startup_once;
std::string g_startup_exe;

std::string current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "Err(" + ec.message() + ")";
  return path.string();
}

template <typename T>
std::string shown(const shell::WindowResult<T>& r) {
  if (!r) return "Err(" + r.error() + ")";
  return *r ? "true" : "false";
}

}  // namespace

void set_meeting_sidebar_probe(std::function<bool()> probe) {
  std::lock_guard lock(g_probe_mutex);
  g_sidebar_probe = std::move(probe);
}

void record_startup_executable() {
  std::call_once(g_startup_once, [] { g_startup_exe = current_executable(); });
}

std::string launch_identity_text() {
  record_startup_executable();
  // No application bundle on this desktop: the three bundle facts are unavailable.
  std::string text = "bundle_id=unavailable bundle_path=unavailable running_bundle_path=unavailable startup_exe=" +
                     g_startup_exe + " current_exe=" + current_executable();
  const char* home = std::getenv("HOME");
  if (home && *home && core::is_valid_utf8(home)) {
    std::string h = home;
    for (auto at = text.find(h); at != std::string::npos; at = text.find(h, at + 1)) text.replace(at, h.size(), "~");
  }
  return text;
}

void log_launch_identity(std::string_view reason) {
  if (!logging::enabled(logging::Level::Info, kTarget)) return;
  logging::info(kTarget, "Launch identity ({}): pid={} {}", reason, ::getpid(), launch_identity_text());
}

void set_activation_policy_regular(shell::App&) {
  logging::debug(kTarget, "Requesting macOS activation policy: {}", "Regular");
}

void bring_main_window_to_front(const shell::Window& window) {
  if (auto r = window.bring_to_front(); !r) logging::debug(kTarget, "bring to front: {}", r.error());
}

void show_main_window(shell::App& app) {
  auto posted = app.post_to_main([&app] { open_main_window(app); });
  if (!posted) logging::error(kTarget, "Failed to dispatch show_main_window to main thread: {}", posted.error());
}

void open_main_window(shell::App& app) {
  log_launch_identity("open-window");
  auto window = app.get_window(kMainWindowLabel);
  if (!window) {
    logging::error(kTarget, "Main window not found.");
    return;
  }
  if (logging::enabled(logging::Level::Info, kTarget))
    logging::info(kTarget, "Opening main window: visible={}, minimized={}", shown(window->is_visible()),
                  shown(window->is_minimized()));
  set_activation_policy_regular(app);
  if (auto r = window->unminimize(); !r) logging::error(kTarget, "Failed to restore minimized main window: {}", r.error());
  if (auto r = window->show(); !r) logging::error(kTarget, "Failed to show window: {}", r.error());
  if (auto r = window->set_focus(); !r) logging::error(kTarget, "Failed to focus window: {}", r.error());
  bring_main_window_to_front(*window);
}

shell::LogicalSize window_frame_insets(const shell::Window& window, double scale_factor) {
  auto outer = window.outer_size();
  auto inner = window.inner_size();
  if (!outer || !inner || scale_factor <= 0) return {0, 0};
  return {std::max(outer->width - inner->width, 0.0) / scale_factor,
          std::max(outer->height - inner->height, 0.0) / scale_factor};
}

std::optional<FittedGeometry> fit_to_monitor(const shell::Monitor& monitor, shell::PhysicalSize inner,
                                             shell::LogicalSize frame_insets) {
  double s = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  double available_w = std::max(monitor.size.width / s - frame_insets.width, 1.0);
  double available_h = std::max(monitor.size.height / s - frame_insets.height, 1.0);
  double current_w = inner.width / s;
  double current_h = inner.height / s;
  if (current_w <= available_w && current_h <= available_h) return std::nullopt;
  double fitted_w = std::min(current_w, available_w);
  double fitted_h = std::min(current_h, available_h);
  FittedGeometry g;
  g.min_size = {std::min(fitted_w, 960.0), std::min(fitted_h, 600.0)};
  g.size = {fitted_w, fitted_h};
  g.position = {monitor.position.x / s + (available_w - fitted_w) / 2,
                monitor.position.y / s + (available_h - fitted_h) / 2};
  return g;
}

void fit_main_window_to_monitor(shell::App& app, std::optional<shell::PhysicalSize> inner) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return;
  if (auto m = window->is_maximized(); m && *m) return;
  if (auto f = window->is_fullscreen(); f && *f) return;
  {
    std::lock_guard lock(g_probe_mutex);
    if (g_sidebar_probe && g_sidebar_probe()) return;
  }
  std::optional<shell::Monitor> monitor;
  if (auto current = window->current_monitor(); current && *current) monitor = **current;
  if (!monitor) monitor = app.primary_monitor();
  if (!monitor) return;
  if (!inner) {
    auto current = window->inner_size();
    if (!current) return;
    inner = *current;
  }
  auto fitted = fit_to_monitor(*monitor, *inner, window_frame_insets(*window, monitor->scale_factor));
  if (!fitted) return;
  (void)window->set_min_size(fitted->min_size);
  (void)window->set_size(fitted->size);
  (void)window->set_position(fitted->position);
}

void emit_bool_to_main(shell::App& app, std::string_view event, bool value) {
  app.emit_to(kMainWindowLabel, event, nlohmann::json(value));
}

shell::WindowConfig main_window_config() {
  shell::WindowConfig w;
  w.label = kMainWindowLabel;
  w.page = "index.html";
  w.title = "Orvalo";
  w.kind = shell::WindowKind::Normal;
  w.width = 1200.0;
  w.height = 840.0;
  w.min_size = shell::LogicalSize{480.0, 360.0};
  w.visible = false;
  w.transparent = true;
  w.decorations = true;
  w.resizable = true;
  w.always_on_top = false;
  w.skip_taskbar = false;
  w.focus = true;
  return w;
}

}  // namespace orvalo::main_window
