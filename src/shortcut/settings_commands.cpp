/*
 * Carries out the general settings commands: each turns its argument into the type of one
 * AppSettings field, stores it and, for some settings, then acts on the running application.
 * Enumerated settings arrive as text and pass through a converter first, while language texts are
 * checked and may be refused before anything is written. Follow-up steps such as resuming players,
 * moving the overlay or telling the windows come after the save, so they act on a value that is
 * already stored. Steps that need the application look it up in the state map and are skipped when
 * it is not there, except that the spoken language then takes another route.
 */
#include "shortcut/settings_commands.h"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/expected.h"
#include "correction_watcher/correction_watcher.h"
#include "media_control/media_control.h"
#include "overlay/overlay.h"
#include "settings/change_event.h"
#include "settings/command_values.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "shell/emitter.h"
#include "shell/state.h"
#include "shortcut/dictation_language.h"

namespace orvalo::shortcut {
namespace {

using settings::AppSettings;
using settings::store_settings;

// Stores `value` under `key`: success, or the failed save's text (nothing kept).
template <typename T>
SettingsAnswer store(T AppSettings::*key, T value) {
  // `T` is deduced from the field and from the value, so both must have exactly the same type; a
  // mismatch does not compile instead of being converted silently.
  return store_settings([&](AppSettings& s) { s.*key = std::move(value); });
}

// A null emitter means there is nobody to tell, and the stored change stands without an event.
void announce(shell::Emitter* emitter, std::string_view key, bool value) {
  if (emitter) emitter->emit(settings::kSettingsChangedEvent, settings::settings_changed_payload(key, value));
}

// Null both when the state holds no handle and when the handle has no application, so callers need
// one check.
shell::App* app_of(shell::StateMap& state) {
  auto handle = state.try_get<shell::AppHandle>();
  return handle ? handle->app : nullptr;
}

}  // namespace

// Tests the form, not whether the language exists: one to eight ASCII letters or hyphens.
// "zh-Hans" (7 characters) passes, "en_US" fails on the underscore, and so does an empty text.
bool is_language_text(std::string_view text) {
  if (text.empty() || text.size() > 8) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

SettingsAnswer change_push_to_talk(bool enabled) { return store(&AppSettings::push_to_talk, enabled); }
SettingsAnswer change_audio_feedback(bool enabled) { return store(&AppSettings::audio_feedback, enabled); }
SettingsAnswer change_audio_feedback_volume(float volume) { return store(&AppSettings::audio_feedback_volume, volume); }
SettingsAnswer change_sound_theme(const std::string& theme) {
  // The converter gives back a plain theme value, not an error, so this command has no refusal of
  // its own for an unknown text.
  return store(&AppSettings::sound_theme, settings::sound_theme_from_command(theme));
}
SettingsAnswer change_mute_while_recording(bool enabled) { return store(&AppSettings::mute_while_recording, enabled); }

SettingsAnswer change_duck_other_audio(bool enabled) {
  ORVALO_TRY_VOID(store(&AppSettings::duck_other_audio, enabled));
  // Nothing may stay paused for a ducking that is off now: the players resume at once.
  if (!enabled) media_control::release_all_media_pauses();
  return {};
}

SettingsAnswer change_duck_level_percent(std::uint8_t percent) {
  // A value out of range is moved to the nearest limit and answered as success: 0 becomes 5, 35
  // stays and 200 becomes 100.
  return store(&AppSettings::duck_level_percent, std::clamp<std::uint8_t>(percent, 5, 100));
}

SettingsAnswer change_learn_words_from_edits(shell::StateMap& state, bool enabled) {
  ORVALO_TRY_VOID(store(&AppSettings::learn_words_from_edits, enabled));
  // Switching on has no further step here; just switching off has a running watch to end.
  if (enabled) return {};
  // The watch lives on the main thread; the answer does not wait for it to end, and a loop that
  // takes no more work (the application is closing) ends it anyway.
  if (auto* app = app_of(state)) {
    // On the main thread the watch is stopped before the answer goes out; from another thread the
    // stop is queued there.
    if (app->is_main_thread()) correction_watcher::stop_watching();
    else (void)app->post_to_main([] { correction_watcher::stop_watching(); });
  }
  return {};
}

SettingsAnswer change_append_trailing_space(bool enabled) { return store(&AppSettings::append_trailing_space, enabled); }
SettingsAnswer change_auto_submit(bool enabled) { return store(&AppSettings::auto_submit, enabled); }
SettingsAnswer change_auto_submit_key(const std::string& key) {
  return store(&AppSettings::auto_submit_key, settings::auto_submit_key_from_command(key));
}
SettingsAnswer change_clipboard_handling(const std::string& handling) {
  return store(&AppSettings::clipboard_handling, settings::clipboard_handling_from_command(handling));
}
SettingsAnswer change_external_script_path(std::optional<std::string> path) {
  // An empty optional is stored as such and so clears the path.
  return store(&AppSettings::external_script_path, std::move(path));
}
SettingsAnswer change_typing_tool(const std::string& tool) {
  return store(&AppSettings::typing_tool, settings::typing_tool_from_command(tool));
}
SettingsAnswer change_paste_method(const std::string& method) {
  return store(&AppSettings::paste_method, settings::paste_method_from_command(method));
}
SettingsAnswer change_word_correction_threshold(double threshold) {
  return store(&AppSettings::word_correction_threshold, threshold);
}

SettingsAnswer change_debug_mode(shell::Emitter* emitter, bool enabled) {
  ORVALO_TRY_VOID(store(&AppSettings::debug_mode, enabled));
  // Sent after the save, so a window that reads the settings on this event finds the new value.
  announce(emitter, "debug_mode", enabled);
  return {};
}

SettingsAnswer change_overlay_style(const std::string& style) {
  return store(&AppSettings::overlay_style, settings::overlay_style_from_command(style));
}

SettingsAnswer change_overlay_position(shell::StateMap& state, const std::string& position) {
  ORVALO_TRY_VOID(store(&AppSettings::overlay_position, settings::overlay_position_from_command(position)));
  // The call passes no position, so the new one has to be in the store before it.
  if (auto* app = app_of(state)) overlay::position_overlay(*app);
  return {};
}

SettingsAnswer change_language_shortcut_slot(std::size_t slot, const std::string& language) {
  // Slots count from 1 while the storage counts from 0: slot 3 writes index 2. Slot 0 must be
  // stopped here, because the subtraction below would wrap round to a huge index. An empty
  // language is refused as well, so this command cannot blank a slot.
  if (slot < 1 || slot > 3 || !is_language_text(language))
    return std::unexpected(std::string("Invalid language shortcut slot or language"));
  return store_settings([&](AppSettings& s) { s.language_shortcuts[slot - 1] = language; });
}

SettingsAnswer change_selected_language(shell::StateMap& state, shell::Emitter* emitter, const std::string& language) {
  // Checked once, ahead of both routes below.
  if (!is_language_text(language)) return std::unexpected(std::string("Invalid spoken language"));
  // With the application present the `emitter` argument is not used. The other route wraps it in a
  // shared_ptr that has no owner, so dropping the last copy does not delete the emitter.
  if (auto* app = app_of(state)) return set_dictation_language(*app, language);
  // Without the application the caller's emitter is borrowed; the caller keeps it alive.
  return set_dictation_language(state, std::shared_ptr<shell::Emitter>(std::shared_ptr<shell::Emitter>{}, emitter),
                                language);
}

SettingsAnswer change_translate_to_english(bool enabled) { return store(&AppSettings::translate_to_english, enabled); }

SettingsAnswer change_autostart(shell::StateMap& state, shell::Emitter* emitter, bool enabled) {
  ORVALO_TRY_VOID(store(&AppSettings::autostart_enabled, enabled));
  // Start-up applies the stored value again, so a failure here is mended at the next start.
  if (auto service = state.try_get<StartAtLogin>(); service && service->apply) service->apply(enabled);
  // The outcome of `apply` is not looked at, so the event reports the stored wish and not what the
  // system has accepted.
  announce(emitter, "autostart_enabled", enabled);
  return {};
}

// Stores and announces the value; nothing here shows or hides a window that is already open.
SettingsAnswer change_start_hidden(shell::Emitter* emitter, bool enabled) {
  ORVALO_TRY_VOID(store(&AppSettings::start_hidden, enabled));
  announce(emitter, "start_hidden", enabled);
  return {};
}

}  // namespace orvalo::shortcut
