// The open Quick Ask conversation, as the dictation road sees it: the flag of a running turn and
// the closing of the session that a dictation press or a cancel performs.
//
//   if (quick_ask::QUICK_ASK_RUNNING.load()) quick_ask::close_quick_ask_session(app);
//
// Safe from any thread; the conversation and its history id are locked only to change them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"

namespace orvalo::shell {
class App;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::quick_ask {

// The open conversation's states in the shell's shared state, registered empty at start-up.
struct QuickAskState : core::Guarded<std::optional<std::string>> {};  // the running question, if any
struct QuickAskConversation : core::Guarded<std::vector<std::string>> {};
struct QuickAskHistoryId : core::Guarded<std::optional<std::int64_t>> {};

// True from the start to each end of a Quick Ask turn's main task.
inline std::atomic<bool> QUICK_ASK_RUNNING{false};

// Ends the open Quick Ask: stops Read Aloud when the overlay reads (speech stopped, reading mode
// off, cancel binding unregistered, overlay hidden), asks a coding-agent run to stop, closes the
// agent panel, forgets the remembered agent session, empties the conversation (logging
// "Quick Ask session closed ({} messages)"), forgets its history id and sets the tray idle.
// Cannot fail.
void close_quick_ask_session(shell::App& app);

// Whether the registered conversation holds at least one turn (false when it is not registered).
bool quick_ask_conversation_open(const shell::StateMap& state);

}  // namespace orvalo::quick_ask
