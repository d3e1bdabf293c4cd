#include "commands/shortcut_settings_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "core/json/usize.h"
#include "shortcut/polish_settings_commands.h"
#include "shortcut/settings_commands.h"

namespace orvalo::commands {

void register_shortcut_settings_commands(CommandBodies& bodies) {
  namespace sc = shortcut;
  using Answer = sc::SettingsAnswer;
  // Recording and sound.
  bodies.bind<CommandId::change_ptt_setting>(&sc::change_push_to_talk);
  bodies.bind<CommandId::change_audio_feedback_setting>(&sc::change_audio_feedback);
  bodies.bind<CommandId::change_audio_feedback_volume_setting>(&sc::change_audio_feedback_volume);
  bodies.bind<CommandId::change_sound_theme_setting>(&sc::change_sound_theme);
  bodies.bind<CommandId::change_mute_while_recording_setting>(&sc::change_mute_while_recording);
  bodies.bind<CommandId::change_duck_other_audio_setting>(&sc::change_duck_other_audio);
  bodies.bind<CommandId::change_duck_level_percent_setting>(&sc::change_duck_level_percent);

  // Text output.
  bodies.bind<CommandId::change_learn_words_from_edits_setting>(
      [](CommandContext& ctx, bool enabled) { return sc::change_learn_words_from_edits(ctx.state, enabled); });
  bodies.bind<CommandId::change_append_trailing_space_setting>(&sc::change_append_trailing_space);
  bodies.bind<CommandId::change_auto_submit_setting>(&sc::change_auto_submit);
  bodies.bind<CommandId::change_auto_submit_key_setting>(&sc::change_auto_submit_key);
  bodies.bind<CommandId::change_clipboard_handling_setting>(&sc::change_clipboard_handling);
  bodies.bind<CommandId::change_external_script_path_setting>(&sc::change_external_script_path);
  bodies.bind<CommandId::change_typing_tool_setting>(&sc::change_typing_tool);
  bodies.bind<CommandId::change_paste_method_setting>(&sc::change_paste_method);
  bodies.bind<CommandId::change_word_correction_threshold_setting>(&sc::change_word_correction_threshold);

  // Start-up, language and appearance.
  bodies.bind<CommandId::change_debug_mode_setting>(
      [](CommandContext& ctx, bool enabled) { return sc::change_debug_mode(ctx.emitter, enabled); });
  bodies.bind<CommandId::change_overlay_style_setting>(&sc::change_overlay_style);
  bodies.bind<CommandId::change_overlay_position_setting>(
      [](CommandContext& ctx, std::string position) { return sc::change_overlay_position(ctx.state, position); });
  // The slot is described as `usize` in the command table.
  bodies.bind<CommandId::change_language_shortcut_slot>([](core::json::Usize slot, std::string language) -> Answer {
    return sc::change_language_shortcut_slot(slot.value, language);
  });
  bodies.bind<CommandId::change_selected_language_setting>([](CommandContext& ctx, std::string language) -> Answer {
    return sc::change_selected_language(ctx.state, ctx.emitter, language);
  });
  bodies.bind<CommandId::change_translate_to_english_setting>(&sc::change_translate_to_english);
  bodies.bind<CommandId::change_autostart_setting>(
      [](CommandContext& ctx, bool enabled) { return sc::change_autostart(ctx.state, ctx.emitter, enabled); });
  bodies.bind<CommandId::change_start_hidden_setting>(
      [](CommandContext& ctx, bool enabled) { return sc::change_start_hidden(ctx.emitter, enabled); });

  // Polish providers.
  bodies.bind<CommandId::change_post_process_enabled_setting>(&sc::change_post_process_enabled);
  bodies.bind<CommandId::change_ai_polish_enabled_setting>(&sc::change_ai_polish_enabled);
  bodies.bind<CommandId::change_on_device_polish_enabled_setting>(&sc::change_on_device_polish_enabled);
  bodies.bind<CommandId::change_cloud_polish_context_enabled_setting>(&sc::change_cloud_polish_context_enabled);
  bodies.bind<CommandId::set_post_process_provider>(&sc::set_post_process_provider);
  bodies.bind<CommandId::change_post_process_model_setting>(&sc::change_post_process_model);
  bodies.bind<CommandId::change_post_process_api_key_setting>(&sc::change_post_process_api_key);
  bodies.bind<CommandId::change_post_process_base_url_setting>(&sc::change_post_process_base_url);

  // Polish prompts and custom words.
  bodies.bind<CommandId::add_post_process_prompt>(&sc::add_post_process_prompt);
  bodies.bind<CommandId::update_post_process_prompt>(&sc::update_post_process_prompt);
  bodies.bind<CommandId::delete_post_process_prompt>(&sc::delete_post_process_prompt);
  bodies.bind<CommandId::set_post_process_selected_prompt>(&sc::set_post_process_selected_prompt);
  bodies.bind<CommandId::update_custom_words>(&sc::update_custom_words);
}

}  // namespace orvalo::commands
