// Cancelling whatever runs: the `--cancel` flag of a second launch and the `cancel_operation`
// command both come here.
//
//   app::cancel_current_operation(app.state());
#pragma once

namespace orvalo::shell {
class StateMap;
}

namespace orvalo::app {

// Logs "Initiating operation cancellation...", then discards a recording in progress, asks speech
// playback to stop, forgets a running Quick Ask question and its conversation, puts the tray icon
// back to idle, sends the coordinator Cancel and logs "Operation cancellation completed - returned
// to idle state". A part whose state is not registered is skipped. Safe from any thread.
void cancel_current_operation(shell::StateMap& state);

}  // namespace orvalo::app
