// The correction card's core side: show the card with a pair, hide it, and clear it once the user
// has answered. The card is the panel `correction_card` (made hidden at start-up, made again here
// when its window is gone), placed 16 points from the right edge and 16 below the top of the
// monitor under the pointer; its page renders the pair it receives in `correction-card-data` and
// appears on `correction-card-show`. It never takes the focus. The pending pair itself is the
// correction tracker's (`app::CorrectionState::pending`); clearing empties it.
//
//   overlay::show_correction_card(app, "cafe", "café");   // any thread (queued for the main one)
//   overlay::clear_correction_card(app);                 // any thread; posts the next check
//
// Log lines name each word by its length only ("<4 chars>").
#pragma once

#include <functional>
#include <string>

namespace orvalo::shell {
class App;
}

namespace orvalo::overlay {

inline constexpr const char* kCorrectionCardLabel = "correction_card";

// Moves the card to the pointer's monitor, broadcasts `correction-card-data` {from, to}, shows it
// and broadcasts `correction-card-show`; an existing card keeps its size, a missing one is made.
// Without a monitor: an error line and nothing shown.
void show_correction_card(shell::App& app, const std::string& from, const std::string& to);
// Hides the `correction_card` window when it exists (on the main thread; posted from others).
void hide_correction_card(shell::App& app);
// Empties the pending pair, hides the card, then posts the tracker's immediate check of the
// watched (else the focused) field to the main thread, so a correction that waited is offered.
void clear_correction_card(shell::App& app);

// How the card's commands reach clear_correction_card: registered in the state map once by
// register_correction_card (the commands only see the state map).
struct CorrectionCardClearer {
  std::function<void()> clear;
};
void register_correction_card(shell::App& app);

}  // namespace orvalo::overlay
