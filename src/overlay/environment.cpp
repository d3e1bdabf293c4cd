#include "overlay/environment.h"

#include <thread>

#include "logging/log.h"
#include "managers/audio/manager.h"
#include "platform/pointer_buttons.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "status/runtime_state.h"

namespace orvalo::overlay {

Environment default_environment() {
  static core::RealSleeper sleeper;
  Environment env;
  env.settings = [] { return settings::get_settings(); };
  env.write_settings = [](settings::AppSettings s) { settings::write_settings(std::move(s)); };
  env.set_phase = [](std::string_view phase) { status::set_phase(phase); };
  env.start_thread = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
  env.sleeper = &sleeper;
  env.left_button_down = [] { return platform::left_button_down(); };
  // No desktop here reports a camera housing.
  env.screens = [] { return std::vector<ScreenInfo>{}; };
  env.is_recording = [](shell::App& app) {
    auto manager = app.state().try_get<managers::audio::AudioRecordingManager>();
    return manager && manager->is_recording();
  };
  env.unregister_cancel_shortcut = [](shell::App&) {
    logging::debug("orvalo_app_lib::overlay", "overlay: no keyboard backend holds a cancel shortcut yet");
  };
  return env;
}

Environment& environment() {
  static Environment env = default_environment();
  return env;
}

}  // namespace orvalo::overlay
