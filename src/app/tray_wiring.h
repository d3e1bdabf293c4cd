// The tray menu's actions in the running application: TrayActions filled with the main window,
// the dictation language, the meeting recorder, the models, the history, the clipboard and the
// cancel of the current operation, and the indicator's click handler over them.
//
//   icon->on_activate([&app](const std::string& id) { app::on_tray_menu_event(app, id); });
#pragma once

#include <string>

#include "tray/tray.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::app {

tray::TrayActions app_tray_actions(shell::App& app);
// tray::on_menu_event over app_tray_actions(app).
void on_tray_menu_event(shell::App& app, const std::string& id);

}  // namespace orvalo::app
