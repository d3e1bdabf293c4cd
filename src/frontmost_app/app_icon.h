// Application icons and the overlay's target application. An icon is rendered afresh on every
// call as a 128 x 128 PNG data URL: the window's `_NET_WM_ICON` (its largest image), else the icon
// theme's image named by the application's desktop entry or its WM_CLASS; keeping icons is the
// history store's business. Rendering runs on the main thread (both callers post it there), but
// the functions themselves hold no state.
//
//   auto app = frontmost_app::running_application_for_pid(pid);
//   auto url = app ? frontmost_app::app_icon_data_url(*app) : std::nullopt;   // "data:image/png;base64,..."
//   frontmost_app::emit_overlay_target_app(emitter, overlay_window_exists);
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "shell/emitter.h"

namespace orvalo::frontmost_app {

// A running application as far as the desktop shows it.
struct RunningApplication {
  std::int32_t pid = 0;
  std::optional<std::string> name;       // WM_CLASS class, else the executable's base name
  std::optional<std::string> bundle_id;  // always absent here
  std::optional<std::uint64_t> window;   // one of its top-level windows
  std::optional<std::string> wm_class, wm_instance;
};

// What the recording overlay shows as the application a dictation is for.
struct TargetApp {
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id;
  std::optional<std::string> icon_data_url;

  bool operator==(const TargetApp&) const = default;
};

// The application of the frontmost window / of a process; none when nothing is known of it.
std::optional<RunningApplication> frontmost_running_application();
std::optional<RunningApplication> running_application_for_pid(std::int32_t pid);

// "data:image/png;base64,{}" of the application's icon; none when it has none or rendering fails.
std::optional<std::string> app_icon_data_url(const RunningApplication& app);
// All fields absent for nothing.
TargetApp target_app_from_running_application(const std::optional<RunningApplication>& app);
// {appName, bundleId, systemIconDataUrl}, absent values as null.
nlohmann::json target_app_payload(const TargetApp& target);

// Determines the target (the focused element's process, else the frontmost application) and
// emits `overlay-app-context` to every window, a second time when the overlay window exists.
void emit_overlay_target_app(shell::Emitter& emitter, bool overlay_window_exists);

// Stores an application's icon row: (bundle id, name, icon) -> error text. The history
// manager's upsert_app_icon; an absent icon leaves a stored one in place.
using AppIconUpsert = std::function<std::expected<void, std::string>(
    const std::string& bundle_id, const std::optional<std::string>& app_name, const std::optional<std::string>& icon)>;

// Renders the icon of `pid` and stores the row under `bundle_id` in every case: without an icon
// for our own bundle (or process), a pid that is not positive or no longer resolves, or an icon
// that cannot be rendered. A failed store is logged at error level, not reported further.
void extract_and_store_app_icon(std::int32_t pid, const std::string& bundle_id,
                                const std::optional<std::string>& app_name, const AppIconUpsert& upsert);

}  // namespace orvalo::frontmost_app
