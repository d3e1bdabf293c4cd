#include "overlay/panels.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "overlay/cursor.h"
#include "overlay/notch.h"
#include "overlay/overlay.h"
#include "shell/app.h"

namespace orvalo::overlay {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::overlay";

std::mutex registry_mutex;
std::map<std::string, std::shared_ptr<PanelHandle>, std::less<>> registry;

}  // namespace

OverlayPanelSpec panel_spec(std::string_view label, Point position, Size size) {
  OverlayPanelSpec spec;
  spec.label = std::string(label);
  spec.position = position;
  spec.size = size;
  spec.has_shadow = false;
  spec.hides_on_deactivate = false;
  spec.corner_radius = 0;
  spec.transparent = true;
  spec.collection_behavior = kJoinAllSpaces | kFullScreenAuxiliary;
  spec.level = shell::kPanelLevelPopUpMenu;
  if (label == kRecordingOverlay) {
    spec.page = "src/overlay/index.html";
    spec.title = "Recording";
    spec.level = shell::kPanelLevelStatus;
    spec.accepts_mouse_moved_events = true;
    spec.resizable = true;
  } else if (label == kCorrectionCard) {
    spec.page = "src/overlay/correction-card.html";
    spec.title = "Correction";
  } else if (label == kMeetingPrompt) {
    spec.page = "src/overlay/meeting-prompt.html";
    spec.title = "Meeting";
    spec.accepts_mouse_moved_events = true;
  } else if (label == kMeetingNotch) {
    spec.page = "src/overlay/meeting-notch.html";
    spec.title = "Meeting";
    spec.collection_behavior |= kStationary;
  }
  return spec;
}

// ------------------------------------------------------------------ PanelHandle

PanelHandle::PanelHandle(shell::App& app, OverlayPanelSpec spec) : app_(&app), spec_(std::move(spec)) {}

shell::Window PanelHandle::window() const { return shell::Window(*app_, spec_.label); }

shell::WindowResult<void> PanelHandle::hide() const { return window().hide(); }

shell::WindowResult<void> PanelHandle::order_front_regardless() const {
  return shell::order_front_regardless(*app_, spec_.label);
}

shell::WindowResult<void> PanelHandle::set_level(int level) {
  {
    std::lock_guard lock(mutex_);
    spec_.level = level;
  }
  return shell::set_panel_level(*app_, spec_.label, level);
}

int PanelHandle::level() const {
  std::lock_guard lock(mutex_);
  return spec_.level;
}

void PanelHandle::set_hides_on_deactivate(bool hides) {
  std::lock_guard lock(mutex_);
  spec_.hides_on_deactivate = hides;
}

bool PanelHandle::hides_on_deactivate() const {
  std::lock_guard lock(mutex_);
  return spec_.hides_on_deactivate;
}

shell::WindowResult<void> PanelHandle::set_event_handler(std::shared_ptr<PromptMouseHandler> handler) {
  {
    std::lock_guard lock(mutex_);
    handler_ = handler;
  }
  std::weak_ptr<PromptMouseHandler> weak = handler;
  return shell::watch_pointer(*app_, spec_.label, [weak](const shell::PointerMotion& motion) {
    auto h = weak.lock();
    if (!h) return;
    h->deliver(motion.kind == shell::PointerMotion::Kind::Move ? PromptMouseHandler::Slot::Moved
                                                               : PromptMouseHandler::Slot::Exited,
               motion);
  });
}

// ------------------------------------------------------------------ PromptMouseHandler

void PromptMouseHandler::set(Slot slot, Callback callback) {
  std::lock_guard lock(mutex_);
  const auto i = static_cast<std::size_t>(slot);
  slots_[i] = std::move(callback);
  replaced_[i] = true;
}

void PromptMouseHandler::deliver(Slot slot, const shell::PointerMotion& motion) {
  const auto i = static_cast<std::size_t>(slot);
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    if (!slots_[i]) return;
    callback = std::move(slots_[i]);
    slots_[i] = nullptr;
    replaced_[i] = false;
  }
  callback(motion);
  std::lock_guard lock(mutex_);
  // A callable put in during the call stays; otherwise this one goes back.
  if (!replaced_[i]) slots_[i] = std::move(callback);
}

nlohmann::json mouse_payload(const shell::PointerMotion& motion, double panel_height) {
  if (motion.kind == shell::PointerMotion::Kind::Exit) return {{"kind", "exit"}};
  const double y = panel_height - motion.y;
  nlohmann::json payload = {{"kind", "move"}};
  payload["x"] = std::isfinite(motion.x) ? nlohmann::json(motion.x) : nlohmann::json(nullptr);
  payload["y"] = std::isfinite(y) ? nlohmann::json(y) : nlohmann::json(nullptr);
  return payload;
}

std::shared_ptr<PromptMouseHandler> mouse_event_handler(shell::App& app, std::string label, std::string event) {
  auto handler = std::make_shared<PromptMouseHandler>();
  shell::App* target = &app;
  auto send = [target, label, event](const shell::PointerMotion& motion) {
    shell::Window window(*target, label);
    double height = 0;
    if (auto size = window.inner_size()) height = size->height / window.scale_factor().value_or(1.0);
    (void)window.emit(event, mouse_payload(motion, height).dump());
  };
  handler->set(PromptMouseHandler::Slot::Moved, send);
  handler->set(PromptMouseHandler::Slot::Exited, send);
  return handler;
}

void emit_text_to_all(shell::App& app, std::string_view event, const std::string& payload_json) {
  for (const auto& label : app.window_labels()) (void)shell::Window(app, label).emit(event, payload_json);
}

// ------------------------------------------------------------------ factory and registry

std::expected<std::shared_ptr<PanelHandle>, std::string> make_overlay_panel(shell::App& app, OverlayPanelSpec spec) {
  shell::WindowConfig config;
  config.label = spec.label;
  config.page = spec.page;
  config.title = spec.title;
  config.kind = shell::WindowKind::Panel;
  config.position = shell::LogicalPosition{spec.position.x, spec.position.y};
  config.width = spec.size.width;
  config.height = spec.size.height;
  config.visible = false;
  config.transparent = spec.transparent;
  config.decorations = false;
  config.focus = false;
  config.skip_taskbar = true;
  config.always_on_top = true;
  if (spec.resizable) config.resizable = *spec.resizable;
  auto made = app.create_window(config);
  if (!made) return std::unexpected(made.error());
  // Set while the window is not mapped yet, so the level's window type still applies.
  (void)shell::set_panel_level(app, config.label, spec.level);
  (void)shell::set_sticky(app, config.label, (spec.collection_behavior & kJoinAllSpaces) != 0);
  auto handle = std::make_shared<PanelHandle>(app, std::move(spec));
  std::lock_guard lock(registry_mutex);
  registry[handle->label()] = handle;
  return handle;
}

std::shared_ptr<PanelHandle> panel_for_label(std::string_view label) {
  std::lock_guard lock(registry_mutex);
  auto it = registry.find(label);
  return it == registry.end() ? nullptr : it->second;
}

void clear_panel_registry() {
  std::lock_guard lock(registry_mutex);
  registry.clear();
}

void precreate_meeting_prompt_panel(shell::App& app) {
  Point position{0, 0};
  if (auto monitor = monitor_at_cursor(app)) position = meeting_prompt_origin(monitor->monitor);
  auto panel = make_overlay_panel(app, panel_spec(kMeetingPrompt, position, kMeetingPromptSize));
  if (!panel) {
    logging::error(kTarget, "Failed to pre-create meeting prompt panel: {}", panel.error());
    return;
  }
  (void)(*panel)->set_event_handler(mouse_event_handler(app, kMeetingPrompt, "mp-mouse"));
  (void)(*panel)->hide();
  logging::info(kTarget, "meeting prompt panel pre-created (hidden)");
}

void create_startup_panels(shell::App& app) {
  app.manage(std::make_shared<OverlayApp>(OverlayApp{&app}));
  if (auto origin = overlay_window_origin(app, kModeOffSize.width, kModeOffSize.height)) {
    auto panel = make_overlay_panel(app, panel_spec(kRecordingOverlay, *origin, kModeOffSize));
    if (panel) {
      (void)(*panel)->set_event_handler(mouse_event_handler(app, kRecordingOverlay, "reading-panel-mouse"));
      (void)(*panel)->hide();
    } else {
      logging::error(kTarget, "Failed to create recording overlay panel: {}", panel.error());
    }
  }

  Point card{0, 0};
  if (auto monitor = monitor_at_cursor(app)) card = correction_card_origin(monitor->monitor);
  if (auto panel = make_overlay_panel(app, panel_spec(kCorrectionCard, card, kCorrectionCardSize))) {
    (void)(*panel)->hide();
    logging::info(kTarget, "correction card panel pre-created (hidden)");
  } else {
    logging::error(kTarget, "Failed to pre-create correction card panel: {}", panel.error());
  }

  precreate_meeting_prompt_panel(app);

  Rect notch{0, 0, kNotchVirtualGap + kNotchLeftWing + kNotchRightWing, kNotchMinHeight};
  if (auto geometry = screen_notch_geometry(app)) notch = geometry->frame;
  if (auto panel = make_overlay_panel(app, panel_spec(kMeetingNotch, {notch.x, notch.y}, {notch.width, notch.height}))) {
    (void)(*panel)->hide();
  } else {
    logging::error(kTarget, "Failed to create meeting notch panel: {}", panel.error());
  }
}

}  // namespace orvalo::overlay
