// What the MCP reading tools share over the account's meeting archive (`history.db`): opening
// it, the summary of one meeting, the speaker-labelled transcript lines, the clock and date texts,
// and the measures a reply is fitted against its size budget with.
//
//   auto db = open_archive(server.db_path);                 // one read-only connection per call
//   if (!db) return std::unexpected(db.error());            // -32603 "open corpus db: ..."
//   auto maps = parse_speaker_maps(names_text, guesses_text);
//   auto lines = load_transcript_lines(*db, id, maps);      // transcript order, labels filled
//   if (json_size(reply) + 1 > budget) ...                  // == reply.dump().size()
//
// Replies are nlohmann::json objects: their keys are held sorted, and dump() writes them compact,
// keys in ascending byte order, text as unchanged UTF-8 with only the JSON escapes.
// json_size and json_escaped_len agree with that writer byte for byte, for valid UTF-8 (text that
// is not UTF-8 cannot be written at all: the reply is refused with -32603).
// Stateless; safe from any thread (each call opens its own connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.h"
#include "mcp_server/rpc_error.h"

namespace orvalo::mcp_server {

// Every reading tool fits its reply within this many bytes of compact JSON.
inline constexpr std::size_t kReplyBudget = 43'800;

// A read-only connection to `db_path`; a failure is -32603 "open corpus db: {}". Never creates
// the file.
std::expected<core::sqlite::Database, RpcError> open_archive(const std::filesystem::path& db_path);
// A later database failure: -32603 with SQLite's text alone.
RpcError database_error(const core::sqlite::Error& error);

// {id, title, when, minutes, source, participants}: `when` is local_when(started_at), `minutes`
// duration_ms / 60,000 toward zero, `participants` the text parsed as JSON (any value), or [] when
// it does not parse.
nlohmann::json meeting_summary(std::string_view id, std::string_view title, std::int64_t started_at,
                               std::int64_t duration_ms, std::string_view source, std::string_view participants);

// The parsed JSON of `text`, or `fallback` when it is not JSON.
nlohmann::json parse_or(std::string_view text, nlohmann::json fallback);

struct SpeakerMaps {
  nlohmann::json names = nlohmann::json::object();    // raw speaker value -> name
  nlohmann::json guesses = nlohmann::json::object();
};
// Each text parsed as JSON; one that does not parse gives an empty object.
SpeakerMaps parse_speaker_maps(std::string_view names, std::string_view guesses);

// The label of a raw speaker value: "You" for "you"; a non-blank string of names, else of guesses,
// trimmed; "Speaker {n}" for "them:{n}"-like values; else "Speaker".
std::string speaker_label(std::string_view speaker, const SpeakerMaps& maps);

struct TranscriptLine {
  std::string label;        // "[MM:SS Name] " (clock of max(start_ms, 0)), ends in one space
  std::string text;         // as stored
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;  // never below start_ms
};

// The meeting's segments ordered by start_ms, then id; a database failure as SQLite's error.
std::expected<std::vector<TranscriptLine>, core::sqlite::Error> load_transcript_lines(
    core::sqlite::Database& db, std::string_view meeting_id, const SpeakerMaps& maps);

// Minutes and seconds, each at least two digits, minutes never folded into hours ("125:25").
// Callers clamp negative values to 0 first.
std::string clock_text(std::int64_t ms);
// The instant in the computer's time zone (TZ), "%Y-%m-%d %H:%M"; outside the years 0 to 9999
// the decimal number of milliseconds.
std::string local_when(std::int64_t ms_since_epoch);

// Bytes of `value` written by dump().
std::size_t json_size(const nlohmann::json& value);
// Bytes `text` takes inside a JSON string (quotes not counted): '"' and '\\' and \b \t \n \f \r
// count 2, other characters below U+0020 count 6, everything else its UTF-8 length.
std::size_t json_escaped_len(std::string_view text);

// UTF-8 helpers for cutting text: `pos` moved back to the start of its character (at most len).
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);
// The number of characters (Unicode scalar values; a stray byte counts as one).
std::size_t char_count(std::string_view text);

}  // namespace orvalo::mcp_server
