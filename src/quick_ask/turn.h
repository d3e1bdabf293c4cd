// One Quick Ask turn: a question (transcribed, or typed on the agent panel) answered in the
// overlay's agent panel and, with a speech provider, aloud. The turn decides who answers (a
// follow-up choice, a resume, a closing phrase, an open agent session, the target's own window,
// the custom command, the application's own assistant), delivers the answer (quick_ask/delivery.h)
// and ends by releasing the voice, clearing QUICK_ASK_RUNNING and sending ProcessingFinished
// exactly once (the guard).
//
//   quick_ask::run_quick_ask(app, std::move(guard), question, "quick_ask", hotkey);
//   quick_ask::run_quick_ask_after_running_turn(app, [&] { cancel(); return hotkey(); }, text, "quick_ask");
//
// Turns run one at a time: a turn that starts while another runs waits for it to end. Blocks until
// the turn has ended; run it on the runtime's blocking pool. Safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "audio_toolkit/text/unicode.h"
#include "managers/coordinator/processing_guard.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

inline constexpr std::string_view kClosingLine = "Okay. I'm here when you need me.";
inline constexpr std::string_view kOnDeviceAssistantError = "Orvalo's assistant is not available in On-Device Mode";

void run_quick_ask(shell::App& app, managers::coordinator::ProcessingGuard guard, std::string question, std::string binding_id,
                   std::string hotkey);

// Waits until no turn runs, then, still before any other turn can start, runs `prepare` (which
// answers the key combination of the binding) and a turn for `question`.
void run_quick_ask_after_running_turn(shell::App& app, const std::function<std::string()>& prepare, std::string question,
                                      std::string binding_id);

// Waits until no turn runs and runs `job` before any other turn can start.
void after_running_turn(const std::function<void()>& job);

// How many turns (or jobs) wait for the running one to end.
std::size_t turns_waiting();

using audio_toolkit::text::text_len_for_log;

}  // namespace orvalo::quick_ask
