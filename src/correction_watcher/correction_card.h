// Clearing the correction card once the user has answered it: the pending pair goes, the card
// hides and the next check of the watched field is posted, so a correction that waited is offered.
//
//   correction_watcher::register_correction_card(app);   // start-up, once
//   correction_watcher::clear_correction_card(app);      // any thread
#pragma once

#include <functional>

namespace orvalo::shell {
class App;
}

namespace orvalo::correction_watcher {

// Empties the pending pair, hides the card, then posts the tracker's immediate check of the
// watched (else the focused) field to the main thread, so a correction that waited is offered.
void clear_correction_card(shell::App& app);

// How the card's commands reach clear_correction_card: registered in the state map once by
// register_correction_card (the commands only see the state map).
struct CorrectionCardClearer {
  std::function<void()> clear;
};
void register_correction_card(shell::App& app);

}  // namespace orvalo::correction_watcher
