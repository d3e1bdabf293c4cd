// Every command body this build has. A subsystem that implements commands adds its register
// function here (one line each); a row left unbound answers "Command {} is not implemented yet".
#include "commands/accounts_commands.h"
#include "commands/agent_records_commands.h"
#include "commands/app_commands.h"
#include "commands/audio.h"
#include "commands/cloud_commands.h"
#include "commands/correction_card_commands.h"
#include "commands/dispatch/dispatcher.h"
#include "commands/e2e/e2e_commands.h"
#include "commands/file_save/file_save_commands.h"
#include "commands/fixed_answers.h"
#include "commands/gemma_commands.h"
#include "commands/kokoro_commands.h"
#include "commands/voice_catalog_commands.h"
#include "commands/voice_lab_preview_commands.h"
#include "commands/google_calendar_commands.h"
#include "commands/slack_commands.h"
#include "commands/history/history_commands.h"
#include "commands/host_queries.h"
#include "commands/link_text_commands.h"
#include "commands/list_commands.h"
#include "commands/mcp_client_commands.h"
#include "commands/mcp_commands.h"
#include "commands/local_model_server/local_model_server.h"
#include "commands/meetings/ask_commands.h"
#include "commands/meetings/attachment_commands.h"
#include "commands/meetings/bin_commands.h"
#include "commands/meetings/import_commands.h"
#include "commands/meetings/library_commands.h"
#include "commands/meetings/prompt_commands.h"
#include "commands/meetings/recording_commands.h"
#include "commands/meetings/regenerate_commands.h"
#include "commands/meetings/restore_commands.h"
#include "commands/mode_commands.h"
#include "commands/models.h"
#include "commands/narration_file_commands.h"
#include "commands/overlay_commands.h"
#include "commands/speech_commands.h"
#include "commands/permissions.h"
#include "commands/preference_commands.h"
#include "commands/quick_ask_commands.h"
#include "commands/read_aloud_audio_commands.h"
#include "commands/read_aloud_commands.h"
#include "commands/reading_panel_commands.h"
#include "commands/recovery/recovery_commands.h"
#include "commands/settings_commands.h"
#include "commands/shortcut_commands.h"
#include "commands/shortcut_settings_commands.h"
#include "commands/support/support_commands.h"
#include "commands/sync/sync_commands.h"
#include "commands/text_output_commands.h"
#include "commands/transcription/dictation_commands.h"
#include "commands/transform_commands.h"
#include "commands/transform_settings_commands.h"
#include "commands/vocab_commands.h"
#include "commands/voice_lab_commands.h"
#include "commands/widget_commands.h"
#include "commands/zoom_commands.h"
#include "llm_client/model_list.h"

namespace orvalo::commands {

namespace {

// Fills one CommandBodies by passing it by reference through each register function in turn.
// Leaving a call out still compiles, but the commands it would bind stay without a body: they
// answer with the not-implemented text, and the catalogue describes them from the table's notation
// instead of a C++ signature. When adding a subsystem, include its header above and add its call
// here.
CommandBodies make_default_bodies() {
  CommandBodies bodies;
  register_fixed_answer_commands(bodies);
  // Binding stores function addresses and runs no command. The cloud bodies look up their account
  // and Zoom hooks in the state map when called, so those entries need not exist while this list
  // is being built.
  register_cloud_commands(bodies);
  register_app_commands(bodies);
  register_mcp_commands(bodies);
  register_mcp_client_commands(bodies);
  // These bodies take the recording manager as a State parameter, found under the name that
  // commands/audio.h gives it through state_name.
  register_audio_commands(bodies);
  register_model_commands(bodies);
  register_account_commands(bodies);
  register_settings_commands(bodies);
  register_host_query_commands(bodies);
  register_permission_commands(bodies);
  register_history_commands(bodies);
  register_sync_commands(bodies);
  register_e2e_commands(bodies);
  register_meeting_import_commands(bodies);
  register_meeting_recording_commands(bodies);
  register_meeting_regenerate_commands(bodies);
  register_meeting_bin_commands(bodies);
  register_meeting_restore_commands(bodies);
  register_meeting_prompt_commands(bodies);
  register_meeting_library_commands(bodies);
  register_meeting_attachment_commands(bodies);
  register_meeting_ask_commands(bodies);
  register_local_model_server_commands(bodies);
  register_gemma_commands(bodies);
  register_kokoro_commands(bodies);
  register_voice_catalog_commands(bodies);
  register_voice_lab_preview_commands(bodies);
  // Bound directly by its CommandId, because the body is a plain function of llm_client with no
  // register function of its own in this list. The id is a template argument, so a misspelt
  // command name fails to compile.
  bodies.bind<CommandId::fetch_post_process_models>(&llm_client::fetch_post_process_models);
  register_text_output_commands(bodies);
  register_recovery_commands(bodies);
  // Binds the confirm, dismiss and query commands of the card; they share the pending pair in the
  // state map, not anything held in this table.
  register_correction_card_commands(bodies);
  register_vocab_commands(bodies);
  register_dictation_commands(bodies);
  register_overlay_commands(bodies);
  register_zoom_commands(bodies);
  register_speech_commands(bodies);
  register_mode_commands(bodies);
  register_widget_commands(bodies);
  register_shortcut_commands(bodies);
  register_shortcut_settings_commands(bodies);
  register_link_text_commands(bodies);
  register_transform_commands(bodies);
  register_transform_settings_commands(bodies);
  register_preference_commands(bodies);
  register_list_commands(bodies);
  register_google_calendar_commands(bodies);
  // Needs the qualifier because this register function lives in the nested support namespace,
  // unlike its neighbours.
  support::register_support_commands(bodies);
  register_slack_commands(bodies);
  register_file_save_commands(bodies);
  register_quick_ask_commands(bodies);
  register_agent_records_commands(bodies);
  register_read_aloud_audio_commands(bodies);
  register_read_aloud_commands(bodies);
  register_reading_panel_commands(bodies);
  register_voice_lab_commands(bodies);
  register_narration_file_commands(bodies);
  return bodies;
}

}  // namespace

// Gives every caller the same table, and is the default argument of build_command_catalogue, so
// the catalogue and other callers see the same bindings. The reference stays valid until static
// destruction at process exit, and being const it offers no way to bind further commands later.
const CommandBodies& default_command_bodies() {
  // Built on the first call; C++ makes concurrent first callers wait until it is complete. A
  // register function must therefore not call default_command_bodies() itself, since re-entering
  // the initialisation of a local static is undefined behaviour.
  static const CommandBodies bodies = make_default_bodies();
  return bodies;
}

}  // namespace orvalo::commands
