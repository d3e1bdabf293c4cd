// The Quick Ask work the web interface starts without a spoken question: a typed reply (a chip on
// the agent panel) run as the next turn, and the resume of a stored conversation by its row id.
// Both answer at once; the work runs as a task that first waits for a running turn to end, then
// cancels the recording in progress (the follow-up recording that turn started) and the
// coordinator's work, so the reply continues the same conversation.
//
//   if (quick_ask::start_quick_ask_reply(app, text)) ...   // false: nothing but blanks
//   quick_ask::start_quick_ask_resume(app, id);
//
// Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

// The key combination of the "quick_ask" binding in the settings, "" when there is none.
std::string quick_ask_hotkey(shell::App& app);

// Starts a turn with the trimmed `text`; false (and nothing done) when only blanks are left.
bool start_quick_ask_reply(shell::App& app, std::string_view text);
// Starts the resume of row `id`.
void start_quick_ask_resume(shell::App& app, std::int64_t id);

// Where the started work runs (tests replace it); the runtime's blocking pool when empty.
std::function<void(std::function<void()>)>& quick_ask_task_spawner();

}  // namespace orvalo::quick_ask
