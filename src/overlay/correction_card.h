// The correction card's core side: show the card with a pair, hide it, and clear it once the user
// has answered. The card is the panel `correction_card` (made hidden at start-up, made again here
// when its window is gone), placed 16 points from the right edge and 16 below the top of the
// monitor under the pointer; its page renders the pair it receives in `correction-card-data` and
// appears on `correction-card-show`. It never takes the focus. The pending pair itself is the
// correction tracker's (`correction_tracker::CorrectionState::pending`); clearing it once the user
// has answered is correction_watcher::clear_correction_card.
//
//   overlay::show_correction_card(app, "cafe", "café");   // any thread (queued for the main one)
//
// Log lines name each word by its length only ("<4 chars>").
#pragma once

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

}  // namespace orvalo::overlay
