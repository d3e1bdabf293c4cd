/*
 * Switches the recording overlay between its reading views and lets the user move and resize it. A
 * corner resize takes a ticket from READING_RESIZE_GENERATION, starts on the main thread and
 * follows the grabbed pointer, while a watchdog thread polls the mouse button. Whichever sees the
 * release first moves the generation on, which makes the other ending and late pointer events do
 * nothing. The ending then records the new size and saves the layout on another thread, where only
 * a pinned panel is written to the settings.
 */
#include "overlay/reader.h"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "main_window/main_window.h"
#include "overlay/environment.h"
#include "overlay/geometry.h"
#include "overlay/overlay.h"
#include "overlay/panels.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/panels.h"

namespace orvalo::overlay {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::overlay";
constexpr auto kWatchdogStep = std::chrono::milliseconds(8);
// For this long after the start, a button reported as up is not believed. With 8 ms steps, 10
// steps make exactly 80 and do not pass the test, so the earliest ending by the watchdog is after
// 11 steps, at 88 ms.
constexpr auto kWatchdogGrace = std::chrono::milliseconds(80);

// The overlay's frame in points, top-left origin.
std::optional<Rect> frame_of(const shell::Window& window) {
  // The window reports physical pixels, and dividing by the scale gives points: 1600 x 1200 at
  // scale 2 is 800 x 600. An unreadable scale counts as 1.
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!position || !size) return std::nullopt;
  const double s = window.scale_factor().value_or(1.0);
  return Rect{position->x / s, position->y / s, size->width / s, size->height / s};
}

void end_resize(shell::App& app, std::uint64_t ticket) {
  std::uint64_t expected = ticket;
  // Only the caller that still finds `ticket` here gets through, so the pointer release and the
  // watchdog cannot both run the steps below, and a newer resize is not ended by an older one.
  if (!READING_RESIZE_GENERATION.compare_exchange_strong(expected, ticket + 1)) return;
  shell::ungrab_pointer(app);
  auto window = app.get_window(kRecordingOverlay);
  if (!window) return;
  (void)window->emit("reading-resize-end", "null");
  auto size = window->inner_size();
  auto scale = window->scale_factor();
  // The override is kept in points and is set for an unpinned panel too, which the save below
  // skips.
  if (size && scale && *scale > 0) set_size_override(Size{size->width / *scale, size->height / *scale});
  shell::App* target = &app;
  // The save rewrites the settings, so it runs on its own thread and does not hold up the main
  // one. Its result is dropped.
  environment().start_thread([target] { (void)save_reading_panel_layout(*target); });
}

void start_resize_step(shell::App& app, Corner corner, double x, double y, std::uint64_t ticket) {
  // A later request may have taken a new ticket while this step was queued; then only the later
  // one may start.
  if (READING_RESIZE_GENERATION.load() != ticket) return;
  shell::ungrab_pointer(app);  // a resize left from before
  auto window = app.get_window(kRecordingOverlay);
  // Tells the page that the resize is over when it could not begin, so that it does not wait for
  // an end that no grab would deliver.
  auto give_up = [&] {
    if (window) (void)window->emit("reading-resize-end", "null");
  };
  if (!window) return;
  auto frame = frame_of(*window);
  // The edges themselves count as inside: in a panel 400 points wide, x = 400 is accepted and 401
  // gives up.
  if (!frame || x < 0 || x > frame->width || y < 0 || y > frame->height) return give_up();
  const Rect start = *frame;
  // The press point in screen points. With the panel at x = 100 and a press at 470 inside it, the
  // anchor is 570, and a pointer at 590 later gives a movement of 20.
  const Point anchor{start.x + x, start.y + y};
  shell::App* target = &app;
  auto grabbed = shell::grab_pointer(app, kRecordingOverlay, [target, corner, start, anchor, ticket](const shell::GrabEvent& e) {
    if (READING_RESIZE_GENERATION.load() != ticket) return;
    if (e.kind == shell::GrabEvent::Kind::Motion) {
      // Each frame is computed from the starting frame and the whole movement since the press, not
      // from the previous frame, so rounding by the window system does not add up.
      const Rect r = resized_frame(corner, start, e.x - anchor.x, e.y - anchor.y);
      auto w = target->get_window(kRecordingOverlay);
      if (!w) return;
      (void)w->set_position(shell::LogicalPosition{r.x, r.y});
      (void)w->set_size(shell::LogicalSize{r.width, r.height});
    } else if (e.kind == shell::GrabEvent::Kind::Released) {
      end_resize(*target, READING_RESIZE_GENERATION.load());
    }
  });
  if (!grabbed) {
    logging::warn(kTarget, "overlay: reading resize could not start: {}", grabbed.error());
    return give_up();
  }
  // The watchdog ends a resize whose button release never reached the grab.
  environment().start_thread([target, ticket] {
    std::chrono::milliseconds slept{0};
    while (READING_RESIZE_GENERATION.load() == ticket) {
      // An interrupted sleep ends the thread without ending the resize.
      if (!environment().sleeper->sleep_for(kWatchdogStep)) return;
      slept += kWatchdogStep;
      // An unknown button state counts as released, so after the grace time the resize ends rather
      // than staying open.
      const bool down = environment().left_button_down().value_or(false);
      if (!down && slept > kWatchdogGrace) break;
    }
    // The loop also stops when the ticket has become stale, and then there is nothing to end. The
    // ending is posted because it touches the window, and end_resize checks the ticket again when
    // it runs.
    if (READING_RESIZE_GENERATION.load() == ticket)
      (void)target->post_to_main([target, ticket] { end_resize(*target, ticket); });
  });
}

}  // namespace

std::expected<void, std::string> switch_reading_view(shell::App& app, std::string_view view, bool minimize_main) {
  if (!READ_ALOUD_ACTIVE || AGENT_PANEL_ACTIVE) return std::unexpected(std::string("No active Read Aloud panel"));
  auto window = app.get_window(kRecordingOverlay);
  if (!window) return std::unexpected(std::string("Reading window unavailable"));
  if (view == "app") {
    logging::info(kTarget, "overlay: reader moved to main application");
    // A failed hide returns before the main window is shown.
    if (auto hidden = window->hide(); !hidden) return std::unexpected(hidden.error());
    main_window::show_main_window(app);
    return {};
  }
  if (view != "reader" && view != "compact") return std::unexpected(std::string("Unknown reading view"));
  const Size size = view == "reader" ? kReaderSize : kCompactReaderSize;
  const Size minimum = view == "reader" ? kReadingMinSize : kCompactReaderSize;
  // Set before the size, so that the limit of the previous view does not hold back the new one.
  if (auto r = window->set_min_size(shell::LogicalSize{minimum.width, minimum.height}); !r) return std::unexpected(r.error());
  // A saved layout is tried for "reader" only. When it is applied, the default size and position
  // below are skipped; "compact" uses them each time.
  if (!(view == "reader" && apply_saved_reading_layout(app, *window))) {
    set_size_override(size);
    if (auto r = resize_overlay(*window, size.width, size.height); !r) return std::unexpected(r.error());
    if (auto origin = overlay_window_origin(app, size.width, size.height)) {
      if (auto r = window->set_position(shell::LogicalPosition{origin->x, origin->y}); !r) return std::unexpected(r.error());
    }
  }
  // The payload must be JSON, so the view is sent as a quoted string.
  if (auto r = window->emit("reading-view", nlohmann::json(std::string(view)).dump()); !r) return std::unexpected(r.error());
  show_overlay_window(app, OVERLAY_GENERATION.load());
  // Reached only for "reader" and "compact". If minimizing fails, the error is returned although
  // the view has already changed.
  if (minimize_main) {
    if (auto main = app.get_window("main")) {
      if (auto r = main->minimize(); !r) return std::unexpected(r.error());
    }
  }
  return {};
}

std::expected<void, std::string> start_reading_corner_resize(shell::App& app, std::string_view corner_text, double x,
                                                             double y) {
  auto corner = corner_from_text(corner_text);
  // Bad input is refused before a ticket is taken, so it does not cancel a resize in progress.
  if (!corner) return std::unexpected(std::string("Invalid resize corner"));
  if (!std::isfinite(x) || !std::isfinite(y)) return std::unexpected(std::string("Invalid drag position"));
  // From 0, the first resize gets ticket 1 and its ending moves the value to 2, so the next gets
  // 3. A request made before that ending gets 2, which makes ticket 1 stale.
  const std::uint64_t ticket = READING_RESIZE_GENERATION.fetch_add(1) + 1;
  shell::App* target = &app;
  const Corner c = *corner;
  auto posted = app.post_to_main([target, c, x, y, ticket] { start_resize_step(*target, c, x, y, ticket); });
  if (!posted) return std::unexpected(posted.error());
  return {};
}

std::expected<void, std::string> start_reading_panel_drag(shell::App& app, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::unexpected(std::string("Invalid drag position"));
  shell::App* target = &app;
  auto posted = app.post_to_main([target, x, y] {
    auto window = target->get_window(kRecordingOverlay);
    if (!window) return;
    auto size = window->inner_size();
    if (!size) return;
    double s = window->scale_factor().value_or(1.0);
    // Guards the divisions below against a zero or negative scale.
    if (s <= 0) s = 1.0;
    if (x < 0 || x > size->width / s || y < 0 || y > size->height / s) return;
    (void)shell::begin_move_drag(*target, kRecordingOverlay, shell::LogicalPosition{x, y});
  });
  if (!posted) return std::unexpected(posted.error());
  return {};
}

std::expected<settings::ReadingPanelLayout, std::string> reading_panel_frame(const shell::Window& window) {
  auto position = window.outer_position();
  if (!position) return std::unexpected(position.error());
  auto size = window.inner_size();
  if (!size) return std::unexpected(size.error());
  return settings::ReadingPanelLayout{
      static_cast<std::int32_t>(std::lround(position->x)), static_cast<std::int32_t>(std::lround(position->y)),
      static_cast<std::uint32_t>(std::lround(size->width)), static_cast<std::uint32_t>(std::lround(size->height))};
}

std::expected<void, std::string> save_reading_panel_layout(shell::App& app) {
  auto window = app.get_window(kRecordingOverlay);
  if (!window) return std::unexpected(std::string("Reading window unavailable"));
  // An unpinned panel has no place to keep, so this counts as success.
  if (!environment().settings().read_aloud_panel_pinned) return {};
  auto frame = reading_panel_frame(*window);
  if (!frame) return std::unexpected(frame.error());
  const settings::ReadingPanelLayout layout = *frame;
  // Read, change and write as one step: a setting saved meanwhile (on another thread) is kept.
  auto saved = settings::update_settings([&layout](settings::AppSettings& s) {
    // Checked again inside the update, because the panel may have been unpinned since the test
    // above.
    if (s.read_aloud_panel_pinned) s.read_aloud_panel_layout = layout;
  });
  if (!saved) return std::unexpected(saved.error());
  double scale = window->scale_factor().value_or(1.0);
  if (scale <= 0) scale = 1.0;
  // The layout is in physical pixels but the override is in points, so 1600 pixels at scale 2
  // become 800.
  set_size_override(Size{layout.width / scale, layout.height / scale});
  return {};
}

}  // namespace orvalo::overlay
