// The tray icon (an AppIndicator on Linux desktops). For now a stand-in object kept in the shell's
// shared state: it remembers its image, visibility and icon state and logs each change; the tray
// module fills in the indicator and its menu behind this header. Safe from any thread.
//
//   auto icon = tray::TrayIcon::build(image_path);       // fails when the image cannot be read
//   app.manage(*icon);
//   tray::set_tray_visibility(app, false);
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace orvalo::shell {
class App;
}

namespace orvalo::tray {

enum class TrayIconState { Idle, Recording, Transcribing };

class TrayIcon {
 public:
  // Reads `image` (must exist and be non-empty); the error says why it could not be used.
  static std::expected<std::shared_ptr<TrayIcon>, std::string> build(const std::filesystem::path& image);

  bool visible() const;
  TrayIconState state() const;
  // Changes visibility; the stand-in never fails.
  std::expected<void, std::string> set_visible(bool visible);
  void set_state(TrayIconState state);

 private:
  mutable std::mutex mutex_;
  bool visible_ = true;                      // guarded by mutex_
  TrayIconState state_ = TrayIconState::Idle;  // guarded by mutex_
};

// Shows or hides the registered tray icon; nothing (and no log) before the tray exists. Logs
// "Tray visibility set to: {}" or "Failed to set tray visibility: {}".
void set_tray_visibility(shell::App& app, bool visible);
// Resets the registered icon to `state` (picks the image for the current theme); nothing before
// the tray exists.
void change_tray_icon(shell::App& app, TrayIconState state);
// Rebuilds the menu for the idle state (stand-in: logs it).
void update_tray_menu(shell::App& app);

}  // namespace orvalo::tray
