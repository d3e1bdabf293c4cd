/*
 * Keeps the current meeting prompt in one mutex-guarded slot and drives the window that displays
 * it. Showing and hiding first move themselves to the main thread by queueing a call to
 * themselves. Showing then drops a repeat, stores the record, creates the window if there is none,
 * places it, sends the data and brings it up. Hiding empties the slot before it hides the window.
 */
#include "overlay/prompt_card.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "overlay/cursor.h"
#include "overlay/environment.h"
#include "overlay/panels.h"
#include "shell/app.h"
#include "shell/panels.h"

namespace orvalo::overlay {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::overlay";

std::mutex prompt_mutex;
std::optional<MeetingPromptData> prompt_slot;

// Runs `step` on the main thread: at once when already there, else queued (a failure to queue
// is dropped).
template <typename F>
bool queued_off_main(shell::App& app, F step) {
  // False means `step` was not run and the caller must carry on with its own body; true means the
  // caller must return, because the work is left to the queued step.
  if (app.is_main_thread()) return false;
  (void)app.post_to_main(std::move(step));
  return true;
}

}  // namespace

void reset_prompt_state() {
  std::lock_guard lock(prompt_mutex);
  prompt_slot.reset();
}

std::optional<MeetingPromptData> active_meeting_prompt() {
  std::lock_guard lock(prompt_mutex);
  return prompt_slot;
}

void show_meeting_prompt(shell::App& app, MeetingPromptData data) {
  // The queued step keeps this bare pointer, so the app must outlive it; the record itself is
  // copied.
  shell::App* target = &app;
  if (queued_off_main(app, [target, data] { show_meeting_prompt(*target, data); })) return;
  if (data.mode == "detect") {
    std::unique_lock lock(prompt_mutex);
    // Only mode and kind are compared, so a changed display_name alone does not refresh a visible
    // prompt. A match whose window is missing or hidden goes on and is shown again.
    if (prompt_slot && prompt_slot->mode == data.mode && prompt_slot->kind == data.kind) {
      auto window = app.get_window(kMeetingPrompt);
      if (window && window->is_visible().value_or(false)) return;  // the same prompt is on screen
    }
  }
  {
    std::lock_guard lock(prompt_mutex);
    prompt_slot = data;
  }
  if (!app.get_window(kMeetingPrompt)) precreate_meeting_prompt_panel(app);
  auto monitor = monitor_at_cursor(app);
  if (!monitor) {
    logging::error(kTarget, "show_meeting_prompt: no monitor position available");
    return;
  }
  const Point at = meeting_prompt_origin(monitor->monitor);
  // Looked up again because the creation above may not have produced a window.
  auto window = app.get_window(kMeetingPrompt);
  if (!window) return;
  logging::info(kTarget, "show_meeting_prompt: mode={} kind={} at ({},{})", data.mode, data.kind, at.x, at.y);
  (void)window->set_size(shell::LogicalSize{kMeetingPromptSize.width, kMeetingPromptSize.height});
  (void)window->set_position(shell::LogicalPosition{at.x, at.y});
  emit_text_to_all(app, "meeting-prompt-data", core::json::encode(data));
  if (auto shown = window->show(); !shown)
    logging::error(kTarget, "show_meeting_prompt: window.show() failed: {}", shown.error());
  if (auto panel = panel_for_label(kMeetingPrompt)) (void)panel->order_front_regardless();
  (void)window->set_position(shell::LogicalPosition{at.x, at.y});
}

void hide_meeting_prompt(shell::App& app) {
  shell::App* target = &app;
  if (queued_off_main(app, [target] { hide_meeting_prompt(*target); })) return;
  // Takes prompt_mutex itself, and std::mutex is not recursive, so this must not be called with
  // the lock held.
  reset_prompt_state();
  if (auto window = app.get_window(kMeetingPrompt)) (void)window->hide();
}

void set_meeting_prompt_height(shell::App& app, double height) {
  // The width stays fixed; a height of 50 becomes 112 and 500 becomes 320.
  const double clamped = std::clamp(height, kMeetingPromptSize.height, kMeetingPromptMaxHeight);
  if (auto window = app.get_window(kMeetingPrompt))
    (void)window->set_size(shell::LogicalSize{kMeetingPromptSize.width, clamped});
}

void set_prompt_cursor(shell::App& app, bool pointer) {
  shell::App* target = &app;
  (void)app.post_to_main(
      [target, pointer] { (void)shell::set_cursor(*target, kMeetingPrompt, pointer ? "pointer" : "default"); });
}

}  // namespace orvalo::overlay
