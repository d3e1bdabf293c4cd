#include "cancel/cancel.h"

#include <mutex>

#include "actions/action_environment.h"
#include "agent_cli/cancel.h"
#include "agent_cli/session.h"
#include "logging/log.h"
#include "managers/audio/manager.h"
#include "managers/coordinator/coordinator.h"
#include "managers/transcription/manager.h"
#include "overlay/overlay.h"
#include "quick_ask/follow_up.h"
#include "quick_ask/session.h"
#include "shell/app.h"
#include "shell/state.h"
#include "tray/tray.h"
#include "tts/playback_state.h"

namespace orvalo::cancel {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib";
constexpr std::string_view kCaller = "cancel_current_operation";

void cancel_in(shell::StateMap& state, shell::App* app) {
  auto& env = actions::environment();
  logging::info(kTarget, "Initiating operation cancellation...");
  if (app) env.unregister_cancel_shortcut(*app);
  if (auto audio = state.try_get<managers::audio::AudioRecordingManager>()) audio->cancel_recording();
  if (app) env.set_tray(*app, tray::TrayState::Idle);
  else tray::change_tray_icon(state, tray::TrayState::Idle);
  if (app) env.overlay_hide(*app, kCaller);
  if (auto transcription = state.try_get<managers::transcription::TranscriptionManager>()) {
    transcription->request_cancel();
    transcription->maybe_unload_immediately("cancellation");
  }
  if (auto coordinator = state.try_get<managers::coordinator::TranscriptionCoordinator>()) coordinator->notify_cancel();
  auto stop = state.try_get<tts::StopSpeaking>();
  if (overlay::READ_ALOUD_ACTIVE.load()) {
    if (stop) stop->value.store(true);
    agent_cli::AGENT_CANCEL_REQUESTED.store(true);
    overlay::READ_ALOUD_ACTIVE.store(false);
    if (app) {
      env.overlay_set_mode(*app, false, "reading", 430);
      env.unregister_cancel_shortcut(*app);
      env.overlay_hide(*app, kCaller);
    }
  }
  if (stop) stop->value.store(true);
  if (auto conversation = state.try_get<quick_ask::QuickAskConversation>()) {
    std::lock_guard lock(conversation->mutex);
    if (!conversation->value.empty()) {
      logging::info(kTarget, "Quick Ask session cleared ({} messages)", conversation->value.size());
      conversation->value.clear();
    }
    agent_cli::clear_agent_session();
    quick_ask::set_pending_quick_ask(std::nullopt);
  }
  if (auto id = state.try_get<quick_ask::QuickAskHistoryId>()) {
    std::lock_guard lock(id->mutex);
    id->value.reset();
  }
  logging::info(kTarget, "Operation cancellation completed - returned to idle state");
}

}  // namespace

void cancel_current_operation(shell::App& app) { cancel_in(app.state(), &app); }

void cancel_current_operation(shell::StateMap& state) {
  auto handle = state.try_get<shell::AppHandle>();
  cancel_in(state, handle ? handle->app : nullptr);
}

}  // namespace orvalo::cancel
