/*
 * Saves a new dictation language, then brings the tray menu, the Read Aloud voice and the main
 * window in line with it. The save comes first because a failure returns before any of those
 * follow-ups. The App overload only supplies the state and the shared emitter.
 */
#include "shortcut/dictation_language.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/state.h"
#include "tray/tray.h"
#include "tray/voice_sync.h"

namespace orvalo::shortcut {

std::expected<void, std::string> set_dictation_language(shell::StateMap& state, std::shared_ptr<shell::Emitter> emitter,
                                                        const std::string& code) {
  const auto tell = [&] {
    if (emitter) emitter->emit_to("main", "dictation-language-changed", code);
  };
  if (settings::get_settings().selected_language == code) {  // a look first: nothing to write
    tell();
    return {};
  }
  std::string voice;
  // The voice is read inside the update, so it comes from the same record that receives the new
  // language.
  auto saved = settings::update_settings([&](settings::AppSettings& s) {
    voice = s.tts_voice;
    s.selected_language = code;
  });
  if (!saved) {
    std::string text = settings::persist_failure_text(saved.error());
    logging::error("orvalo_app_lib::settings", "{}", text);
    return std::unexpected(std::move(text));
  }
  tray::update_tray_menu(state, tray::current_tray_state(), std::nullopt);
  // Captures copies, not references: the task may still run after this function has returned and
  // its locals are gone.
  auto sync = [emitter, code, voice] { (void)tray::sync_read_aloud_voice(emitter.get(), code, voice); };
  if (auto runtime = state.try_get<orvalo::runtime::Runtime>()) runtime->spawn_blocking(std::move(sync));
  else std::thread(std::move(sync)).detach();
  tell();
  return {};
}

std::expected<void, std::string> set_dictation_language(shell::App& app, const std::string& code) {
  // The application's shared emitter stays safe to use after the application is gone.
  return set_dictation_language(app.state(), app.shared_emitter(), code);
}

}  // namespace orvalo::shortcut
