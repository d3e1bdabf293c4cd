#include "shell/tray_indicator.h"

#include <fstream>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/image_size.h"
#include "shell/app.h"

namespace orvalo::shell {

// ---- recording -------------------------------------------------------------------------------

std::expected<void, std::string> RecordingTrayIndicator::set_menu(const std::vector<TrayMenuItem>& items) {
  std::lock_guard lock(mutex_);
  menu_ = items;
  ++menu_count_;
  return {};
}

std::expected<void, std::string> RecordingTrayIndicator::set_icon(const std::filesystem::path& image) {
  std::ifstream in(image, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + image.string());
  char head[256] = {};
  in.read(head, sizeof head);
  const std::string_view start(head, static_cast<std::size_t>(in.gcount()));
  static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const bool png = start.size() >= 8 && std::equal(head, head + 8, reinterpret_cast<const char*>(kPng));
  const bool svg = image.extension() == ".svg" && start.find("<svg") != std::string_view::npos;
  if (!png && !svg) return std::unexpected("not a PNG or SVG image: " + image.string());
  std::lock_guard lock(mutex_);
  icon_ = image;
  return {};
}

std::expected<void, std::string> RecordingTrayIndicator::set_title(const std::string& title) {
  std::lock_guard lock(mutex_);
  title_ = title;
  ++title_count_;
  return {};
}

std::expected<void, std::string> RecordingTrayIndicator::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
  return {};
}

void RecordingTrayIndicator::on_activate(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

bool RecordingTrayIndicator::activate(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (!handler) return false;
  handler(id);
  return true;
}

std::vector<TrayMenuItem> RecordingTrayIndicator::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}
std::optional<std::filesystem::path> RecordingTrayIndicator::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}
std::string RecordingTrayIndicator::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}
bool RecordingTrayIndicator::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
int RecordingTrayIndicator::menu_count() const {
  std::lock_guard lock(mutex_);
  return menu_count_;
}
int RecordingTrayIndicator::title_count() const {
  std::lock_guard lock(mutex_);
  return title_count_;
}

// ---- AppIndicator ----------------------------------------------------------------------------

namespace {

// "name-symbolic.svg": an icon the theme recolours.
bool is_symbolic_icon(const std::filesystem::path& image) {
  return image.extension() == ".svg" && image.stem().string().ends_with("-symbolic");
}

// Where no panel hosts indicators, the indicator falls back to a status icon and looks for its
// theme folder in the default icon theme's search path; when the folder is not there, that
// search reads past the end of the list (an out-of-bounds read in the indicator library, which
// AddressSanitizer stops on). With the folder already on the path the search ends at it.
void put_on_default_theme_path(const std::filesystem::path& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count && paths && paths[i]; ++i) present = present || folder == paths[i];
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

class AppIndicatorTray final : public TrayIndicator {
 public:
  AppIndicatorTray(const std::string& id, const std::filesystem::path& icon)
      : indicator_(app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)) {
    (void)set_icon(icon);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // What the panel's host shows people: the product's name, not the indicator's id.
    app_indicator_set_title(indicator_, "Orvalo");
    // An indicator without a menu is not shown by most hosts.
    set_menu({});
  }
  ~AppIndicatorTray() override {
    if (menu_) g_object_unref(menu_);
    g_object_unref(indicator_);
  }

  std::expected<void, std::string> set_menu(const std::vector<TrayMenuItem>& items) override {
    GtkWidget* menu = gtk_menu_new();
    if (!menu) return std::unexpected(std::string("failed to create menu"));
    fill(GTK_MENU_SHELL(menu), items);
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    if (menu_) g_object_unref(menu_);
    menu_ = menu;
    return {};
  }

  std::expected<void, std::string> set_icon(const std::filesystem::path& image) override {
    if (auto bounded = platform::check_image_file_pixels(image); !bounded) return std::unexpected(bounded.error());
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(image.c_str(), &error);
    if (!pixbuf) {
      std::string why = error ? error->message : "unreadable image";
      if (error) g_error_free(error);
      return std::unexpected(why);
    }
    g_object_unref(pixbuf);
    if (is_symbolic_icon(image)) {
      // By name, from its own folder: the host then treats it as a symbolic icon and colours it
      // for the panel, light or dark.
      put_on_default_theme_path(image.parent_path());
      app_indicator_set_icon_theme_path(indicator_, image.parent_path().c_str());
      app_indicator_set_icon_full(indicator_, image.stem().c_str(), "Orvalo");
    } else {
      app_indicator_set_icon_full(indicator_, image.c_str(), "Orvalo");
    }
    return {};
  }

  std::expected<void, std::string> set_title(const std::string& title) override {
    app_indicator_set_label(indicator_, title.c_str(), "");
    return {};
  }

  std::expected<void, std::string> set_visible(bool visible) override {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }

  void on_activate(std::function<void(const std::string&)> handler) override { handler_ = std::move(handler); }

 private:
  struct Click {
    AppIndicatorTray* self;
    std::string id;
  };

  static void clicked(GtkMenuItem*, gpointer data) {
    auto* click = static_cast<Click*>(data);
    if (click->self->handler_) click->self->handler_(click->id);
  }
  static void free_click(gpointer data, GClosure*) { delete static_cast<Click*>(data); }

  void fill(GtkMenuShell* shell, const std::vector<TrayMenuItem>& items) {
    for (const auto& item : items) {
      GtkWidget* widget = nullptr;
      switch (item.kind) {
        case TrayMenuItem::Kind::Separator:
          widget = gtk_separator_menu_item_new();
          break;
        case TrayMenuItem::Kind::Check:
          widget = gtk_check_menu_item_new_with_label(item.text.c_str());
          // Before the click handler is connected: setting the tick activates the item.
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
          break;
        case TrayMenuItem::Kind::Submenu: {
          widget = gtk_menu_item_new_with_label(item.text.c_str());
          GtkWidget* sub = gtk_menu_new();
          fill(GTK_MENU_SHELL(sub), item.children);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
          break;
        }
        case TrayMenuItem::Kind::Normal:
          widget = gtk_menu_item_new_with_label(item.text.c_str());
          break;
      }
      gtk_widget_set_sensitive(widget, item.enabled);
      if (!item.id.empty() && item.kind != TrayMenuItem::Kind::Separator && item.kind != TrayMenuItem::Kind::Submenu)
        g_signal_connect_data(widget, "activate", G_CALLBACK(&AppIndicatorTray::clicked), new Click{this, item.id},
                              &AppIndicatorTray::free_click, GConnectFlags{});
      gtk_menu_shell_append(shell, widget);
    }
  }

  AppIndicator* indicator_;
  GtkWidget* menu_ = nullptr;
  std::function<void(const std::string&)> handler_;
};

}  // namespace

std::unique_ptr<TrayIndicator> make_app_indicator(const std::string& id, const std::filesystem::path& icon) {
  return std::make_unique<AppIndicatorTray>(id, icon);
}

std::unique_ptr<TrayIndicator> make_tray_indicator(App& app, const std::string& id, const std::filesystem::path& icon) {
  if (app.backend_kind() == BackendKind::Gtk) return make_app_indicator(id, icon);
  return std::make_unique<RecordingTrayIndicator>();
}

}  // namespace orvalo::shell
