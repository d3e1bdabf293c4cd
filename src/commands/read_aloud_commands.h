// The commands that start a reading from the web interface and show the last one:
//
//   read_text_with_overlay {text}  -> null   the text read through begin_read_aloud, source "history"
//   replay_last_read_aloud          -> null   the newest reading's whole text again, source "replay"
//   get_last_read_aloud             -> LastReadAloud {snippet, words, timestamp} | null
//
// The snippet is the text when it has at most 160 characters, else its first 160 characters with
// the trailing white space removed, followed by "…". The readings run as tasks elsewhere; the two
// starters answer at once and their failures are only logged (or shown by the overlay).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/types.h"

namespace orvalo::managers::history {
class HistoryManager;
}

namespace orvalo::commands {

class CommandBodies;

inline constexpr std::size_t kSnippetChars = 160;

// The summary of one reading's text and time stamp.
LastReadAloud last_read_aloud_of(std::string_view text, std::int64_t timestamp);
// The newest reading of `history`; null without a manager, on a failed query or without a reading.
std::optional<LastReadAloud> last_read_aloud(const managers::history::HistoryManager* history);

// Starts a reading of (text, source) without waiting for it.
using ReadingStarter = std::function<void(std::string text, std::string_view source)>;
// The newest reading's text through `begin` with "replay"; without one logs "read_aloud: replay
// requested but history holds no reads"; nothing without a manager.
void replay_last_read_aloud(const managers::history::HistoryManager* history, const ReadingStarter& begin);

void register_read_aloud_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
