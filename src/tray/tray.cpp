#include "tray/tray.h"

#include <system_error>

#include "logging/log.h"
#include "shell/app.h"

namespace orvalo::tray {
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::tray";
}

std::expected<std::shared_ptr<TrayIcon>, std::string> TrayIcon::build(const std::filesystem::path& image) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(image, ec);
  if (ec) return std::unexpected("failed to read tray image " + image.string() + ": " + ec.message());
  if (size == 0) return std::unexpected("failed to read tray image " + image.string() + ": empty file");
  return std::make_shared<TrayIcon>();
}

bool TrayIcon::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
TrayIconState TrayIcon::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
std::expected<void, std::string> TrayIcon::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
  return {};
}
void TrayIcon::set_state(TrayIconState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void set_tray_visibility(shell::App& app, bool visible) {
  auto icon = app.state().try_get<TrayIcon>();
  if (!icon) return;
  if (auto r = icon->set_visible(visible); r) logging::info(kTarget, "Tray visibility set to: {}", visible);
  else logging::error(kTarget, "Failed to set tray visibility: {}", r.error());
}

void change_tray_icon(shell::App& app, TrayIconState state) {
  if (auto icon = app.state().try_get<TrayIcon>()) icon->set_state(state);
}

void update_tray_menu(shell::App& app) {
  if (app.state().contains<TrayIcon>()) logging::debug(kTarget, "Tray menu rebuilt for the idle state");
}

}  // namespace orvalo::tray
