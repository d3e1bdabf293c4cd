// Cancelling whatever the user started by voice: a dictation being recorded or transcribed, a
// Quick Ask conversation, speech being played, the Read Aloud panel and a coding-agent run. The
// `cancel` binding, the tray's cancel item, a second launch with `--cancel`, the
// `cancel_operation` command and the account switch all come here.
//
//   cancel::cancel_current_operation(app);
#pragma once

namespace orvalo::shell {
class App;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::cancel {

// Logs "Initiating operation cancellation...", unregisters the cancel binding, discards the
// active recording, sets the tray idle, hides the overlay, moves the transcription manager's
// cancel generation on (and unloads the model when the unload setting says "immediately"), tells
// the coordinator Cancel, stops Read Aloud when the overlay reads, tells speech to stop, empties
// the Quick Ask conversation ("Quick Ask session cleared ({} messages)") and forgets its history
// id, then logs "Operation cancellation completed - returned to idle state". A part whose state is
// not registered is skipped; nothing fails. Runs on the caller's thread.
void cancel_current_operation(shell::App& app);
// The same through the shell::AppHandle registered in `state`; without one the steps that need the
// application (cancel binding, overlay) are skipped.
void cancel_current_operation(shell::StateMap& state);

}  // namespace orvalo::cancel
