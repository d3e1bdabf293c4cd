// The `get_meeting` tool: one meeting with its notes and a page of its speaker-labelled
// transcript, fitted to the reply budget, with the cursor that continues it.
//
//   auto reply = get_meeting(server, {.id = "mtg-1786560198190"});          // first page, notes included
//   auto next = reply->at("transcript_page").at("next_cursor");              // null once complete
//   auto more = get_meeting(server, {.id = id, .cursor = next.get<std::string>()});
//
// A page cursor is "S:O:T" or "S:O:T:E": segment index and byte offset of the position, the
// segment count when it was issued, and the end of the requested range when that ends early; a
// search hit hands out "S" alone. Every failure is an MCP error (-32602 for the caller's mistakes,
// -32603 for the database); nothing is written. Each call opens its own read-only connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_server/archive.h"
#include "mcp_server/meeting_server.h"
#include "mcp_server/params.h"

namespace orvalo::mcp_server {

// A place in the transcript: a segment and a byte offset into its text (0: the segment's start,
// label included).
struct PagePosition {
  std::size_t segment = 0;
  std::size_t offset = 0;
  bool operator==(const PagePosition&) const = default;
};

// What one page of transcript holds.
struct TranscriptPage {
  std::string text;
  bool has_text = false;
  std::size_t first_segment = 0;
  std::size_t last_segment = 0;
  bool more = false;  // more of the range follows
  PagePosition next;
};

// Escaped lengths of every line's label and whole text, measured once per call.
struct LineCosts {
  std::vector<std::size_t> label;
  std::vector<std::size_t> text;
};
LineCosts measure_lines(const std::vector<TranscriptLine>& lines);

// The page from `start` up to segment `end` (exclusive) within `budget` bytes of JSON-escaped
// text. With `write` false only the positions are worked out (used to count pages).
TranscriptPage build_transcript_page(const std::vector<TranscriptLine>& lines, const LineCosts& costs,
                                     PagePosition start, std::size_t end, std::int64_t budget, bool write = true);

// The number of lines whose start_ms is below round(minutes * 60,000); a value that is not finite
// or is below 0 is -32602 "{name} must be a number of minutes, 0 or more".
std::expected<std::size_t, RpcError> segment_index_at_minute(const std::vector<TranscriptLine>& lines, double minutes,
                                                             std::string_view name);

std::string format_page_cursor(std::size_t s, std::size_t o, std::size_t t, std::optional<std::size_t> e);

// The reply object of one call.
std::expected<nlohmann::json, RpcError> get_meeting(const MeetingServer& server, const GetMeetingParams& params);

}  // namespace orvalo::mcp_server
