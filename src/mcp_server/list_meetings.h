// The `list_meetings` tool: the whole archive, newest first, as meeting summaries, in pages
// continued by a keyset cursor "{started_at}:{id}" (or by offset when no cursor is in use).
//
//   auto page = list_meetings(server, {.limit = 100});                  // -32600 without full archive
//   while (!page->at("next_cursor").is_null())
//     page = list_meetings(server, {.cursor = page->at("next_cursor").get<std::string>()});
//
// A walk by cursor neither skips nor repeats a meeting while others are recorded or deleted. A
// meeting whose summary alone would not fit the reply budget is sent shortened when it heads a
// page (title cut to 200 bytes, participants []), so the walk always moves past it.
// Each call opens its own read-only connection; nothing is written.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_server/meeting_server.h"
#include "mcp_server/params.h"
#include "mcp_server/rpc_error.h"

namespace orvalo::mcp_server {

struct ListingCursor {
  std::int64_t started_at = 0;
  std::string id;
  bool operator==(const ListingCursor&) const = default;
};

// The cursor text trimmed; blank is no cursor. "{signed decimal}:{id}", split at the first ':'
// (the id may be empty or hold colons); anything else is -32602.
std::expected<std::optional<ListingCursor>, RpcError> parse_listing_cursor(std::string_view text);
std::string format_listing_cursor(std::int64_t started_at, std::string_view id);

// A summary shortened to head a page: title cut to 200 bytes on a character boundary,
// participants [].
void shorten_summary(nlohmann::json& summary);

std::expected<nlohmann::json, RpcError> list_meetings(const MeetingServer& server, const ListParams& params);

}  // namespace orvalo::mcp_server
