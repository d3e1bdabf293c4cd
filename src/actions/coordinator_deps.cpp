/*
 * Fills the coordinator's callbacks with small lambdas that read the current managers, environment
 * members and panel flag on each call, so a member replaced later takes effect without rebuilding
 * the deps.
 */
#include "actions/coordinator_deps.h"

#include "actions/action_environment.h"
#include "actions/shortcut_actions.h"
#include "managers/audio/manager.h"
#include "managers/transcription/manager.h"
#include "overlay/overlay.h"
#include "shell/app.h"

namespace orvalo::actions {

managers::coordinator::CoordinatorDeps coordinator_deps(shell::App& app) {
  managers::coordinator::CoordinatorDeps deps;
  deps.find_action = [](std::string_view id) { return find_action(id); };
  // The lambda keeps a reference to the app, so the app must outlive the returned deps. With no
  // audio manager registered the answer is false.
  deps.is_recording = [&app] {
    auto audio = app.state().try_get<managers::audio::AudioRecordingManager>();
    return audio && audio->is_recording();
  };
  deps.cancel_recording = [&app] {
    if (auto audio = app.state().try_get<managers::audio::AudioRecordingManager>()) audio->cancel_recording();
  };
  // Without a transcription manager there is nothing to cancel and the call does nothing.
  deps.cancel_transcription = [&app] {
    if (auto tm = app.state().try_get<managers::transcription::TranscriptionManager>()) tm->request_cancel();
  };
  deps.close_quick_ask_session = [&app] { environment().close_quick_ask_session(app); };
  deps.quick_ask_running = [] { return environment().quick_ask_running(); };
  deps.agent_panel_active = [] { return overlay::AGENT_PANEL_ACTIVE.load(); };
  return deps;
}

}  // namespace orvalo::actions
