#include "commands/reading_panel_commands.h"

#include <algorithm>
#include <string>

#include "agent_cli/cancel.h"
#include "commands/dispatch/dispatcher.h"
#include "core/expected.h"
#include "commands/settings_update.h"
#include "overlay/cursor.h"
#include "overlay/overlay.h"
#include "overlay/panels.h"
#include "overlay/reader.h"
#include "read_aloud/start.h"
#include "settings/change_event.h"
#include "shell/app.h"
#include "tts/playback_state.h"

namespace orvalo::commands {
namespace {

using settings::AppSettings;
using Answer = std::expected<void, std::string>;

constexpr std::string_view kWindowUnavailable = "Reading window unavailable";
constexpr std::string_view kNoApp = "the application is not running";

shell::App* app_of(CommandContext& ctx) {
  auto handle = ctx.state.try_get<shell::AppHandle>();
  return handle ? handle->app : nullptr;
}

// Runs `body` with the application, or answers that it is not running.
template <typename F>
Answer with_app(CommandContext& ctx, F&& body) {
  shell::App* app = app_of(ctx);
  if (!app) return std::unexpected(std::string(kNoApp));
  return body(*app);
}

// Stop the reading first, then let go of the panel: the overlay will not hide while speech plays
// and the panel is in use, so the flag is cleared before the hide.
void close_reading_overlay(CommandContext& ctx) {
  if (auto stop = ctx.state.try_get<tts::StopSpeaking>()) stop->value.store(true);
  agent_cli::AGENT_CANCEL_REQUESTED.store(true);
  overlay::READ_ALOUD_ACTIVE.store(false);
  shell::App* app = app_of(ctx);
  if (!app) return;
  overlay::set_overlay_mode(*app, false, "reading", read_aloud::kReadingPanelHeight);
  read_aloud::start_neighbours().unregister_cancel_shortcut(*app);
  overlay::hide_overlay(*app);
}

Answer set_reading_panel_pinned(shell::App& app, bool pinned) {
  auto window = app.get_window(overlay::kRecordingOverlay);
  if (!window) return std::unexpected(std::string(kWindowUnavailable));
  std::optional<settings::ReadingPanelLayout> layout;
  if (pinned) {
    auto frame = overlay::reading_panel_frame(*window);
    if (!frame) return std::unexpected(frame.error());  // nothing is written
    layout = *frame;
  }
  ORVALO_TRY_VOID(store_settings([&](AppSettings& s) {
    s.read_aloud_panel_pinned = pinned;
    s.read_aloud_panel_layout = layout;
  }));
  if (pinned) return {};
  // Unpinned: the panel goes back to its default size and place.
  return overlay::switch_reading_view(app, "reader", false);
}

// A setting command's body: stores one field through `change`, which answers the value it
// stored, then tells every window ("settings-changed" with `key` and that value): the main
// window shows the same settings the reading panel changes. Its table row has no answer, so a
// failed save is only logged (by store_settings) and announces nothing.
template <typename T, typename F>
auto setting(std::string_view key, F change) {
  return [key, change](CommandContext& ctx, T value) {
    nlohmann::json stored;
    if (!store_settings([&](AppSettings& s) { stored = change(s, value); })) return;
    if (ctx.emitter) ctx.emitter->emit(settings::kSettingsChangedEvent, settings::settings_changed_payload(key, stored));
  };
}

}  // namespace

std::optional<std::pair<double, double>> reading_panel_pointer(shell::App& app) {
  auto window = app.get_window(overlay::kRecordingOverlay);
  if (!window) return std::nullopt;
  auto cursor = overlay::cursor_location(app);
  auto frame = overlay::reading_panel_frame(*window);
  if (!cursor || !frame) return std::nullopt;
  const auto dx = static_cast<std::int64_t>(cursor->x) - frame->x;
  const auto dy = static_cast<std::int64_t>(cursor->y) - frame->y;
  if (dx < 0 || dy < 0 || dx >= static_cast<std::int64_t>(frame->width) || dy >= static_cast<std::int64_t>(frame->height))
    return std::nullopt;
  auto scale = window->scale_factor();
  if (!scale || !(*scale > 0)) return std::nullopt;
  return std::pair{static_cast<double>(dx) / *scale, static_cast<double>(dy) / *scale};
}

void register_reading_panel_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::close_reading_overlay>(&close_reading_overlay);
  bodies.bind<CommandId::set_reading_view>([](CommandContext& ctx, std::string view, bool minimize_main) {
    return with_app(ctx, [&](shell::App& app) { return overlay::switch_reading_view(app, view, minimize_main); });
  });
  bodies.bind<CommandId::start_reading_panel_drag>([](CommandContext& ctx, double x, double y) {
    return with_app(ctx, [&](shell::App& app) { return overlay::start_reading_panel_drag(app, x, y); });
  });
  bodies.bind<CommandId::start_reading_corner_resize>([](CommandContext& ctx, std::string corner, double x, double y) {
    return with_app(ctx, [&](shell::App& app) { return overlay::start_reading_corner_resize(app, corner, x, y); });
  });
  bodies.bind<CommandId::reading_panel_pointer>([](CommandContext& ctx) -> std::optional<std::pair<double, double>> {
    shell::App* app = app_of(ctx);
    if (!app) return std::nullopt;
    return reading_panel_pointer(*app);
  });
  bodies.bind<CommandId::set_reading_panel_pinned>([](CommandContext& ctx, bool pinned) {
    return with_app(ctx, [&](shell::App& app) { return set_reading_panel_pinned(app, pinned); });
  });
  bodies.bind<CommandId::save_reading_panel_layout>([](CommandContext& ctx) {
    return with_app(ctx, [&](shell::App& app) { return overlay::save_reading_panel_layout(app); });
  });
  bodies.bind<CommandId::set_reading_panel_font_size>(
      setting<std::uint8_t>("read_aloud_font_size", [](AppSettings& s, std::uint8_t size) {
        return s.read_aloud_font_size = std::clamp<std::uint8_t>(size, 12, 24);
      }));
  bodies.bind<CommandId::change_read_aloud_show_text_setting>(setting<bool>(
      "read_aloud_show_text", [](AppSettings& s, bool enabled) { return s.read_aloud_show_text = enabled; }));
  bodies.bind<CommandId::change_read_aloud_focus_mode_setting>(setting<bool>(
      "read_aloud_focus_mode", [](AppSettings& s, bool enabled) { return s.read_aloud_focus_mode = enabled; }));
  bodies.bind<CommandId::change_read_aloud_speed_setting>(
      setting<double>("read_aloud_speed", [](AppSettings& s, double speed) {
        // A speed that is not a number keeps the stored one.
        if (speed == speed) s.read_aloud_speed = std::clamp(speed, 0.5, 3.0);
        return s.read_aloud_speed;
      }));
  bodies.bind<CommandId::change_read_aloud_banner_dismissed_setting>(setting<bool>(
      "read_aloud_banner_dismissed",
      [](AppSettings& s, bool dismissed) { return s.read_aloud_banner_dismissed = dismissed; }));
  bodies.bind<CommandId::change_dismissed_intros_setting>(setting<std::vector<std::string>>(
      "dismissed_intros", [](AppSettings& s, const std::vector<std::string>& ids) {
        s.dismissed_intros = ids;
        return nlohmann::json(s.dismissed_intros);
      }));
}

}  // namespace orvalo::commands
