// One Quick Ask turn for a question that was already transcribed (a dictation that began with the
// wake phrase). The turn owns the dictation's ProcessingGuard, so the coordinator hears
// ProcessingFinished when the turn ends, not when the dictation task does.
//
//   quick_ask::run_quick_ask(app, std::move(guard), question, "quick_ask", hotkey);
//
// Answering is not built on this desktop yet: the turn logs the question's length, shows
// nothing and releases the guard. Safe from any thread; blocks until the turn has ended.
#pragma once

#include <string>
#include <string_view>

#include "audio_toolkit/text/unicode.h"
#include "managers/coordinator/processing_guard.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

void run_quick_ask(shell::App& app, managers::coordinator::ProcessingGuard guard, std::string question, std::string binding_id,
                   std::string hotkey);

using audio_toolkit::text::text_len_for_log;

}  // namespace orvalo::quick_ask
