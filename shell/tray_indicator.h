// The desktop's tray icon: an indicator (libayatana-appindicator over the StatusNotifierItem
// protocol) with an icon image, a label beside it and a drop-down menu built from a plain item
// tree. A recording implementation stands in for it without a display (the headless backend and
// tests): it keeps what was last set and lets a test click an item.
//
//   auto indicator = shell::make_tray_indicator(app, "orvalo", icon_path);   // main thread
//   indicator->on_activate([](const std::string& id) { ... });                // main thread
//   indicator->set_menu(items);
//
// Threading: every method runs on the main thread (the GTK implementation touches GTK). Clicks
// reach the activation handler on the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvalo::shell {

class App;

struct TrayMenuItem {
  enum class Kind { Normal, Check, Separator, Submenu };
  Kind kind = Kind::Normal;
  std::string id;           // empty for separators and the submenu
  std::string text;
  std::string accelerator;  // "Cmd+Q"; shown by toolkits that can, else ignored
  bool enabled = true;
  bool checked = false;     // Check items
  std::vector<TrayMenuItem> children;  // Submenu

  bool operator==(const TrayMenuItem&) const = default;
};

class TrayIndicator {
 public:
  virtual ~TrayIndicator() = default;
  // Replaces the whole menu.
  virtual std::expected<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) = 0;
  // Reads and decodes the image file and shows it; the error says why it could not.
  virtual std::expected<void, std::string> set_icon(const std::filesystem::path& image) = 0;
  // The label beside the icon; empty clears it.
  virtual std::expected<void, std::string> set_title(const std::string& title) = 0;
  virtual std::expected<void, std::string> set_visible(bool visible) = 0;
  // The handler of menu clicks (the item's id).
  virtual void on_activate(std::function<void(const std::string&)> handler) = 0;
};

// Keeps what was set; activate() plays a click. Safe from any thread.
class RecordingTrayIndicator final : public TrayIndicator {
 public:
  std::expected<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) override;
  // Accepts a readable file that starts with the PNG signature.
  std::expected<void, std::string> set_icon(const std::filesystem::path& image) override;
  std::expected<void, std::string> set_title(const std::string& title) override;
  std::expected<void, std::string> set_visible(bool visible) override;
  void on_activate(std::function<void(const std::string&)> handler) override;

  // Calls the activation handler with `id`; false without one.
  bool activate(const std::string& id);
  std::vector<TrayMenuItem> menu() const;
  std::optional<std::filesystem::path> icon() const;
  std::string title() const;
  bool visible() const;
  int menu_count() const;   // set_menu calls so far
  int title_count() const;  // set_title calls so far

 private:
  mutable std::mutex mutex_;
  std::vector<TrayMenuItem> menu_;
  std::optional<std::filesystem::path> icon_;
  std::string title_;
  bool visible_ = true;
  int menu_count_ = 0;
  int title_count_ = 0;
  std::function<void(const std::string&)> handler_;
};

// The indicator for `app`'s backend: an AppIndicator with the GTK backend, a recording one with
// the headless backend. Main thread. `id` names the indicator on the bus.
std::unique_ptr<TrayIndicator> make_tray_indicator(App& app, const std::string& id,
                                                   const std::filesystem::path& icon);
// The AppIndicator alone (GTK must be initialised; main thread).
std::unique_ptr<TrayIndicator> make_app_indicator(const std::string& id, const std::filesystem::path& icon);

}  // namespace orvalo::shell
