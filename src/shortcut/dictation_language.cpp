#include "shortcut/dictation_language.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/state.h"
#include "tray/tray.h"
#include "tray/voice_sync.h"

namespace orvalo::shortcut {

void set_dictation_language(shell::StateMap& state, std::shared_ptr<shell::Emitter> emitter, const std::string& code) {
  const auto tell = [&] {
    if (emitter) emitter->emit_to("main", "dictation-language-changed", code);
  };
  auto s = settings::get_settings();
  if (s.selected_language == code) {
    tell();
    return;
  }
  const std::string voice = s.tts_voice;
  s.selected_language = code;
  settings::write_settings(std::move(s));
  tray::update_tray_menu(state, tray::current_tray_state(), std::nullopt);
  auto sync = [emitter, code, voice] { (void)tray::sync_read_aloud_voice(emitter.get(), code, voice); };
  if (auto runtime = state.try_get<orvalo::runtime::Runtime>()) runtime->spawn_blocking(std::move(sync));
  else std::thread(std::move(sync)).detach();
  tell();
}

void set_dictation_language(shell::App& app, const std::string& code) {
  // The application's shared emitter stays safe to use after the application is gone.
  set_dictation_language(app.state(), app.shared_emitter(), code);
}

}  // namespace orvalo::shortcut
