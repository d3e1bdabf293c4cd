// The open Quick Ask conversation: its messages and the history row that stores it, both held in
// the shell's shared state, and the closing of the session that a dictation press, a cancel or the
// user's stop performs.
//
//   append_conversation_turn(app.state(), question, answer);     // trims to the last 20 messages
//   if (quick_ask::QUICK_ASK_RUNNING.load()) quick_ask::close_quick_ask_session(app);
//
// Safe from any thread; the conversation and its history id are each locked only to copy,
// replace or append.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"

namespace orvalo::shell {
class App;
class StateMap;
}  // namespace orvalo::shell

namespace orvalo::quick_ask {

// One message of the conversation: role "user" or "assistant" and its text.
struct QuickAskMessage {
  std::string role;
  std::string content;
  bool operator==(const QuickAskMessage&) const = default;
};

// The most messages the conversation keeps (10 question-and-answer pairs); the oldest go first.
inline constexpr std::size_t kMaxConversationMessages = 20;

// The open conversation's states in the shell's shared state, registered empty at start-up.
// The messages are oldest first and empty while no conversation is open.
struct QuickAskConversation : core::Guarded<std::vector<QuickAskMessage>> {};
// The `transcription_history` row that stores the open conversation; none until it was saved or
// resumed.
struct QuickAskHistoryId : core::Guarded<std::optional<std::int64_t>> {};

std::shared_ptr<QuickAskConversation> try_state_quick_ask_session(const shell::StateMap& state);
std::shared_ptr<QuickAskHistoryId> try_state_quick_ask_history_id(const shell::StateMap& state);

// True from the start to each end of a Quick Ask turn's main task.
inline std::atomic<bool> QUICK_ASK_RUNNING{false};

// Drops the oldest messages until at most kMaxConversationMessages remain.
void trim_conversation(std::vector<QuickAskMessage>& messages);

// Appends {user, question} and {assistant, answer} and trims; nothing when not registered.
void append_conversation_turn(const shell::StateMap& state, std::string question, std::string answer);

// A copy of the messages; empty when the conversation is not registered.
std::vector<QuickAskMessage> conversation_messages(const shell::StateMap& state);

// Whether the conversation holds a message, and the content of its last assistant message (none
// when there is none). Nothing at all when the conversation is not registered.
struct LastReply {
  bool has_messages = false;
  std::optional<std::string> reply;
};
std::optional<LastReply> last_assistant_reply(const shell::StateMap& state);

// True or false when the conversation is registered, none when it is not.
std::optional<bool> conversation_has_messages(const shell::StateMap& state);

// The open history row id, or none.
std::optional<std::int64_t> current_history_id(const shell::StateMap& state);
void set_history_id(const shell::StateMap& state, std::optional<std::int64_t> id);

// Ends the open Quick Ask. In order: asks a running coding-agent call to stop and sets
// StopSpeaking; when the read-aloud-active flag is set, stops speech again, clears that flag,
// turns the overlay's "reading" mode off, unregisters the cancel binding and hides the overlay;
// clears the agent-panel flag, turns the "agent" mode off and hides the overlay; empties the
// conversation (logging "Quick Ask session closed ({} messages)" only when it held any), forgets
// the remembered agent session and the pending follow-up (skipped when the conversation is not
// registered); forgets the history id; sets the tray idle. Cannot fail.
void close_quick_ask_session(shell::App& app);

// Whether the registered conversation holds at least one message (false when it is not registered).
bool quick_ask_conversation_open(const shell::StateMap& state);

}  // namespace orvalo::quick_ask
