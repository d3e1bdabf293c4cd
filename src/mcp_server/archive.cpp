/*
 * Turns rows of the meeting archive into the pieces a reply is made of: a summary object, labelled
 * transcript lines, clock and date texts, and byte counts. A caller opens a connection, parses the
 * two speaker maps and passes both to the line loader, which works out a label whenever the
 * speaker changes. The size functions add up what a JSON value would take when written, mostly
 * without writing it. Nothing is kept here between calls.
 */
#include "mcp_server/archive.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "managers/history/database.h"
#include "mcp_server/jsonrpc.h"

namespace orvalo::mcp_server {

namespace sqlite = ::orvalo::core::sqlite;

std::expected<sqlite::Database, RpcError> open_archive(const std::filesystem::path& db_path) {
  auto db = managers::history::open_read_only_connection(db_path);
  if (!db) return std::unexpected(RpcError{jsonrpc::kInternalError, "open corpus db: " + db.error().message});
  return std::move(*db);
}

RpcError database_error(const sqlite::Error& error) { return RpcError{jsonrpc::kInternalError, error.message}; }

nlohmann::json parse_or(std::string_view text, nlohmann::json fallback) {
  // The last argument turns exceptions off: bad text gives a discarded value. The text "null" does
  // parse, so it is returned as null and not replaced by the fallback.
  nlohmann::json v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded()) return fallback;
  return v;
}

nlohmann::json meeting_summary(std::string_view id, std::string_view title, std::int64_t started_at,
                               std::int64_t duration_ms, std::string_view source, std::string_view participants) {
  // Minutes drop the remainder: 119,999 ms gives 1.
  return nlohmann::json{{"id", std::string(id)},
                        {"title", std::string(title)},
                        {"when", local_when(started_at)},
                        {"minutes", duration_ms / 60'000},
                        {"source", std::string(source)},
                        {"participants", parse_or(participants, nlohmann::json::array())}};
}

// Text that parses to something other than an object is kept as it is; named_in checks the type on
// lookup.
SpeakerMaps parse_speaker_maps(std::string_view names, std::string_view guesses) {
  SpeakerMaps maps;
  maps.names = parse_or(names, nlohmann::json::object());
  maps.guesses = parse_or(guesses, nlohmann::json::object());
  return maps;
}

namespace {

// The trimmed name `map` holds for `speaker`, when it is a string that is not blank.
std::optional<std::string_view> named_in(const nlohmann::json& map, std::string_view speaker) {
  if (!map.is_object()) return std::nullopt;
  auto it = map.find(speaker);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  // This view points into the map's own string, so it lasts only as long as the map; speaker_label
  // copies it at once.
  std::string_view name = core::unicode_trim(it->get_ref<const std::string&>());
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

// "you" is tested first, so a map entry for it has no effect. Without an entry in either map,
// "them:2" gives "Speaker 2", while "them:" has nothing after the colon and gives "Speaker".
std::string speaker_label(std::string_view speaker, const SpeakerMaps& maps) {
  if (speaker == "you") return "You";
  if (auto name = named_in(maps.names, speaker)) return std::string(*name);
  if (auto name = named_in(maps.guesses, speaker)) return std::string(*name);
  if (auto colon = speaker.find(':'); colon != std::string_view::npos && colon + 1 < speaker.size())
    return fmt::format("Speaker {}", speaker.substr(colon + 1));
  return "Speaker";
}

std::expected<std::vector<TranscriptLine>, sqlite::Error> load_transcript_lines(sqlite::Database& db,
                                                                               std::string_view meeting_id,
                                                                               const SpeakerMaps& maps) {
  // The id breaks ties between equal start times, so a segment's index is the same on the next
  // call, which the page cursors depend on. The order by start_ms also serves the binary search by
  // minute.
  auto stmt = db.prepare(
      "SELECT speaker, start_ms, end_ms, text FROM meeting_segments WHERE meeting_id = ?1 "
      "ORDER BY start_ms ASC, id ASC");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, meeting_id); !bound) return std::unexpected(std::move(bound).error());
  std::vector<TranscriptLine> lines;
  // Speakers repeat: the label of the previous row's speaker is reused.
  std::string last_speaker;
  std::string last_name;
  // Tells the first row from a repeat: without it, an empty speaker on the first row would equal
  // the empty last_speaker and get an empty name.
  bool have_last = false;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    auto speaker = stmt->get<std::string_view>(0);
    if (!speaker) return std::unexpected(std::move(speaker).error());
    auto start = stmt->get<std::int64_t>(1);
    if (!start) return std::unexpected(std::move(start).error());
    auto end = stmt->get<std::int64_t>(2);
    if (!end) return std::unexpected(std::move(end).error());
    auto text = stmt->get<std::string>(3);
    if (!text) return std::unexpected(std::move(text).error());
    if (!have_last || *speaker != last_speaker) {
      // Copied because a view owns nothing, and SQLite's column text is good only until the next
      // step.
      last_speaker = std::string(*speaker);
      last_name = speaker_label(*speaker, maps);
      have_last = true;
    }
    TranscriptLine line;
    line.label = fmt::format("[{} {}] ", clock_text(std::max<std::int64_t>(*start, 0)), last_name);
    line.text = std::move(*text);
    // Only the label clamps a negative start to 0; the stored value stays here, which keeps the
    // lines sorted by start_ms.
    line.start_ms = *start;
    line.end_ms = std::max(*end, *start);
    lines.push_back(std::move(line));
  }
  return lines;
}

// 7,525,000 ms is 125 whole minutes and 25 seconds, so "125:25"; the width of two is a minimum.
std::string clock_text(std::int64_t ms) {
  const std::int64_t minutes = ms / 60'000;
  const std::int64_t seconds = (ms / 1'000) % 60;
  return fmt::format("{:02}:{:02}", minutes, seconds);
}

std::string local_when(std::int64_t ms) {
  // Whole seconds toward negative infinity, so the minute of an instant before 1970 is right.
  std::int64_t secs = ms / 1'000;
  // For -1 ms the division gives 0 with remainder -1, so this makes it second -1.
  if (ms % 1'000 < 0) --secs;
  const std::time_t t = static_cast<std::time_t>(secs);
  ::tzset();  // TZ may have changed since the last call
  // localtime_r fills this local struct, not one shared by all threads.
  std::tm tm{};
  // Four-digit years only: beyond them the pattern would no longer read as a date.
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return std::to_string(ms);
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M", &tm);
  if (n == 0) return std::to_string(ms);
  return std::string(buffer, n);
}

std::size_t json_escaped_len(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if (c >= 0x20) {
      n += (c == '"' || c == '\\') ? 2 : 1;  // every byte of a multi-byte character counts once
    } else {
      switch (c) {
        case '\b': case '\t': case '\n': case '\f': case '\r': n += 2; break;
        default: n += 6; break;
      }
    }
  }
  return n;
}

std::size_t json_size(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return 4;
    case T::boolean: return v.get<bool>() ? 4 : 5;
    case T::string: return json_escaped_len(v.get_ref<const std::string&>()) + 2;
    case T::number_integer:
    case T::number_unsigned:
    case T::number_float:
      // The length depends on how the writer formats the number, so it is written out and
      // measured.
      return v.dump().size();
    case T::array: {
      std::size_t n = 2;
      for (const auto& e : v) n += json_size(e);
      // Commas between elements: [1,2] is 2 + 1 + 1 + 1 = 5. The check keeps size() - 1 from
      // wrapping on an empty array.
      if (!v.empty()) n += v.size() - 1;
      return n;
    }
    case T::object: {
      std::size_t n = 2;
      // The 3 is the key's two quotes and the colon: {"a":1} is 2 + 1 + 3 + 1 = 7.
      for (const auto& [k, e] : v.items()) n += json_escaped_len(k) + 3 + json_size(e);
      if (!v.empty()) n += v.size() - 1;
      return n;
    }
    default:
      return v.dump().size();
  }
}

std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // Back over at most three continuation bytes to the lead byte.
  std::size_t p = pos;
  // In a two-byte character, position 1 steps back to 0. The limit of three stops a long run of
  // stray continuation bytes from being walked to its start.
  for (int k = 0; k < 3 && p > 0 && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80; ++k) --p;
  return p;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace orvalo::mcp_server
