#include "overlay/overlay.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <utility>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "overlay/cursor.h"
#include "overlay/environment.h"
#include "overlay/panels.h"
#include "shell/app.h"

namespace orvalo::overlay {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::overlay";
constexpr auto kFadeOut = std::chrono::milliseconds(560);

std::mutex override_mutex;
std::optional<Size> override_size;

// The permission card's hold on the window: its size, and the ticket after which the window is
// to be hidden once the card is gone (the hide asked for, or the card's own show of a hidden
// window); a later show takes a newer ticket and keeps the window up.
std::mutex prompt_mutex;
std::optional<Size> prompt_hold_size;
std::optional<std::uint64_t> hide_after_prompt;

std::optional<shell::Window> overlay_window(shell::App& app) { return app.get_window(kRecordingOverlay); }

std::string optional_bool(const std::optional<bool>& v) { return v ? (*v ? "Some(true)" : "Some(false)") : "None"; }

void place(shell::App& app, const shell::Window& window, Size size) {
  if (auto card = prompt_size()) size = *card;
  (void)resize_overlay(window, size.width, size.height);
  if (auto origin = overlay_window_origin(app, size.width, size.height))
    (void)window.set_position(shell::LogicalPosition{origin->x, origin->y});
}

}  // namespace

std::optional<Size> size_override() {
  std::lock_guard lock(override_mutex);
  return override_size;
}

void set_size_override(std::optional<Size> size) {
  std::lock_guard lock(override_mutex);
  override_size = size;
}

void reset_overlay_state() {
  OVERLAY_GENERATION = 0;
  ERROR_SIZE_ACTIVE = false;
  TRANSFORM_VIEW_ACTIVE = false;
  READ_ALOUD_ACTIVE = false;
  AGENT_PANEL_ACTIVE = false;
  TTS_PLAYING = false;
  READ_ALOUD_BUFFERING = false;
  NARRATION_SPEAKING = false;
  ONBOARDING_ACTIVE = false;
  set_size_override(std::nullopt);
  std::lock_guard lock(prompt_mutex);
  prompt_hold_size.reset();
  hide_after_prompt.reset();
}

std::optional<Size> prompt_size() {
  std::lock_guard lock(prompt_mutex);
  return prompt_hold_size;
}

void hold_for_prompt(shell::App& app, Size size) {
  auto window = overlay_window(app);
  const bool first = [&] {
    std::lock_guard lock(prompt_mutex);
    const bool was_held = prompt_hold_size.has_value();
    prompt_hold_size = size;
    return !was_held;
  }();
  if (!window) return;
  place(app, *window, size);
  if (!first) return;
  const auto visible = window->is_visible();
  const std::uint64_t ticket = OVERLAY_GENERATION.fetch_add(1) + 1;
  if (!visible || !*visible) {
    std::lock_guard lock(prompt_mutex);
    hide_after_prompt = ticket;
  }
  show_overlay_window(app, ticket);
}

void release_prompt_hold(shell::App& app) {
  std::optional<std::uint64_t> hide_after;
  {
    std::lock_guard lock(prompt_mutex);
    prompt_hold_size.reset();
    hide_after = std::exchange(hide_after_prompt, std::nullopt);
  }
  auto window = overlay_window(app);
  if (!window) return;
  place(app, *window, overlay_size(app));
  // Hidden before the card or asked to hide meanwhile, and shown by nothing since.
  if (hide_after && *hide_after == OVERLAY_GENERATION.load()) {
    shell::App* target = &app;
    const std::uint64_t ticket = *hide_after;
    (void)app.post_to_main([target, ticket] {
      if (ticket != OVERLAY_GENERATION.load()) return;
      if (auto w = overlay_window(*target)) (void)w->hide();
    });
  }
}

void show_state(shell::App& app, std::string_view state) {
  const std::uint64_t ticket = OVERLAY_GENERATION.fetch_add(1) + 1;
  logging::info(kTarget, "overlay: show state={} (tts_playing={}, read_aloud_active={})", state, TTS_PLAYING.load(),
                READ_ALOUD_ACTIVE.load());
  if (TRANSFORM_VIEW_ACTIVE.exchange(false)) {
    set_size_override(std::nullopt);
    logging::info(kTarget, "overlay: transform view cleared for state={}", state);
  }
  if (state == "error") {
    ERROR_SIZE_ACTIVE = true;
    set_size_override(kErrorSize);
  } else if (ERROR_SIZE_ACTIVE.exchange(false)) {
    set_size_override(std::nullopt);
  }
  environment().set_phase(state);
  app.emit("show-overlay", std::string(state));
  if (environment().settings().overlay_position == settings::OverlayPosition::None) return;
  position_overlay(app);
  if (auto window = overlay_window(app)) {
    show_overlay_window(app, ticket);
    (void)window->emit("show-overlay", nlohmann::json(std::string(state)).dump());
  }
}

void show_error(shell::App& app, std::string_view key, const nlohmann::json& args) {
  // {"key", "args"} in this order; "args" left out when there are none.
  nlohmann::ordered_json payload = {{"key", std::string(key)}};
  if (!args.is_null()) payload["args"] = nlohmann::ordered_json::parse(args.dump());
  const std::string text = payload.dump();
  emit_text_to_all(app, "overlay-error-message", text);
  if (auto window = overlay_window(app)) (void)window->emit("overlay-error-message", text);
  show_state(app, "error");
}

void show_error(shell::App& app, std::string_view key) { show_error(app, key, nlohmann::json()); }

void report_overlay_error(shell::App& app, std::string_view key, const nlohmann::json& args, std::uint64_t delay_ms) {
  show_error(app, key, args);
  shell::App* target = &app;
  environment().start_thread([target, delay_ms] {
    environment().sleeper->sleep_for(std::chrono::milliseconds(delay_ms));
    hide_overlay(*target);
  });
}

void hide_overlay(shell::App& app, std::source_location caller) {
  const std::string file = std::filesystem::path(caller.file_name()).filename().string();
  logging::info(kTarget,
                "overlay: hide requested caller={}:{} generation={} tts_playing={} read_aloud_active={} agent_panel={}",
                file, caller.line(), OVERLAY_GENERATION.load(), TTS_PLAYING.load(), READ_ALOUD_ACTIVE.load(),
                AGENT_PANEL_ACTIVE.load());
  if (TTS_PLAYING && READ_ALOUD_ACTIVE) {
    logging::info(kTarget, "overlay: hide skipped — read-aloud speaking");
    return;
  }
  if (READ_ALOUD_ACTIVE.exchange(false)) {
    set_overlay_mode(app, false, "reading", 430);
    if (!environment().is_recording(app)) environment().unregister_cancel_shortcut(app);
  }
  if (TRANSFORM_VIEW_ACTIVE.exchange(false)) set_size_override(std::nullopt);
  environment().set_phase("idle");
  app.emit("hide-overlay", nullptr);
  const std::uint64_t ticket = OVERLAY_GENERATION.fetch_add(1) + 1;
  auto window = overlay_window(app);
  if (!window) return;
  (void)window->emit("hide-overlay", "null");
  shell::App* target = &app;
  environment().start_thread([target, ticket] {
    environment().sleeper->sleep_for(kFadeOut);
    (void)target->post_to_main([target, ticket] {
      const std::uint64_t current = OVERLAY_GENERATION.load();
      if (ticket != current) {
        logging::info(kTarget, "overlay: stale fade-out skipped ticket={} current={}", ticket, current);
        return;
      }
      auto window = overlay_window(*target);
      if (!window) return;
      {
        // A permission card is open: the window stays until it closes, and is hidden then.
        std::lock_guard lock(prompt_mutex);
        if (prompt_hold_size) {
          hide_after_prompt = ticket;
          logging::info(kTarget, "overlay: hide waits for the permission card ticket={}", ticket);
          return;
        }
      }
      if (auto hidden = window->hide(); !hidden) logging::warn(kTarget, "overlay: hide failed: {}", hidden.error());
      // The other desktop's "hide-requested-main" diagnostics line; a reason, not an event.
      log_panel_state(*target, "hide-requested-main");
      const nlohmann::json context = {{"appName", nullptr}, {"bundleId", nullptr}, {"systemIconDataUrl", nullptr}};
      target->emit("overlay-app-context", context);
      (void)window->emit("overlay-app-context", context.dump());
    });
  });
}

void set_overlay_mode(shell::App& app, bool on, std::string_view mode, double height) {
  const std::uint64_t ticket = on ? OVERLAY_GENERATION.fetch_add(1) + 1 : OVERLAY_GENERATION.load();
  TRANSFORM_VIEW_ACTIVE = false;
  const Size size = on ? Size{480, height + 20} : kModeOffSize;
  set_size_override(on ? std::optional<Size>(size) : std::nullopt);
  if (!on) AGENT_PANEL_ACTIVE = false;

  auto window = overlay_window(app);
  std::optional<bool> visible;
  if (window) {
    if (auto v = window->is_visible()) visible = *v;
  }
  logging::info(kTarget, "overlay: {}_mode={} (window_exists={}, visible={})", mode, on, window.has_value(),
                optional_bool(visible));
  if (!window) return;

  if (mode == "reading") {
    (void)window->set_min_size(on ? std::optional<shell::LogicalSize>(shell::LogicalSize{kReadingMinSize.width,
                                                                                          kReadingMinSize.height})
                                  : std::nullopt);
  }
  const bool saved = on && mode == "reading" && !prompt_size() && apply_saved_reading_layout(app, *window);
  if (!saved) place(app, *window, size);

  if (on && environment().settings().overlay_position != settings::OverlayPosition::None) {
    show_overlay_window(app, ticket);
    const std::uint64_t shown = OVERLAY_GENERATION.load();
    shell::App* target = &app;
    environment().start_thread([target, shown] {
      for (auto wait : {std::chrono::milliseconds(750), std::chrono::milliseconds(1750)}) {
        if (!environment().sleeper->sleep_for(wait)) return;
        (void)target->post_to_main([target, shown] {
          if (shown == OVERLAY_GENERATION.load()) log_panel_state(*target, "settled");
        });
      }
    });
  }
  (void)window->emit("overlay-reading-mode", on ? "true" : "false");
  if (!on) (void)window->emit("agent-panel", R"({"type":"close"})");
}

void show_transform_view(shell::App& app, std::string_view view) {
  Size size = kModeOffSize;
  if (view == "panel") {
    size = {480, 460};
    set_size_override(size);
    TRANSFORM_VIEW_ACTIVE = true;
  } else if (view == "button") {
    size = {344, 104};
    set_size_override(std::nullopt);
    TRANSFORM_VIEW_ACTIVE = true;
  } else {
    set_size_override(std::nullopt);
    TRANSFORM_VIEW_ACTIVE = false;
  }
  auto window = overlay_window(app);
  if (!window) return;
  if (auto card = prompt_size()) size = *card;  // an open permission card keeps the window
  (void)resize_overlay(*window, size.width, size.height);
  auto origin = overlay_window_origin(app, size.width, size.height);
  if (origin) (void)window->set_position(shell::LogicalPosition{origin->x, origin->y});
  logging::info(kTarget, "overlay: transform view={} size={}x{} at={}", view, size.width, size.height,
                origin ? fmt::format("Some(({}, {}))", origin->x, origin->y) : std::string("None"));
}

void position_overlay(shell::App& app) {
  auto window = overlay_window(app);
  if (!window) return;
  if (READ_ALOUD_ACTIVE && !AGENT_PANEL_ACTIVE && !prompt_size() && apply_saved_reading_layout(app, *window)) return;
  place(app, *window, overlay_size(app));
}

Size overlay_size(shell::App&) {
  if (auto card = prompt_size()) return *card;
  if (auto size = size_override()) return *size;
  return style_size(environment().settings().overlay_style);
}

std::optional<Point> overlay_window_origin(shell::App& app, double width, double height) {
  auto monitor = monitor_at_cursor(app);
  if (!monitor) return std::nullopt;
  return overlay_origin(*monitor, Size{width, height}, environment().settings().overlay_position, ONBOARDING_ACTIVE);
}

shell::WindowResult<void> resize_overlay(const shell::Window& window, double width, double height) {
  auto done = window.set_size(shell::LogicalSize{width, height});
  if (!done) logging::warn(kTarget, "overlay: resize failed requested={}x{} error={}", width, height, done.error());
  return done;
}

void show_overlay_window(shell::App& app, std::uint64_t ticket) {
  if (ticket != OVERLAY_GENERATION.load()) return;
  if (!app.is_main_thread()) {
    shell::App* target = &app;
    auto posted = app.post_to_main([target, ticket] {
      if (ticket == OVERLAY_GENERATION.load()) show_overlay_window(*target, ticket);
    });
    if (!posted) logging::warn(kTarget, "overlay: could not queue macOS panel show: {}", posted.error());
    return;
  }
  if (auto panel = panel_for_label(kRecordingOverlay)) {
    panel->set_hides_on_deactivate(false);
    (void)panel->order_front_regardless();
  } else {
    logging::warn(kTarget, "overlay: macOS panel unavailable; using window show");
    if (auto window = overlay_window(app)) (void)window->show();
  }
  log_panel_state(app, "show");
}

bool apply_saved_reading_layout(shell::App& app, const shell::Window& window) {
  const settings::AppSettings s = environment().settings();
  if (!s.read_aloud_panel_pinned || !s.read_aloud_panel_layout) return false;
  const auto monitors = shell::monitors_with_work_area(app);
  if (monitors.empty()) return false;
  auto fitted = fit_reading_layout(*s.read_aloud_panel_layout, monitors);
  if (!fitted) return false;
  set_size_override(fitted->logical);
  // The shell takes logical sizes; the fitted monitor's scale turns the pixels back into points.
  const double scale = fitted->layout.width > 0 ? fitted->layout.width / fitted->logical.width : 1.0;
  (void)window.set_size(shell::LogicalSize{fitted->logical.width, fitted->logical.height});
  (void)window.set_position(shell::LogicalPosition{fitted->layout.x / scale, fitted->layout.y / scale});
  return true;
}

void log_panel_state(shell::App& app, std::string_view reason) {
  auto panel = panel_for_label(kRecordingOverlay);
  if (!panel) return;
  shell::Window window = panel->window();
  const bool visible = window.is_visible().value_or(false);
  const double scale = window.scale_factor().value_or(1.0);
  const auto position = window.outer_position().value_or(shell::PhysicalPosition{});
  const auto size = window.inner_size().value_or(shell::PhysicalSize{});
  (void)app;
  logging::info(kTarget,
                "overlay: macOS reason={} generation={} visible={} occluded={} alpha={} level={} "
                "hides_on_deactivate={} frame={},{},{}x{} reading={} agent={}",
                reason, OVERLAY_GENERATION.load(), visible, !visible, 1.0, panel->level(),
                panel->hides_on_deactivate(), position.x / scale, position.y / scale, size.width / scale,
                size.height / scale, READ_ALOUD_ACTIVE.load(), AGENT_PANEL_ACTIVE.load());
}

}  // namespace orvalo::overlay
