// The bodies of the one-setting commands for recording and sound, text output, start-up, language
// and appearance. The dispatcher decodes the arguments (commands/shortcut_settings_commands.cpp
// binds these); each body first runs its own checks (a language text, a slot), refusing without
// loading anything, then changes its key in one update of the store (settings::store_settings:
// the load, change and save under the store's lock), then runs its side effects and sends
// "settings-changed" where it says so. A failed save is logged and answered as the error
// "Failed to persist settings: {}"; nothing was kept, so no side effect runs and no event is sent.
//
//   shortcut::change_duck_level_percent(200);                        // stores 100
//   shortcut::change_start_hidden(state, emitter, true);             // stores, then the event
//
// `state` is the application's state map: the application handle (shell::AppHandle) in it reaches
// the main thread and the overlay window, and StartAtLogin the login entry; without them those
// side effects are skipped. `emitter` may be null (no events). Safe from any thread; nothing waits
// for work handed to the main thread or to a background thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::shell {
class Emitter;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::shortcut {

using SettingsAnswer = std::expected<void, std::string>;

// The start-at-login service as start-up registers it in the state map: makes the application
// start at login (true) or not (false). Its result is the service's business; callers ignore it.
struct StartAtLogin {
  std::function<void(bool enabled)> apply;
};

// A language text: 1 to 8 characters, each an ASCII letter or "-" ("auto" is one).
bool is_language_text(std::string_view text);

// Recording and sound.
SettingsAnswer change_push_to_talk(bool enabled);
SettingsAnswer change_audio_feedback(bool enabled);
SettingsAnswer change_audio_feedback_volume(float volume);  // stored without bounds
SettingsAnswer change_sound_theme(const std::string& theme);  // unknown text: transcribe + warning
SettingsAnswer change_mute_while_recording(bool enabled);
// Off: every outstanding media pause is dropped and the paused players resume on their own thread.
SettingsAnswer change_duck_other_audio(bool enabled);
SettingsAnswer change_duck_level_percent(std::uint8_t percent);  // stored clamped to 5..100

// Text output.
// Off: the correction watch of the last paste ends on the main thread (posted, not awaited).
SettingsAnswer change_learn_words_from_edits(shell::StateMap& state, bool enabled);
SettingsAnswer change_append_trailing_space(bool enabled);
SettingsAnswer change_auto_submit(bool enabled);
SettingsAnswer change_auto_submit_key(const std::string& key);        // unknown: enter + warning
SettingsAnswer change_clipboard_handling(const std::string& handling);  // unknown: dont_modify + warning
SettingsAnswer change_external_script_path(std::optional<std::string> path);  // none clears it
SettingsAnswer change_typing_tool(const std::string& tool);           // unknown: auto + warning
SettingsAnswer change_paste_method(const std::string& method);        // unknown: ctrl_v + warning
SettingsAnswer change_word_correction_threshold(double threshold);    // stored without bounds

// Start-up, language and appearance.
SettingsAnswer change_debug_mode(shell::Emitter* emitter, bool enabled);  // then "settings-changed"
SettingsAnswer change_overlay_style(const std::string& style);  // unknown: full, no warning
// Unknown text: bottom + warning; then the overlay takes its size and place for the position.
SettingsAnswer change_overlay_position(shell::StateMap& state, const std::string& position);
// "Invalid language shortcut slot or language" unless the slot is 1 to 3 and `language` a
// language text.
SettingsAnswer change_language_shortcut_slot(std::size_t slot, const std::string& language);
// "Invalid spoken language" unless a language text; then set_dictation_language (which writes
// only a new language and always tells the main window).
SettingsAnswer change_selected_language(shell::StateMap& state, shell::Emitter* emitter, const std::string& language);
SettingsAnswer change_translate_to_english(bool enabled);
// Stores, applies StartAtLogin (result ignored), then "settings-changed".
SettingsAnswer change_autostart(shell::StateMap& state, shell::Emitter* emitter, bool enabled);
SettingsAnswer change_start_hidden(shell::Emitter* emitter, bool enabled);  // then "settings-changed"

}  // namespace orvalo::shortcut
