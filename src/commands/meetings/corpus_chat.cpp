/*
 * Turns a question into search words, ranks meetings by how many of those words hit them, and
 * packs a few transcript lines of each into text blocks for the cloud worker. corpus_chat runs the
 * whole chain: cloud check, words, excerpts, request, then the answer paired with the meetings it
 * drew on. When the search finds no meeting, the newest ones take its place. team_corpus_chat
 * skips the retrieval and joins at the request with excerpts it was given. The database connection
 * lives only inside gather_corpus_excerpts, so it is closed before the network call.
 */
#include "commands/meetings/corpus_chat.h"

#include <time.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "managers/history/database.h"
#include "managers/meeting/live_transcription.h"

namespace orvalo::commands::meetings {
namespace {

namespace sqlite = core::sqlite;
namespace text = audio_toolkit::text;

constexpr std::string_view kCorpusChatLabel = "corpus-chat";

// Both select only meetings that may be searched: finished (not recording) and not captured on
// this computer. The search gives one hit per meeting whose title, notes, stored sections (as
// their JSON text) or a segment holds ?1.
constexpr std::string_view kSearchStatement =
    "SELECT DISTINCT id FROM meetings WHERE status != 'recording' AND (captured_mode IS NULL OR captured_mode != "
    "'device') AND (title LIKE ?1 OR user_notes LIKE ?1 OR sections LIKE ?1 OR EXISTS (SELECT 1 FROM "
    "meeting_segments s WHERE s.meeting_id = meetings.id AND s.text LIKE ?1))";
// The test for NULL is needed beside the comparison: in SQL, NULL != 'device' is not true, so
// meetings without a captured mode would otherwise drop out. The LIMIT restates
// kCorpusRecentMeetings; change the two together.
constexpr std::string_view kRecentStatement =
    "SELECT id FROM meetings WHERE status != 'recording' AND (captured_mode IS NULL OR captured_mode != 'device') "
    "ORDER BY started_at DESC LIMIT 3";

// The LIMITs of this statement and the next repeat kCorpusLinesPerWord and kCorpusFirstSegments as
// literals, so a new value has to be set in both places.
constexpr std::string_view kWordLines =
    "SELECT speaker, start_ms, text FROM meeting_segments WHERE meeting_id = ?1 AND text LIKE ?2 "
    "ORDER BY start_ms LIMIT 6";
constexpr std::string_view kFirstLines =
    "SELECT speaker, start_ms, text FROM meeting_segments WHERE meeting_id = ?1 ORDER BY start_ms LIMIT 8";

// chrono's range of calendar years, the dates an excerpt heading can name.
constexpr long kFirstYear = -262'144;
constexpr long kLastYear = 262'143;

// "budget" becomes "%budget%", a match anywhere in the text. Words from corpus_search_terms hold
// only letters and digits, so they cannot bring in LIKE's own wildcards, % and _. Another source
// of words would need escaping here.
std::string like_pattern(std::string_view word) { return "%" + std::string(word) + "%"; }

// An exact comparison, so the word must already be lower-cased.
bool is_stop_word(std::string_view word) {
  return std::find(kCorpusStopWords.begin(), kCorpusStopWords.end(), word) != kCorpusStopWords.end();
}

// Appends the excerpt lines of the statement's rows (speaker, start_ms, text); the number added.
// A failing step ends the rows; an unreadable row is skipped.
std::size_t append_lines(sqlite::Statement& rows, std::vector<std::string>& out) {
  std::size_t added = 0;
  while (true) {
    auto more = rows.step();
    if (!more || !*more) return added;
    // SQLite's column text lasts only until the next step, so the views are formatted into an
    // owned string before the loop goes on.
    auto speaker = rows.get<std::string_view>(0);
    auto start = rows.get<std::int64_t>(1);
    auto said = rows.get<std::string_view>(2);
    if (!speaker || !start || !said) continue;
    out.push_back(excerpt_line(*speaker, *start, *said));
    ++added;
  }
}

// The ids of the statement's rows (column 0), unreadable rows skipped; the database error of a
// failing step.
std::expected<void, std::string> for_each_id(sqlite::Statement& rows, const std::function<void(std::string)>& take) {
  while (true) {
    auto more = rows.step();
    if (!more) return std::unexpected(std::move(more).error().message);
    if (!*more) return {};
    if (auto id = rows.get<std::string>(0)) take(std::move(*id));
  }
}

// The meetings to draw from: the six with the most hits, equal counts by id descending.
std::expected<std::vector<std::string>, std::string> searched_meetings(sqlite::Database& db,
                                                                       std::span<const std::string> words) {
  // Counts hits per meeting id, one for each word that matches. Repeated words count again:
  // "budget budget" gives a matching meeting 2.
  std::map<std::string, std::size_t> tally;
  if (!words.empty()) {
    auto search = db.prepare(kSearchStatement);
    if (!search) return std::unexpected(std::move(search).error().message);
    for (const auto& word : words) {
      // One prepared statement serves every word. SQLite refuses to bind to a statement that is
      // still being stepped, so the reset comes first.
      search->reset();
      if (auto bound = search->bind(1, like_pattern(word)); !bound) return std::unexpected(bound.error().message);
      if (auto ran = for_each_id(*search, [&](std::string id) { ++tally[std::move(id)]; }); !ran) return std::unexpected(ran.error());
    }
  }
  // Map keys are const; the copy into a vector makes the ids sortable and lets them be moved out
  // below.
  std::vector<std::pair<std::string, std::size_t>> ranked(tally.begin(), tally.end());
  // With counts a:1, b:2, c:1 the order is b, c, a. Ids are unique, so no two entries compare
  // equal and the result is fully determined.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first > b.first;
  });
  std::vector<std::string> ids;
  for (auto& [id, hits] : ranked) {
    if (ids.size() == kCorpusSearchMeetings) break;
    ids.push_back(std::move(id));
  }
  return ids;
}

// Newest first. An empty list is a success here; it leads to empty excerpts, which corpus_chat
// answers with kNothingToAsk.
std::expected<std::vector<std::string>, std::string> recent_meetings(sqlite::Database& db) {
  auto recent = db.prepare(kRecentStatement);
  if (!recent) return std::unexpected(std::move(recent).error().message);
  std::vector<std::string> ids;
  if (auto ran = for_each_id(*recent, [&](std::string id) { ids.push_back(std::move(id)); }); !ran)
    return std::unexpected(ran.error());
  return ids;
}

// Title and start of a meeting, or nullopt when the row is missing or cannot be read.
struct Heading {
  std::string title;
  std::int64_t started_at = 0;
};
std::optional<Heading> meeting_heading(sqlite::Database& db, std::string_view id) {
  auto row = db.prepare("SELECT title, started_at FROM meetings WHERE id = ?1");
  if (!row || !row->bind(1, id)) return std::nullopt;
  auto more = row->step();
  if (!more || !*more) return std::nullopt;
  auto title = row->get<std::string>(0);
  auto started = row->get<std::int64_t>(1);
  if (!title || !started) return std::nullopt;
  return Heading{std::move(*title), *started};
}

// One heading line with title, date and id, then the excerpt lines, then a blank line that sets
// the block apart from the next. That trailing blank line counts towards the byte cap too.
std::string excerpt_block(std::string_view id, const Heading& heading, const std::vector<std::string>& lines) {
  std::string block = "### " + heading.title + " \u2014 " + excerpt_date(heading.started_at) + " (id " +
                      std::string(id) + ")\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) block += '\n';
    block += lines[i];
  }
  block += "\n\n";
  return block;
}

}  // namespace

std::vector<std::string> corpus_search_terms(std::string_view question) {
  const std::string lower = text::to_lower(question);
  std::vector<std::string> words;
  std::string piece;
  // Ends the current piece. Two separators in a row close an empty piece, which the length test
  // drops. The length is in bytes, not characters: "we" is too short, while a single character of
  // three UTF-8 bytes passes.
  auto close = [&] {
    if (piece.size() >= 3 && !is_stop_word(piece)) words.push_back(piece);
    piece.clear();
  };
  for (const auto& cp : text::decode(lower)) {
    if (text::is_alphanumeric(cp.value)) piece.append(lower, cp.offset, cp.length);
    else close();
  }
  // The last word has no separator after it when the question ends in a letter or digit; without
  // this call it would be lost.
  close();
  return words;
}

// 754,000 ms gives 12 minutes and 754 % 60 = 34 seconds, "12:34"; 3,725,000 ms gives "62:05".
std::string excerpt_line(std::string_view speaker, std::int64_t start_ms, std::string_view said) {
  return fmt::format("[{} {:02}:{:02}] {}", speaker == "you" ? "You" : "Them", start_ms / 60'000,
                     (start_ms / 1000) % 60, said);
}

std::string excerpt_date(std::int64_t started_at_ms) {
  // Whole seconds towards minus infinity, so a start before the epoch stays on its own day.
  std::int64_t seconds = started_at_ms / 1000;
  // C++ division rounds towards zero: -1500 ms gives -1 with remainder -500, corrected to -2. An
  // exact -2000 has remainder 0 and stays at -2.
  if (started_at_ms % 1000 < 0) --seconds;
  const auto t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return {};
  // tm_year counts from 1900. Year 10000 prints as "+10000" and year -5 as "-0005".
  const long year = static_cast<long>(local.tm_year) + 1900;
  if (year < kFirstYear || year > kLastYear) return {};
  // Four digits for years 0 to 9999; a sign before the others, as the usual formatter writes them.
  const std::string y = year >= 0 && year <= 9999 ? fmt::format("{:04}", year)
                        : year > 9999             ? fmt::format("+{}", year)
                                                  : fmt::format("-{:04}", -year);
  return fmt::format("{}-{:02}-{:02}", y, local.tm_mon + 1, local.tm_mday);
}

std::vector<std::string> fetch_excerpt_lines(sqlite::Database& db, std::string_view meeting_id,
                                             std::span<const std::string> words) {
  std::vector<std::string> lines;
  // Counts over all words together, so the fall-back to the opening lines applies only if no word
  // gave a line. A segment holding two of the words is added once for each.
  std::size_t found = 0;
  if (!words.empty()) {
    if (auto rows = db.prepare(kWordLines)) {
      for (const auto& word : words) {
        rows->reset();
        if (!rows->bind_all(meeting_id, like_pattern(word))) continue;
        found += append_lines(*rows, lines);
      }
    }
  }
  // Reached, for example, by a meeting whose title or notes matched but whose transcript holds
  // none of the words.
  if (found == 0) {
    auto rows = db.prepare(kFirstLines);
    if (rows && rows->bind(1, meeting_id)) append_lines(*rows, lines);
  }
  return lines;
}

std::expected<CorpusExcerpts, std::string> gather_corpus_excerpts(const std::filesystem::path& db_path,
                                                                  std::span<const std::string> words) {
  auto db = managers::history::open_connection(db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  auto ids = searched_meetings(*db, words);
  if (!ids) return std::unexpected(std::move(ids).error());
  // Covers both a question without usable words and words that hit nothing. A failed search has
  // already returned its error, so it does not lead to the fall-back.
  if (ids->empty()) {
    ids = recent_meetings(*db);
    if (!ids) return std::unexpected(std::move(ids).error());
  }
  CorpusExcerpts out;
  for (const auto& id : *ids) {
    auto heading = meeting_heading(*db, id);
    if (!heading) continue;
    auto lines = fetch_excerpt_lines(*db, id, words);
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());  // repeated neighbours only
    // Cut after the neighbours are merged, so those repeats take no room. Three words with six
    // different lines each give 18, of which the first 14 stay; lines of later words go first.
    if (lines.size() > kCorpusLinesPerMeeting) lines.resize(kCorpusLinesPerMeeting);
    if (lines.empty()) continue;
    const std::string block = excerpt_block(id, *heading, lines);
    // Blocks are sent whole or not at all. With 13,500 bytes used, a block of 600 would make
    // 14,100 and ends the loop, even if a smaller one follows; this keeps the ranking intact.
    if (out.text.size() + block.size() > kCorpusExcerptsLimit) break;  // this block and every later one
    out.text += block;
    // Recorded only once the block is in the text, so the sources name exactly the meetings that
    // are sent.
    out.sources.push_back(CorpusSource{id, std::move(heading->title)});
  }
  return out;
}

std::expected<std::string, std::string> corpus_chat_request(cloud_auth::CloudAuth& auth, std::string_view question,
                                                            std::string_view excerpts,
                                                            const std::vector<MeetingChatTurn>& history) {
  nlohmann::json body = nlohmann::json::object();  // keys in byte order
  body["excerpts"] = std::string(excerpts);
  body["history"] = turns_json(history);
  body["question"] = std::string(question);
  // The replace handler swaps invalid UTF-8 for U+FFFD; with the default handler dump would throw
  // on it.
  auto answer = post_to_meeting_worker(auth, "/corpus-chat", kCorpusChatLabel,
                                       body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!answer) return answer;
  return decode_chat_answer(*answer);
}

std::expected<CorpusChatAnswer, std::string> corpus_chat(const AskContext& context, std::string_view question,
                                                         const std::vector<MeetingChatTurn>& history) {
  // Checked before the database is opened, so outside cloud mode no meeting is read.
  if (!managers::meeting::meetings_use_cloud(ask_settings(context))) return std::unexpected(std::string(kAskNeedsCloud));
  const auto words = corpus_search_terms(question);
  auto excerpts = gather_corpus_excerpts(context.db_path, words);
  if (!excerpts) return std::unexpected(std::move(excerpts).error());
  if (core::unicode_trim(excerpts->text).empty()) return std::unexpected(std::string(kNothingToAsk));
  auto answer = corpus_chat_request(ask_auth(context), question, excerpts->text, history);
  if (!answer) return std::unexpected(std::move(answer).error());
  return CorpusChatAnswer{std::move(*answer), std::move(excerpts->sources)};
}

// Makes the same cloud check as corpus_chat but returns only the answer text, as the source
// meetings are not known here.
std::expected<std::string, std::string> team_corpus_chat(const AskContext& context, std::string_view question,
                                                         std::string_view excerpts,
                                                         const std::vector<MeetingChatTurn>& history) {
  if (!managers::meeting::meetings_use_cloud(ask_settings(context))) return std::unexpected(std::string(kAskNeedsCloud));
  if (core::unicode_trim(excerpts).empty()) return std::unexpected(std::string(kNothingShared));
  return corpus_chat_request(ask_auth(context), question, excerpts, history);
}

}  // namespace orvalo::commands::meetings
