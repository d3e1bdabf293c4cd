/*
 * Connects settings command ids to the functions of the shortcut module that carry them out. Most
 * ids are bound straight to such a function; elsewhere a small lambda adapts the arguments,
 * passing just the state map or the emitter, or building something from the command context first.
 * Two things are built that way: the keyboard backends for the master switches and a spawner for
 * the local model server's warm-ups. Without an application a shortcut change is refused, while a
 * master switch still goes ahead with backends that answer with an error.
 */
#include "commands/shortcut_settings_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "commands/shortcut_commands.h"
#include "core/json/usize.h"
#include "local_server/local_server.h"
#include "shortcut/agent_settings_commands.h"
#include "shortcut/binding_commands.h"
#include "shortcut/local_model_server_settings.h"
#include "shortcut/polish_settings_commands.h"
#include "shortcut/settings_commands.h"

namespace orvalo::commands {
namespace {

// Shared by the refused binding changes and by the error-returning backends below, so a missing
// application reads the same to the user in both cases.
constexpr const char* kNoApplication = "the application is not available";

// Without backends the shortcut module is not called at all, so nothing is changed on that path.
// With them its answer, success or error, is returned as it is.
shortcut::BindingAnswer change_binding(CommandContext& ctx, std::string id, std::string binding) {
  auto backends = switch_backends(ctx);
  if (!backends) return std::unexpected(std::string(kNoApplication));
  return shortcut::change_binding(id, binding, *backends, ctx.state, ctx.emitter);
}

// Has the same precondition as change_binding. The id is passed on unchecked, so an unknown one is
// for shortcut::reset_binding to answer.
shortcut::BindingAnswer reset_binding(CommandContext& ctx, std::string id) {
  auto backends = switch_backends(ctx);
  if (!backends) return std::unexpected(std::string(kNoApplication));
  return shortcut::reset_binding(id, *backends, ctx.state, ctx.emitter);
}

// A master switch without the keyboard backends (no application) is stored all the same.
shortcut::SwitchBackends backends_or_none(CommandContext& ctx) {
  // Backends that exist are used as they are; what follows runs just when the context has none.
  if (auto backends = switch_backends(ctx)) return *backends;
  using Result = std::expected<void, std::string>;
  // One lambda fills the four slots, since they share a signature: it ignores the binding and
  // returns the error. A switch that tries to register a shortcut without an application thus gets
  // an error value back that it can handle, and the decision to go on stays with the switch.
  auto none = [](const settings::ShortcutBinding&) -> Result { return std::unexpected(std::string(kNoApplication)); };
  shortcut::SwitchBackends b;
  b.register_nimbo_keys = none;
  b.unregister_nimbo_keys = none;
  b.register_plugin = none;
  b.unregister_plugin = none;
  return b;
}

// The warm-ups run on the application's runtime; they outlive the command that started them.
local_server::Spawn warm_up_spawn(CommandContext& ctx) {
  // Three sources are tried in order: the runtime in the state map, the one in the context, then a
  // null runtime. With the first two both present, the context's runtime is not used here.
  if (auto runtime = ctx.state.try_get<runtime::Runtime>()) return local_server::runtime_spawn(std::move(runtime));
  // The closure takes its own copy of the runtime pointer. A reference to ctx would dangle once
  // the command has returned, and the spawner may be called after that.
  if (ctx.runtime)
    return [runtime = ctx.runtime](std::function<void()> task) { runtime->spawn_blocking(std::move(task)); };
  // Reached when neither place has a runtime; runtime_spawn then decides what becomes of a
  // warm-up.
  return local_server::runtime_spawn(nullptr);
}

}  // namespace

// A body may begin with a CommandContext& or leave it out, as the language slot command does; the
// other parameters are the command's own arguments, so changing their types here changes what the
// command accepts. The lambdas capture nothing and get their context anew on each call, so the
// bindings hold no state.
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
    // Unwraps the plain number. The slot is not range-checked here: slot 99 goes on as 99.
    return sc::change_language_shortcut_slot(slot.value, language);
  });
  bodies.bind<CommandId::change_selected_language_setting>([](CommandContext& ctx, std::string language) -> Answer {
    return sc::change_selected_language(ctx.state, ctx.emitter, language);
  });
  bodies.bind<CommandId::change_translate_to_english_setting>(&sc::change_translate_to_english);
  // The lambdas pass on just the parts of the context that a function takes: autostart needs the
  // state map and the emitter, start hidden and debug mode the emitter alone.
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

  // Shortcut bindings.
  bodies.bind<CommandId::change_binding>(&change_binding);
  // The unqualified names in this pair are the wrappers at the top of the file, not the functions
  // of the same name in the shortcut module. Those also need the backends, which are not among the
  // command's arguments.
  bodies.bind<CommandId::reset_binding>(&reset_binding);

  // Quick Ask and the agent switches.
  bodies.bind<CommandId::change_quick_ask_target_setting>(&sc::change_quick_ask_target);
  bodies.bind<CommandId::change_quick_ask_command_setting>(
      [](std::string command) { return sc::change_quick_ask_command(command); });
  bodies.bind<CommandId::change_quick_ask_open_agent_window_setting>(&sc::change_quick_ask_open_agent_window);
  bodies.bind<CommandId::change_agent_remember_approvals_setting>(&sc::change_agent_remember_approvals);
  bodies.bind<CommandId::change_quick_ask_calendar_direct_setting>(&sc::change_quick_ask_calendar_direct);
  bodies.bind<CommandId::change_agent_enabled_setting>(
      [](CommandContext& ctx, bool enabled) { return sc::change_agent_enabled(enabled, backends_or_none(ctx)); });
  bodies.bind<CommandId::change_experimental_enabled_setting>([](CommandContext& ctx, bool enabled) {
    // The backends are looked up on each call and not at registration, so the switch works with
    // what the application offers at that moment.
    return sc::change_experimental_enabled(enabled, backends_or_none(ctx));
  });

  // The local model server.
  bodies.bind<CommandId::change_local_model_server_enabled_setting>([](CommandContext& ctx, bool enabled) {
    // The enabled switch and the model choice get a spawner, so a warm-up they start can go on
    // after the command has answered. The URL change is given the URL alone.
    return sc::change_local_model_server_enabled(enabled, warm_up_spawn(ctx));
  });
  bodies.bind<CommandId::change_local_model_server_url_setting>(
      [](std::string url) { return sc::change_local_model_server_url(url); });
  bodies.bind<CommandId::change_local_model_server_model_setting>([](CommandContext& ctx, std::string model) {
    return sc::change_local_model_server_model(model, warm_up_spawn(ctx));
  });
}

}  // namespace orvalo::commands
