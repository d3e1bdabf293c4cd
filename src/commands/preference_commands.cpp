/*
 * Stores single user preferences and carries out the side effects that some of them have. Each
 * change function writes the settings first and returns the error if that fails, so windows and
 * tray hear only about values that were stored. Preferences without side effects share store_into,
 * which builds a handler from a pointer to the settings member. The next-meeting preference is
 * handed to the tray module whole.
 */
#include "commands/preference_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "core/expected.h"
#include "commands/settings_update.h"
#include "logging/log.h"
#include "settings/change_event.h"
#include "settings/settings_store.h"
#include "tray/tray.h"

namespace orvalo::commands {
namespace {

using settings::AppSettings;

constexpr std::string_view kTarget = "orvalo_app_lib::commands::settings";

// Without an emitter the event is dropped quietly; the stored setting is not affected.
void announce(CommandContext& ctx, nlohmann::json payload) {
  if (ctx.emitter) ctx.emitter->emit(settings::kSettingsChangedEvent, payload);
}

// Choosing "v1" while the language is "de" sets both the voice in use and the entry for "de"; with
// "auto" only the voice in use changes. Both are written in one change, so they cannot be stored
// apart.
SettingsAnswer change_tts_voice(std::string voice) {
  ORVALO_TRY_VOID(store_settings([&](AppSettings& s) {
    // "auto" detects the language, so there is no language to remember the voice for.
    if (s.selected_language != "auto") s.tts_voices_by_language[s.selected_language] = voice;
    s.tts_voice = voice;
  }));
  return {};
}

SettingsAnswer change_sentence_rewrite_mode(bool enabled) {
  logging::info(kTarget, "sentence_rewrite: setting toggled \u2192 use_sentence_rewrite_mode={}", enabled);
  ORVALO_TRY_VOID(store_settings([&](AppSettings& s) { s.use_sentence_rewrite_mode = enabled; }));
  // The value is read again from the settings instead of logging the argument, so the line shows
  // what was really stored.
  logging::info(kTarget, "sentence_rewrite: setting persisted; readback use_sentence_rewrite_mode={}",
                settings::get_settings().use_sentence_rewrite_mode);
  return {};
}

// The setting has three states: true, false and no answer yet given. The last is kept as an empty
// optional and announced as JSON null, so it must not be folded into false.
SettingsAnswer change_analytics(CommandContext& ctx, std::optional<bool> enabled) {
  ORVALO_TRY_VOID(store_settings([&](AppSettings& s) { s.analytics_enabled = enabled; }));
  announce(ctx, settings::settings_changed_payload("analytics_enabled",
                                                   enabled ? nlohmann::json(*enabled) : nlohmann::json(nullptr)));
  return {};
}

// Turning this on with checks off stores both as true; turning it off again leaves checks at true.
SettingsAnswer change_automatic_updates(CommandContext& ctx, bool enabled) {
  ORVALO_TRY_VOID(store_settings([&](AppSettings& s) {
    s.automatic_updates_enabled = enabled;
    // Automatic updates need the checks; turning them off leaves the checks as they are.
    if (enabled) s.update_checks_enabled = true;
  }));
  // Two keys may have changed: the windows read the settings again.
  if (ctx.emitter) ctx.emitter->emit(settings::kSettingsChangedEvent, nullptr);
  return {};
}

// The write has to come before the tray rebuild, because the menu depends on the stored value.
SettingsAnswer change_update_checks(CommandContext& ctx, bool enabled) {
  ORVALO_TRY_VOID(store_settings([&](AppSettings& s) { s.update_checks_enabled = enabled; }));
  // The tray offers "Check for updates" only while checks are on: rebuild it in its present state.
  tray::update_tray_menu(ctx.state, tray::current_tray_state(), std::nullopt);
  announce(ctx, settings::settings_changed_payload("update_checks_enabled", enabled));
  return {};
}

// The icon is shown or hidden only after the write succeeded, so what is on screen does not run
// ahead of the settings.
SettingsAnswer change_show_tray_icon(CommandContext& ctx, bool enabled) {
  ORVALO_TRY_VOID(store_settings([&](AppSettings& s) { s.show_tray_icon = enabled; }));
  tray::set_tray_visibility(ctx.state, enabled);
  return {};
}

SettingsAnswer change_app_language(CommandContext& ctx, std::string language) {
  ORVALO_TRY_VOID(store_settings([&](AppSettings& s) { s.app_language = language; }));
  // The change above copies language instead of moving it, because the menu still needs the text
  // here.
  tray::update_tray_menu(ctx.state, tray::TrayState::Idle, language);
  return {};
}

// A body that stores its one argument under `key` and does nothing else.
template <typename T>
auto store_into(T AppSettings::*key) {
  return [key](T value) -> SettingsAnswer {
    // The argument is moved into the settings and must not be read afterwards, so a handler that
    // also announces its value cannot be built this way.
    ORVALO_TRY_VOID(store_settings([&](AppSettings& s) { s.*key = std::move(value); }));
    return {};
  };
}

}  // namespace

void register_preference_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::change_tts_provider_setting>(store_into(&AppSettings::tts_provider));
  bodies.bind<CommandId::change_tts_voice_setting>(&change_tts_voice);
  bodies.bind<CommandId::change_use_sentence_rewrite_mode_setting>(&change_sentence_rewrite_mode);

  bodies.bind<CommandId::change_smart_commands_enabled_setting>(store_into(&AppSettings::smart_commands_enabled));
  bodies.bind<CommandId::change_vibe_coding_file_tagging_setting>(store_into(&AppSettings::vibe_coding_file_tagging));
  bodies.bind<CommandId::change_vibe_coding_variable_recognition_setting>(
      store_into(&AppSettings::vibe_coding_variable_recognition));

  bodies.bind<CommandId::change_polish_level_setting>(store_into(&AppSettings::post_process_polish_level));
  bodies.bind<CommandId::change_text_style_setting>(store_into(&AppSettings::text_style));
  bodies.bind<CommandId::change_hey_orvalo_enabled_setting>(store_into(&AppSettings::hey_orvalo_enabled));
  // Nothing is stored here: the tray function gets the flag together with the state and the
  // emitter, and the command then answers success.
  bodies.bind<CommandId::change_tray_next_meeting_setting>(
      [](CommandContext& ctx, bool enabled) -> SettingsAnswer {
        tray::set_tray_next_meeting(ctx.state, ctx.emitter, enabled);
        return {};
      });
  bodies.bind<CommandId::change_show_tray_icon_setting>(&change_show_tray_icon);
  bodies.bind<CommandId::change_analytics_enabled_setting>(&change_analytics);
  bodies.bind<CommandId::change_automatic_updates_setting>(&change_automatic_updates);
  bodies.bind<CommandId::change_update_checks_setting>(&change_update_checks);
  bodies.bind<CommandId::change_app_language_setting>(&change_app_language);
}

}  // namespace orvalo::commands
