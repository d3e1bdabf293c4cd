// Going back to an earlier Quick Ask conversation: the spoken request for it, the offer of the
// most recent stored conversations ("Which one?"), and the resume that loads a stored row back
// into the open conversation, restores its agent session and primes the next agent call.
//
//   if (is_resume_request(question)) offer_earlier_conversations(app, question, "quick_ask", hotkey);
//   resume_conversation(app, row_id, "quick_ask", hotkey);      // after a pick, or from the panel
//
// Each database operation opens its own connection and closes it. The transcript slot and the
// fresh-session flag are process-wide and safe from any thread; the offer and the resume speak and
// wait for the line, so run them on a task of the runtime, never on the shell's main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guarded.h"
#include "core/sqlite.h"
#include "quick_ask/follow_up.h"

namespace orvalo::shell {
class App;
}

namespace orvalo::quick_ask {

inline constexpr std::size_t kEarlierConversationRows = 6;
inline constexpr std::size_t kOfferLabelChars = 60;
inline constexpr std::size_t kTranscriptTurns = 3;
inline constexpr std::size_t kTranscriptQuestionChars = 300;
inline constexpr std::size_t kTranscriptAnswerChars = 400;

inline constexpr std::string_view kWhichOneLine = "Which one?";
inline constexpr std::string_view kNoEarlierLine = "I don't have an earlier conversation to go back to.";
inline constexpr std::string_view kBackToItLine = "Okay, back to it. What's next?";

// The transcript handed to the next coding-agent call after a resume, and the flag that tells that
// call to start a fresh agent session with it (both read and reset by the turn).
core::Guarded<std::optional<std::string>>& pending_agent_transcript();
inline std::atomic<bool> FRESH_AGENT_SESSION{false};

// True for a request of at most 12 words that holds a verb ("go back to", "continue", "reopen",
// ...), a noun ("conversation", "chat", ...) and a qualifier ("last", "previous", ..., else "my "
// or "our "), each tested as a substring of the normalised text.
bool is_resume_request(std::string_view question);

// The newest 6 stored Quick Ask rows, newest first, without the row `current_id` (so 5 or 6
// entries when enough exist). The database layer's error when the file cannot be read.
std::expected<std::vector<EarlierConversation>, core::sqlite::Error> list_earlier_conversations(
    const std::filesystem::path& db_path, std::optional<std::int64_t> current_id);

// One stored turn.
struct StoredTurn {
  std::string question;
  std::string answer;
  bool operator==(const StoredTurn&) const = default;
};
// The turns of an `agent_response` text: none for NULL, invalid JSON or anything but an array; an
// absent or non-string "question" or "answer" reads as empty.
std::vector<StoredTurn> parse_stored_turns(const std::optional<std::string>& agent_response);
// "User: {}\nYou: {}" for each of the last three turns, oldest first, joined by "\n"; questions
// cut to 300 characters and answers to 400, each followed by "…" when cut.
std::string resume_transcript(const std::vector<StoredTurn>& turns);

// The resume offer of a turn whose question asked for an earlier conversation: the panel shows
// the question and the stored conversations (or none), the pending follow-up holds them,
// "Which one?" or "I don't have an earlier conversation to go back to." is spoken, then the
// coordinator hears ProcessingFinished and starts the follow-up recording of `binding_id`.
void offer_earlier_conversations(shell::App& app, const std::string& question, const std::string& binding_id,
                                 const std::string& hotkey);

// Loads row `id` into the open conversation and says "Okay, back to it. What's next?", then
// releases the coordinator and starts the follow-up recording. A row that cannot be loaded changes
// nothing and is logged "Quick Ask: could not load conversation {}: {}"; the coordinator is then
// only released.
void resume_conversation(shell::App& app, std::int64_t id, const std::string& binding_id, const std::string& hotkey);

}  // namespace orvalo::quick_ask
