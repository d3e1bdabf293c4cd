/*
 * Both operations emit their overlay events first and then show or hide the panel, skipping that
 * step when it does not exist.
 */
#include "actions/overlay_calls.h"

#include "shell/app.h"

namespace orvalo::actions {

void show_overlay_error(shell::App& app, std::string_view key, const nlohmann::json& args) {
  nlohmann::json message{{"key", key}};
  // Null or {} leaves `args` out, so the message is just {key}.
  if (!args.is_null() && !(args.is_object() && args.empty())) message["args"] = args;
  app.emit("overlay-error-message", message);
  app.emit("show-overlay", "error");
  if (auto window = app.get_window(kOverlayLabel)) (void)window->show();
}

void hide_overlay(shell::App& app) {
  app.emit("hide-overlay", nullptr);
  if (auto window = app.get_window(kOverlayLabel)) (void)window->hide();
}

}  // namespace orvalo::actions
