/*
 * Stores the transcription-mode choices and notice flags, then starts the follow-up work that a
 * kept change calls for. The default, read-aloud and dictation bodies stop when the save fails, so
 * neither the tray nor a preload acts on a choice that was not kept. After saving they read the
 * settings again and work out the mode in effect: the feature's own choice if it has one, else the
 * default. Preloads start only when that mode is Local, and a helper absent from the state map
 * just means its step is skipped.
 */
#include "commands/mode_commands.h"

#include <algorithm>

#include "commands/dispatch/dispatcher.h"
#include "commands/host_queries.h"
#include "core/expected.h"
#include "commands/settings_update.h"
#include "logging/log.h"
#include "managers/transcription/manager.h"
#include "settings/change_event.h"
#include "settings/settings_store.h"
#include "tray/tray.h"

namespace orvalo::commands {
namespace {

using settings::AppSettings;
using settings::TranscriptionMode;

// One update of the store: success or the failed save's text (logged). The bodies whose table row
// has no answer can only leave their side effects out when the change was not kept.
SettingsAnswer store(const std::function<void(AppSettings&)>& change) { return store_settings(change); }

// Counts as not onboarding when the flags are not registered or their callback is empty, so
// preloads are then allowed.
bool onboarding_active(CommandContext& ctx) {
  auto flags = ctx.state.try_get<ActivityFlags>();
  return flags && flags->onboarding_active && flags->onboarding_active();
}

// Sets the mode and brings back the cloud notice in the same update, so a notice dismissed under
// the earlier choice does not stay hidden under the new one.
void change_read_aloud_transcription_mode(CommandContext& ctx, std::optional<TranscriptionMode> mode) {
  if (!store([&](AppSettings& s) {
        s.read_aloud_transcription_mode = mode;
        s.read_aloud_cloud_notice_dismissed = false;
      }))
    return;
  if (onboarding_active(ctx)) return;
  const auto s = settings::get_settings();
  // An empty choice falls back to the default mode: none with a Local default preloads the voice,
  // while any other explicit choice does not, even if the default is Local.
  if (s.read_aloud_transcription_mode.value_or(s.transcription_mode) != TranscriptionMode::Local) return;
  if (auto preload = ctx.state.try_get<VoicePreload>(); preload && preload->preload_if_installed)
    preload->preload_if_installed();
}

void change_dictation_transcription_mode(CommandContext& ctx, std::optional<TranscriptionMode> mode) {
  if (!store([&](AppSettings& s) { s.dictation_transcription_mode = mode; })) return;
  // The menu is rebuilt for any kept choice, so this has to stay ahead of the Local test, which
  // returns early.
  tray::update_tray_menu(ctx.state, tray::current_tray_state(), std::nullopt);
  const auto s = settings::get_settings();
  if (s.dictation_transcription_mode.value_or(s.transcription_mode) != TranscriptionMode::Local) return;
  if (auto tm = ctx.state.try_get<managers::transcription::TranscriptionManager>()) tm->preload_selected_model();
}

// Changes the default, which affects read-aloud and dictation only where they have no choice of
// their own. Each is therefore tested separately below instead of looking at `mode`. With a Local
// default and a non-Local choice for read-aloud, the voice is not preloaded, but dictation without
// its own choice still preloads the speech model.
SettingsAnswer change_transcription_mode(CommandContext& ctx, TranscriptionMode mode) {
  ORVALO_TRY_VOID(store([&](AppSettings& s) { s.transcription_mode = mode; }));
  tray::update_tray_menu(ctx.state, tray::current_tray_state(), std::nullopt);
  // The warm-ups are started here and finish on their own threads.
  if (!onboarding_active(ctx)) {
    const auto s = settings::get_settings();
    if (s.read_aloud_transcription_mode.value_or(s.transcription_mode) == TranscriptionMode::Local) {
      if (auto preload = ctx.state.try_get<VoicePreload>(); preload && preload->preload_if_installed)
        preload->preload_if_installed();
    }
  }
  // Outside the onboarding test on purpose of scope: onboarding holds back the voice only, not the
  // speech model. A mode other than Local is still a success, as the setting is already stored.
  const auto s = settings::get_settings();
  if (s.dictation_transcription_mode.value_or(s.transcription_mode) != TranscriptionMode::Local) return {};
  if (auto tm = ctx.state.try_get<managers::transcription::TranscriptionManager>()) tm->preload_selected_model();
  return {};
}

// Sets or clears one meeting's override and, in the same update, drops those of meetings that no
// longer exist according to known_ids.
void set_meeting_mode(std::string id, std::optional<TranscriptionMode> mode, std::vector<std::string> known_ids) {
  (void)store([&](AppSettings& s) {
    // Pruning runs before the new entry is written, so `id` is kept even if the list lacks it.
    // Overrides for a and b, known ids b and c, and a mode for c leave b and c. An empty list
    // removes all the earlier overrides.
    std::erase_if(s.meeting_mode_overrides, [&](const auto& entry) {
      return std::find(known_ids.begin(), known_ids.end(), entry.first) == known_ids.end();
    });
    if (mode) s.meeting_mode_overrides[id] = *mode;
    else s.meeting_mode_overrides.erase(id);
  });
}

}  // namespace

void register_mode_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::change_read_aloud_transcription_mode_setting>(&change_read_aloud_transcription_mode);
  bodies.bind<CommandId::change_dictation_transcription_mode_setting>(&change_dictation_transcription_mode);
  bodies.bind<CommandId::set_meeting_mode>(&set_meeting_mode);
  bodies.bind<CommandId::change_transcription_mode_setting>(&change_transcription_mode);
  // Only stores the choice: unlike the default and dictation modes, it neither rebuilds the tray
  // menu nor starts a preload.
  bodies.bind<CommandId::change_meetings_transcription_mode_setting>(
      [](std::optional<TranscriptionMode> mode) -> SettingsAnswer {
        return store([&](AppSettings& s) { s.meetings_transcription_mode = mode; });
      });
  bodies.bind<CommandId::change_meetings_model_setting>([](std::optional<std::string> model) -> SettingsAnswer {
    // Only the empty text means "none chosen"; a text of spaces is kept as it is.
    if (model && model->empty()) model.reset();
    return store([&](AppSettings& s) { s.meetings_model = model; });
  });
  bodies.bind<CommandId::change_transcription_mode_onboarding_complete_setting>([](bool complete) -> SettingsAnswer {
    return store([&](AppSettings& s) { s.transcription_mode_onboarding_complete = complete; });
  });
  bodies.bind<CommandId::change_read_aloud_shortcut_notice_setting>(
      [](bool show) { (void)store([&](AppSettings& s) { s.read_aloud_shortcut_notice = show; }); });
  // One acknowledgement for the Read page's banner and the reading panel's pill: every window
  // hears it, so the place that was not clicked lets its notice go as well.
  bodies.bind<CommandId::change_read_aloud_cloud_notice_dismissed_setting>([](CommandContext& ctx, bool dismissed) {
    // Leaving here on a failed save keeps windows from hiding a notice that the stored settings
    // still show.
    if (!store([&](AppSettings& s) { s.read_aloud_cloud_notice_dismissed = dismissed; })) return;
    if (ctx.emitter)
      ctx.emitter->emit(settings::kSettingsChangedEvent,
                        settings::settings_changed_payload("read_aloud_cloud_notice_dismissed", dismissed));
  });
  bodies.bind<CommandId::change_meetings_override_retired_notice_setting>(
      [](bool show) { (void)store([&](AppSettings& s) { s.meetings_override_retired_notice = show; }); });
  bodies.bind<CommandId::change_meetings_banner_dismissed_setting>(
      [](bool dismissed) { (void)store([&](AppSettings& s) { s.meetings_banner_dismissed = dismissed; }); });
  bodies.bind<CommandId::change_wayland_hotkey_hint_dismissed_setting>(
      [](bool dismissed) { (void)store([&](AppSettings& s) { s.wayland_hotkey_hint_dismissed = dismissed; }); });
}

}  // namespace orvalo::commands
