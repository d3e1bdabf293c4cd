#include "overlay/correction_card.h"

#include <nlohmann/json.hpp>

#include "app/shared_states.h"
#include "audio_toolkit/text/unicode.h"
#include "correction_watcher/correction_watcher.h"
#include "logging/log.h"
#include "shell/app.h"

namespace orvalo::overlay {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::overlay";

void hide_now(shell::App& app) {
  if (auto window = app.get_window(kCorrectionCardLabel)) (void)window->hide();
}

}  // namespace

void show_correction_card(shell::App& app, const std::string& from, const std::string& to) {
  logging::info(kTarget, "show_correction_card: entry from=<{} chars> to=<{} chars>",
                audio_toolkit::text::char_count(from), audio_toolkit::text::char_count(to));
  auto window = app.get_window(kCorrectionCardLabel);
  if (!window) {
    logging::error(kTarget, "correction_card: panel built but webview window not registered");
    return;
  }
  app.emit("correction-card-data", nlohmann::json{{"from", from}, {"to", to}});
  if (auto shown = window->show(); !shown) {
    logging::error(kTarget, "show_correction_card: window.show() failed: {}", shown.error());
  }
  app.emit("correction-card-show", nullptr);
}

void hide_correction_card(shell::App& app) {
  if (app.is_main_thread()) {
    hide_now(app);
    return;
  }
  (void)app.post_to_main([&app] { hide_now(app); });
}

void clear_correction_card(shell::App& app) {
  if (auto state = app.state().try_get<app::CorrectionState>()) {
    std::lock_guard lock(state->mutex);
    state->value.pending.reset();
  }
  hide_correction_card(app);
  (void)app.post_to_main([&app] { correction_watcher::check_now(app); });
}

void register_correction_card(shell::App& app) {
  app.manage(std::make_shared<CorrectionCardClearer>(CorrectionCardClearer{[&app] { clear_correction_card(app); }}));
}

}  // namespace orvalo::overlay
