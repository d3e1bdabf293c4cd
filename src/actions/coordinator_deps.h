// The coordinator's collaborators in the running application: the bindings' actions (ACTION_MAP),
// the audio recording and transcription managers of the shell's shared state, the agent panel's
// flag, and Quick Ask through environment(). Each member looks its manager up at call time.
//
//   app.manage(TranscriptionCoordinator::start(app, actions::coordinator_deps(app)));
#pragma once

#include "managers/coordinator/coordinator.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::actions {

managers::coordinator::CoordinatorDeps coordinator_deps(shell::App& app);

}  // namespace orvalo::actions
