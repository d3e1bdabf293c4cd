// Ask your meetings: a question across every meeting of the account. The core finds the meetings
// itself (search words of the question, one LIKE query per word over titles, notes, stored notes
// sections and transcripts), picks a few transcript lines of each, packs them into excerpt blocks
// of at most 14,000 bytes in all and sends question, excerpts and earlier turns to the cloud
// worker's "/corpus-chat"; the answer comes back with the meetings the excerpts came from. The
// team's variant sends excerpts the interface gathered through the same request.
//
//   auto words = corpus_search_terms("What did we say about the budget?");   // {"budget"}
//   auto excerpts = gather_corpus_excerpts(db_path, words);                  // blocks, text + sources
//   auto answer = corpus_chat(ctx, question, history);                       // blocks: the whole command
//
// Only in cloud mode; meetings captured on this computer ("device") and meetings still recording
// are never searched nor sent. Nothing is stored. Stateless; each call opens its own connection and
// closes it before the request is sent; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/meetings/meeting_worker.h"
#include "core/sqlite.h"

namespace orvalo::commands::meetings {

inline constexpr std::array<std::string_view, 41> kCorpusStopWords = {
    "the",  "and",   "for",  "that", "this",  "with",   "what",    "when",     "where", "who", "why",
    "how",  "did",   "does", "was",  "were",  "are",    "you",     "our",      "your",  "have", "has",
    "had",  "about", "tell", "say",  "said",  "talk",   "talked",  "meeting",  "meetings", "last", "any",
    "all",  "get",   "los",  "las",  "que",   "por",    "para",    "con"};

inline constexpr std::size_t kCorpusExcerptsLimit = 14'000;  // bytes of all blocks together
inline constexpr std::size_t kCorpusSearchMeetings = 6;      // meetings taken from the search
inline constexpr std::size_t kCorpusRecentMeetings = 3;      // meetings taken when the search finds none
inline constexpr std::size_t kCorpusLinesPerWord = 6;
inline constexpr std::size_t kCorpusFirstSegments = 8;
inline constexpr std::size_t kCorpusLinesPerMeeting = 14;

inline constexpr std::string_view kNothingToAsk = "No transcribed meetings to ask about yet";
inline constexpr std::string_view kNothingShared = "Nothing shared with the team to ask about yet";

// The search words of a question: lower-cased (full Unicode case mapping), split at every
// character that is neither a letter nor a digit of any script, pieces of at least 3 bytes that
// are no stop word, in order, repeats kept.
std::vector<std::string> corpus_search_terms(std::string_view question);

// "[You 12:34] text" ("You" only for the speaker "you", else "Them"); minutes not wrapped at 60.
std::string excerpt_line(std::string_view speaker, std::int64_t start_ms, std::string_view text);
// The local calendar date ("%Y-%m-%d") of a start in milliseconds since the epoch, in the
// computer's time zone; "" when it lies outside the representable years.
std::string excerpt_date(std::int64_t started_at_ms);

// The excerpt lines of one meeting: for each word, up to 6 segments whose text contains it, in
// start order; when that gives none (or there are no words), the first 8 segments. A statement
// that fails contributes nothing; unreadable rows are skipped.
std::vector<std::string> fetch_excerpt_lines(core::sqlite::Database& db, std::string_view meeting_id,
                                             std::span<const std::string> words);

struct CorpusExcerpts {
  std::string text;                   // the blocks, in meeting order
  std::vector<CorpusSource> sources;  // one per block sent
};
// The retrieval: the meetings with the most hits (six; the three newest without hits), their
// lines and blocks within the byte cap. Errors: the database's text when it cannot be opened or
// the search or fall-back statement fails; a meeting whose own reads fail is skipped.
std::expected<CorpusExcerpts, std::string> gather_corpus_excerpts(const std::filesystem::path& db_path,
                                                                  std::span<const std::string> words);

// The "/corpus-chat" request: {excerpts, history, question} sent unchanged; the worker's answer
// text, or the error (cloud_meetings_error, "corpus-chat returned ...", the reader's message).
std::expected<std::string, std::string> corpus_chat_request(cloud_auth::CloudAuth& auth, std::string_view question,
                                                            std::string_view excerpts,
                                                            const std::vector<MeetingChatTurn>& history);

// The command `corpus_chat`. Errors: kAskNeedsCloud, the database's, kNothingToAsk, the request's.
std::expected<CorpusChatAnswer, std::string> corpus_chat(const AskContext& context, std::string_view question,
                                                         const std::vector<MeetingChatTurn>& history);
// The command `team_corpus_chat`: the interface's excerpts as received. Errors: kAskNeedsCloud,
// kNothingShared (blank excerpts, nothing sent), the request's.
std::expected<std::string, std::string> team_corpus_chat(const AskContext& context, std::string_view question,
                                                         std::string_view excerpts,
                                                         const std::vector<MeetingChatTurn>& history);

}  // namespace orvalo::commands::meetings
