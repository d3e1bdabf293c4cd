// The meeting prompt: a small panel 16 points from the right edge and 32 below the top of the
// monitor under the pointer that never takes the focus, offering to record a meeting from a
// MeetingPromptData record. The core places it, sends its data, shows and hides it; the page's
// buttons answer through commands. (The correction card beside it: correction_card.h.)
//
//   overlay::show_meeting_prompt(app, data);            // stored, meeting-prompt-data, 400 x 112
//   overlay::hide_meeting_prompt(app);
//
// Threading: every operation is safe from any thread: off the main thread it queues itself there
// with copies of its arguments and returns at once. The active prompt has its own mutex, held only
// to compare, copy, replace or empty it.
#pragma once

#include <optional>
#include <string>

#include "overlay/types.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::overlay {

// Stores and shows the prompt; a "detect" prompt of the same mode and kind as the one on screen
// is dropped.
void show_meeting_prompt(shell::App& app, MeetingPromptData data);
// Empties the active prompt (also without a window) and hides the prompt.
void hide_meeting_prompt(shell::App& app);
// A copy of the active prompt.
std::optional<MeetingPromptData> active_meeting_prompt();
// The prompt window at 400 x height points, the height kept within 112..320; failures ignored.
void set_meeting_prompt_height(shell::App& app, double height);
// The pointer over the prompt: a pointing hand (true) or the arrow.
void set_prompt_cursor(shell::App& app, bool pointer);

// Empties the active prompt (tests).
void reset_prompt_state();

}  // namespace orvalo::overlay
