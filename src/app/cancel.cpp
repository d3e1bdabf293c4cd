#include "app/cancel.h"

#include <mutex>

#include "app/shared_states.h"
#include "logging/log.h"
#include "managers/audio/manager.h"
#include "managers/coordinator/coordinator.h"
#include "shell/state.h"
#include "tray/tray.h"

namespace orvalo::app {
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib";
}

void cancel_current_operation(shell::StateMap& state) {
  logging::info(kTarget, "Initiating operation cancellation...");
  if (auto audio = state.try_get<managers::audio::AudioRecordingManager>(); audio && audio->is_recording())
    audio->cancel_recording();
  if (auto stop = state.try_get<StopSpeaking>()) stop->value.store(true);
  if (auto quick_ask = state.try_get<QuickAskState>()) {
    std::lock_guard lock(quick_ask->mutex);
    quick_ask->value.reset();
  }
  if (auto conversation = state.try_get<QuickAskConversation>()) {
    std::lock_guard lock(conversation->mutex);
    conversation->value.clear();
  }
  if (auto icon = state.try_get<tray::TrayIcon>()) icon->set_state(tray::TrayIconState::Idle);
  if (auto coordinator = state.try_get<managers::coordinator::TranscriptionCoordinator>())
    coordinator->send(managers::coordinator::CoordinatorCommand{managers::coordinator::CoordinatorCommand::Cancel{}});
  logging::info(kTarget, "Operation cancellation completed - returned to idle state");
}

}  // namespace orvalo::app
