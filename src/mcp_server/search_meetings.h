// The `search_meetings` tool: meetings whose title, notes, action items, participants or spoken
// transcript hold a word or phrase, newest first, each with where it matched and a few transcript
// hits (time, the lines around it, a cursor that opens get_meeting there), fitted to the reply
// budget. Without full archive access the results are capped at 20 and cannot be paged.
//
//   auto reply = search_meetings(server, {.query = "pricing", .hits_per_meeting = 5});
//   for (const auto& m : reply->at("matches")) m.at("hits")[0].at("cursor");  // get_meeting's cursor
//
// The database narrows the meetings with a LIKE pattern bound as a parameter (% and _ keep their
// meaning; ASCII letters compare without case); the hits are found in memory with full Unicode
// lower-casing. Each call opens its own read-only connection; nothing is written.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_server/archive.h"
#include "mcp_server/meeting_server.h"
#include "mcp_server/params.h"
#include "mcp_server/rpc_error.h"

namespace orvalo::mcp_server {

// The positions, among n hits, of the `shown` hits spread evenly (first and last included).
std::vector<std::size_t> spread_hits(std::size_t n, std::size_t shown);

// The excerpt of a hit on line `h`: the previous line (its text's last 160 bytes), the hit line
// around the lower-cased query's position in `lowered_hit_text` (160 bytes before, 240 after) and
// the next line (its first 160 bytes), cut on character boundaries, "…" where text was cut.
std::string hit_excerpt(const std::vector<TranscriptLine>& lines, std::size_t h, std::string_view lowered_hit_text,
                        std::string_view lowered_query);

std::expected<nlohmann::json, RpcError> search_meetings(const MeetingServer& server, const SearchParams& params);

}  // namespace orvalo::mcp_server
