// The floating panels: web-view windows that stay above other applications, on every workspace,
// and never take the keyboard focus, so the user can click one while the application they type
// into keeps its focus and caret. This file holds the panel factory, the registry of panels by
// window label, the handle's operations, and PromptMouseHandler, which turns pointer movement
// over a panel into the events `reading-panel-mouse` (recording overlay) and `mp-mouse` (meeting
// prompt).
//
//   auto panel = overlay::make_overlay_panel(app, overlay::panel_spec(overlay::kRecordingOverlay, pos, size));
//   (*panel)->hide();
//   overlay::panel_for_label("recording_overlay")->order_front_regardless();
//
// Start-up makes the four panels, hidden, with create_startup_panels (in this order: recording
// overlay, correction card, meeting prompt, meeting notch).
//
// Threading: make_overlay_panel, precreate_meeting_prompt_panel, create_startup_panels and the
// handlers' callbacks run on the main thread; panel_for_label and the handle's operations are
// safe from any thread (window work is carried out on the main thread by the shell).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "overlay/geometry.h"
#include "shell/panels.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::overlay {

inline constexpr const char* kRecordingOverlay = "recording_overlay";
inline constexpr const char* kCorrectionCard = "correction_card";
inline constexpr const char* kMeetingPrompt = "meeting_prompt";
inline constexpr const char* kMeetingNotch = "meeting_notch";

// Collection bits of the other desktop: on every workspace (0x1), beside full-screen
// applications (0x100), fixed while workspaces switch (0x10). Only the first has a meaning here.
inline constexpr std::uint64_t kJoinAllSpaces = 0x1;
inline constexpr std::uint64_t kStationary = 0x10;
inline constexpr std::uint64_t kFullScreenAuxiliary = 0x100;

struct OverlayPanelSpec {
  std::string label;
  std::string page;
  std::string title;
  Point position;
  Size size;
  int level = shell::kPanelLevelFloating;
  bool has_shadow = false;
  bool hides_on_deactivate = false;
  std::optional<bool> accepts_mouse_moved_events;
  std::uint64_t collection_behavior = 0;
  double corner_radius = 0;
  bool transparent = true;
  std::optional<bool> resizable;
};

// The configuration of one of the four panels (label one of the constants above) at `position`
// with `size`; an unknown label gives a spec with that label and the defaults.
OverlayPanelSpec panel_spec(std::string_view label, Point position, Size size);

class PromptMouseHandler;

// One converted window. Shared: the registry holds one reference, callers take more.
class PanelHandle {
 public:
  PanelHandle(shell::App& app, OverlayPanelSpec spec);
  const std::string& label() const { return spec_.label; }
  shell::Window window() const;

  shell::WindowResult<void> hide() const;
  shell::WindowResult<void> order_front_regardless() const;
  shell::WindowResult<void> set_level(int level);
  int level() const;
  void set_hides_on_deactivate(bool hides);
  bool hides_on_deactivate() const;
  // Makes `handler` receive the pointer reports of the window (replacing an earlier one).
  shell::WindowResult<void> set_event_handler(std::shared_ptr<PromptMouseHandler> handler);

 private:
  shell::App* app_;
  OverlayPanelSpec spec_;
  mutable std::mutex mutex_;
  std::shared_ptr<PromptMouseHandler> handler_;
};

// Four callback slots, in this order: pointer entered, exited, moved, cursor update. A slot's
// callable is taken out while it runs, so a report that arrives meanwhile finds the slot empty
// and is dropped; a callable put in during the call replaces it afterwards.
class PromptMouseHandler {
 public:
  enum class Slot { Entered = 0, Exited = 1, Moved = 2, CursorUpdate = 3 };
  using Callback = std::function<void(const shell::PointerMotion&)>;

  void set(Slot slot, Callback callback);
  // Runs the slot's callable, if any, with `motion`.
  void deliver(Slot slot, const shell::PointerMotion& motion);

 private:
  std::mutex mutex_;
  Callback slots_[4];
  bool replaced_[4] = {false, false, false, false};
};

// The payload of a pointer report: {"kind": "move", "x", "y"} with y measured from the panel's
// bottom edge (height − y), a coordinate that is not finite as null; {"kind": "exit"}.
nlohmann::json mouse_payload(const shell::PointerMotion& motion, double panel_height);

// A handler whose moved and exited slots send `event` with mouse_payload to the window `label`.
std::shared_ptr<PromptMouseHandler> mouse_event_handler(shell::App& app, std::string label, std::string event);

// Sends `event` with the JSON text `payload_json` to every window, keeping the text as it is (a
// record's keys in their declared order).
void emit_text_to_all(shell::App& app, std::string_view event, const std::string& payload_json);

// Makes the window and its panel and registers it under its label (replacing an earlier entry).
// Errors: the window could not be made.
std::expected<std::shared_ptr<PanelHandle>, std::string> make_overlay_panel(shell::App& app, OverlayPanelSpec spec);
// The registered panel, or nullptr.
std::shared_ptr<PanelHandle> panel_for_label(std::string_view label);
// Empties the registry (the application's end; tests between cases).
void clear_panel_registry();

// The hidden meeting prompt panel with its `mp-mouse` handler, 16 points from the right edge and
// 32 below the top of the monitor under the pointer ((0, 0) without one). Failures are logged.
void precreate_meeting_prompt_panel(shell::App& app);

// The application, kept in its state map by create_startup_panels for the commands that post
// overlay work to the main thread.
struct OverlayApp {
  shell::App* app = nullptr;
};

// Start-up: registers OverlayApp, then makes the four panels, hidden, in order. A panel that
// cannot be made is logged and left out.
void create_startup_panels(shell::App& app);

}  // namespace orvalo::overlay
