#include "overlay/correction_card.h"

#include <nlohmann/json.hpp>

#include "audio_toolkit/text/unicode.h"
#include "logging/log.h"
#include "overlay/cursor.h"
#include "overlay/panels.h"
#include "shell/app.h"

namespace orvalo::overlay {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::overlay";

std::string chars(const std::string& text) { return "<" + std::to_string(audio_toolkit::text::char_count(text)) + " chars>"; }

void hide_now(shell::App& app) {
  if (auto window = app.get_window(kCorrectionCardLabel)) (void)window->hide();
}

}  // namespace

void show_correction_card(shell::App& app, const std::string& from, const std::string& to) {
  shell::App* target = &app;
  if (!app.is_main_thread()) {
    (void)app.post_to_main([target, from, to] { show_correction_card(*target, from, to); });
    return;
  }
  auto monitor = monitor_at_cursor(app);
  if (!monitor) {
    logging::error(kTarget, "show_correction_card: no monitor position available");
    return;
  }
  const Point at = correction_card_origin(monitor->monitor);
  logging::info(kTarget, "show_correction_card: entry from={} to={} pos=({}, {})", chars(from), chars(to), at.x, at.y);
  const nlohmann::json data = {{"from", from}, {"to", to}};
  if (auto window = app.get_window(kCorrectionCardLabel)) {
    logging::info(kTarget, "show_correction_card: reuse path (window exists)");
    (void)window->set_position(shell::LogicalPosition{at.x, at.y});
    app.emit("correction-card-data", data);
    if (auto shown = window->show(); !shown)
      logging::error(kTarget, "show_correction_card: window.show() failed: {}", shown.error());
    else
      logging::info(kTarget, "show_correction_card: window.show() returned Ok (reuse)");
    if (auto panel = panel_for_label(kCorrectionCardLabel)) (void)panel->order_front_regardless();
    app.emit("correction-card-show", nullptr);
    return;
  }
  logging::info(kTarget, "show_correction_card: first-creation path");
  auto panel = make_overlay_panel(app, panel_spec(kCorrectionCardLabel, at, kCorrectionCardSize));
  if (!panel) {
    logging::error(kTarget, "Failed to create correction card panel: {}", panel.error());
    return;
  }
  logging::info(kTarget, "show_correction_card: panel built; hide → emit → order_front_regardless");
  (void)(*panel)->hide();
  if (auto window = app.get_window(kCorrectionCardLabel)) {
    app.emit("correction-card-data", data);
    (void)window->show();
    app.emit("correction-card-show", nullptr);
  } else {
    logging::error(kTarget, "correction_card: panel built but webview window not registered");
  }
  (void)(*panel)->order_front_regardless();
  logging::info(kTarget, "show_correction_card: order_front_regardless returned");
}

void hide_correction_card(shell::App& app) {
  if (app.is_main_thread()) {
    hide_now(app);
    return;
  }
  (void)app.post_to_main([&app] { hide_now(app); });
}

}  // namespace orvalo::overlay
