// The two recording-overlay operations the dictation helpers call: show an error message and hide
// the overlay. They speak the overlay's events ("overlay-error-message" {key, args},
// "show-overlay" "error", "hide-overlay") to every window and show or hide the panel
// "recording_overlay" when it exists. Any thread; window work is posted by the shell.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace orvalo::shell {
class App;
}

namespace orvalo::actions {

inline constexpr std::string_view kOverlayLabel = "recording_overlay";

void show_overlay_error(shell::App& app, std::string_view key, const nlohmann::json& args);
void hide_overlay(shell::App& app);

}  // namespace orvalo::actions
