#include "managers/meeting/events.h"

#include <nlohmann/json.hpp>

#include "overlay/meeting_notch_update.h"
#include "settings/settings_store.h"
#include "status/runtime_state.h"
#include "tray/tray.h"

namespace orvalo::managers::meeting {

void emit_meeting_state(shell::App& app, std::string_view id, std::string_view status) {
  app.emit("meeting-state", nlohmann::json{{"id", id}, {"status", status}});
}

void publish_meeting_state(shell::App& app, std::string_view id, std::string_view status) {
  emit_meeting_state(app, id, status);
  // The tray stand-in keeps no menu state of its own yet: its rebuild serves every tray state.
  tray::update_tray_menu(app);
}

void publish_meeting_overlay_state(shell::App& app, bool active, bool paused, std::uint64_t recorded_ms) {
  // The MeetingOverlayState record's JSON form (get_meeting_overlay_state answers the same).
  const nlohmann::json state = {{"active", active}, {"paused", paused}, {"recorded_ms", recorded_ms}};
  app.emit("meeting-overlay", state);
  ::orvalo::status::set_meeting(active, paused, recorded_ms);
  if (active && settings::get_settings().overlay_position == settings::OverlayPosition::None) return;
  (void)overlay::post_meeting_notch_update(app, state, active);
}

}  // namespace orvalo::managers::meeting
