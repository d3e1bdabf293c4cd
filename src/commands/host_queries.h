// Command bodies that answer questions about the computer and the application's own activity:
// whether the computer has an internal battery, which applications are installed, and whether the
// application is idle enough for an automatic update to be installed now. None changes anything.
//
//   is_laptop:   some /sys/class/power_supply entry of type "Battery" whose scope is not "Device"
//                (a mouse's or headset's battery is scope "Device");
//   list_applications: the name each installed application's windows report (the desktop entry's
//                StartupWMClass, else the base name of its Exec program), sorted by bytes, once
//                each, so a style mapping picked from the list matches the frontmost application;
//   automatic_update_ready: seven tests, tried in order; the first that fails answers false.
//
// The activity flags and the main window's focus reach the readiness test through two records in
// the state map (ActivityFlags, MainWindowFocus); a flag no module has registered reads as clear.
// All bodies run on the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "managers/model/model_info.h"
#include "settings/app_settings.h"
#include "status/runtime_state.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// Process-wide activity the readiness test must not interrupt; each module registers its reader.
struct ActivityFlags {
  std::function<bool()> tts_playing;
  std::function<bool()> onboarding_active;
  std::function<bool()> read_aloud_active;
  std::function<bool()> local_download_active;  // the on-device pack download
};
// The readers of this process's flags: speech playing, the onboarding flow, Read Aloud's panel
// (the overlay's flags) and the on-device pack download. Registered once at start-up.
ActivityFlags process_activity_flags();

// Whether the main window has the keyboard focus: nullopt when there is no main window, an error
// when asking failed.
struct MainWindowFocus {
  std::function<std::optional<std::expected<bool, std::string>>()> focused;
};
// Registers the MainWindowFocus of `app`'s window "main" (start-up, once).
void register_main_window_focus(shell::App& app);

std::expected<bool, std::string> is_laptop(const std::filesystem::path& power_supply = "/sys/class/power_supply");
std::vector<std::string> list_applications(const std::vector<std::filesystem::path>& data_dirs);

// The readiness test's inputs, each read only when its test is reached.
struct UpdateReadinessProbes {
  std::function<settings::AppSettings()> settings;
  std::function<std::optional<status::RuntimeState>()> runtime_state;
  ActivityFlags flags;
  std::function<std::optional<std::expected<bool, std::string>>()> main_window_focused;
  std::function<std::optional<bool>()> meeting_recording;  // nullopt: no meeting manager
  std::function<std::expected<std::vector<std::string>, std::string>()> meeting_statuses;
  std::function<std::optional<std::vector<managers::model::ModelInfo>>()> models;  // nullopt: no model manager
};
bool automatic_update_ready(const UpdateReadinessProbes& probes);
// The probes of the running application (state map, settings, runtime state, history.db).
UpdateReadinessProbes update_readiness_probes(CommandContext& ctx);
// The status of every meeting row of the history database at `db_path`.
std::expected<std::vector<std::string>, std::string> meeting_statuses(const std::filesystem::path& db_path);

void register_host_query_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
