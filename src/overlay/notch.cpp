#include "overlay/notch.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "overlay/cursor.h"
#include "overlay/environment.h"
#include "overlay/panels.h"
#include "shell/app.h"

namespace orvalo::overlay {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::overlay";
constexpr auto kHideDelay = std::chrono::milliseconds(400);

std::mutex frame_mutex;
std::optional<MeetingNotchFrame> frame_slot;

MeetingNotchFrame frame_of(const NotchGeometry& g) {
  return MeetingNotchFrame{g.frame.width, g.frame.height, g.notch_width, g.notch_height, g.wing_left};
}

void apply(shell::App& app, const shell::Window& window, const NotchGeometry& g) {
  if (auto r = window.set_size(shell::LogicalSize{g.frame.width, g.frame.height}); !r)
    logging::warn(kTarget, "meeting notch: resize failed: {}", r.error());
  if (auto r = window.set_position(shell::LogicalPosition{g.frame.x, g.frame.y}); !r)
    logging::warn(kTarget, "meeting notch: move failed: {}", r.error());
  publish_notch_frame(app, frame_of(g));
}

}  // namespace

std::optional<MeetingNotchFrame> current_notch_frame() {
  std::lock_guard lock(frame_mutex);
  return frame_slot;
}

void reset_notch_state() {
  std::lock_guard lock(frame_mutex);
  frame_slot.reset();
  NOTCH_LONG_TIMER = false;
}

std::optional<NotchGeometry> screen_notch_geometry(shell::App& app) {
  auto monitor = monitor_at_cursor(app);
  if (!monitor) return std::nullopt;
  return notch_geometry(*monitor, environment().screens(), NOTCH_LONG_TIMER.load());
}

void publish_notch_frame(shell::App& app, const MeetingNotchFrame& frame) {
  {
    std::lock_guard lock(frame_mutex);
    frame_slot = frame;
  }
  emit_text_to_all(app, "meeting-notch-frame", core::json::encode(frame));
}

void update_meeting_notch(shell::App& app, const nlohmann::json& state, bool active) {
  auto window = app.get_window(kMeetingNotch);
  if (!window) return;
  if (active) {
    if (auto g = screen_notch_geometry(app)) apply(app, *window, *g);
    auto panel = panel_for_label(kMeetingNotch);
    if (panel) (void)panel->set_level(shell::kPanelLevelPopUpMenu);
    if (auto r = window->show(); !r) logging::warn(kTarget, "meeting notch: show failed: {}", r.error());
    if (panel) (void)panel->order_front_regardless();
  }
  (void)window->emit("meeting-overlay", state.dump());
  if (!active) {
    shell::App* target = &app;
    environment().start_thread([target] {
      environment().sleeper->sleep_for(kHideDelay);
      (void)target->post_to_main([target] {
        if (auto w = target->get_window(kMeetingNotch)) {
          if (auto r = w->hide(); !r) logging::warn(kTarget, "meeting notch: hide failed: {}", r.error());
        }
      });
    });
  }
}

void relayout_meeting_notch(shell::App& app) {
  auto window = app.get_window(kMeetingNotch);
  if (!window) return;
  auto visible = window->is_visible();
  if (!visible) {
    logging::warn(kTarget, "meeting notch: visibility query failed: {}", visible.error());
    return;
  }
  if (!*visible) return;
  if (auto g = screen_notch_geometry(app)) apply(app, *window, *g);
}

void set_notch_long_timer(shell::App& app, bool long_timer) {
  if (NOTCH_LONG_TIMER.exchange(long_timer) == long_timer) return;
  shell::App* target = &app;
  (void)app.post_to_main([target] { relayout_meeting_notch(*target); });
}

}  // namespace orvalo::overlay
