/*
 * Reads one page of finished meetings from the archive database and fits it to a byte budget for
 * the JSON reply. The access switch and the cursor are checked before the database is opened, and
 * one row more than the limit is then requested so that a further page can be detected. Rows
 * become summaries first and are measured afterwards. The returned cursor is made from the last
 * row sent, so the cursor format, the sort order and the paging condition must change together.
 */
#include "mcp_server/list_meetings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/unicode.h"
#include "mcp_server/archive.h"
#include "mcp_server/jsonrpc.h"

namespace orvalo::mcp_server {

namespace {

constexpr const char* kFullArchiveOff =
    "Full archive access is off. The user can turn it on in Orvalo → Settings → MCP → Full archive access. Until "
    "then, use search_meetings to find meetings by keyword.";
constexpr const char* kMoreFollow =
    "More meetings follow. Call list_meetings again with cursor set to next_cursor until next_cursor is null.";
constexpr std::size_t kShortTitleBytes = 200;

// An optional '+' or '-' and at least one digit, nothing else, within 64 bits.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // from_chars accepts a minus sign itself, so "+-5" would pass as -5 once the plus is removed.
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty() || s.front() == '+' || s == "-") return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Stopping early rejects text such as "12a"; a number beyond 64 bits is reported through ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The sort key is held beside the summary because the summary is moved into the reply before the
// cursor is made from started_at and id.
struct ListedRow {
  nlohmann::json summary;
  std::int64_t started_at = 0;
  std::string id;
};

}  // namespace

std::expected<std::optional<ListingCursor>, RpcError> parse_listing_cursor(std::string_view text) {
  const std::string_view trimmed = core::unicode_trim(text);
  if (trimmed.empty()) return std::nullopt;
  const std::size_t colon = trimmed.find(':');
  std::optional<std::int64_t> number;
  // Without a colon the number stays empty and takes the same error path as a malformed one.
  // "1700:a:b" gives started_at 1700 and id "a:b".
  if (colon != std::string_view::npos) number = parse_i64(trimmed.substr(0, colon));
  if (!number)
    return std::unexpected(RpcError{
        jsonrpc::kInvalidParams, fmt::format("cursor {} is not one this server issued — pass next_cursor unchanged", trimmed)});
  return ListingCursor{*number, std::string(trimmed.substr(colon + 1))};
}

std::string format_listing_cursor(std::int64_t started_at, std::string_view id) {
  return fmt::format("{}:{}", started_at, id);
}

void shorten_summary(nlohmann::json& summary) {
  // The summary must already hold a string title: get_ref throws a type error on anything else,
  // including a missing key.
  auto& title = summary["title"].get_ref<std::string&>();
  // Cutting inside a character would leave invalid UTF-8, which nlohmann's dump rejects by
  // default.
  if (title.size() > kShortTitleBytes) title.resize(floor_char_boundary(title, kShortTitleBytes));
  summary["participants"] = nlohmann::json::array();
}

std::expected<nlohmann::json, RpcError> list_meetings(const MeetingServer& server, const ListParams& params) {
  if (!server.full_archive) return std::unexpected(RpcError{jsonrpc::kInvalidRequest, kFullArchiveOff});
  const std::int64_t limit = std::clamp<std::int64_t>(params.limit.value_or(50), 1, 200);
  std::optional<ListingCursor> cursor;
  if (params.cursor) {
    auto parsed = parse_listing_cursor(*params.cursor);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    // Blank cursor text parses to no cursor, so such a call is still served by offset.
    cursor = std::move(*parsed);
  }
  const std::int64_t offset = cursor ? 0 : static_cast<std::int64_t>(params.offset.value_or(0));

  auto db = open_archive(server.db_path);
  if (!db) return std::unexpected(std::move(db).error());

  std::int64_t total = 0;
  // A failed count does not fail the listing; total then stays 0. Paging does not depend on it.
  if (auto n = db->query_value<std::int64_t>("SELECT COUNT(*) FROM meetings WHERE status != 'recording'")) total = *n;

  constexpr std::string_view kColumns =
      "SELECT id, title, started_at, duration_ms, source, participants FROM meetings WHERE status != 'recording' ";
  constexpr std::string_view kOrder = "ORDER BY started_at DESC, id DESC ";
  // The condition restates the sort order, with id breaking ties in started_at. After the cursor
  // "100:b", the rows (100, a) and (90, z) still qualify, while (100, b) and (100, c) do not.
  auto stmt = cursor ? db->prepare(fmt::format("{}AND (started_at < ?1 OR (started_at = ?1 AND id < ?2)) {}LIMIT ?3",
                                               kColumns, kOrder))
                     : db->prepare(fmt::format("{}{}LIMIT ?1 OFFSET ?2", kColumns, kOrder));
  if (!stmt) return std::unexpected(database_error(stmt.error()));
  // The extra row only shows that more exists: limit 50 asks for 51 rows, and the fitting loop
  // stops at 50.
  auto bound = cursor ? stmt->bind_all(cursor->started_at, cursor->id, limit + 1) : stmt->bind_all(limit + 1, offset);
  if (!bound) return std::unexpected(database_error(bound.error()));

  std::vector<ListedRow> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(database_error(step.error()));
    if (!*step) break;
    auto id = stmt->get<std::string>(0);
    auto title = stmt->get<std::string>(1);
    auto started = stmt->get<std::int64_t>(2);
    auto duration = stmt->get<std::int64_t>(3);
    auto source = stmt->get<std::string>(4);
    if (!id) return std::unexpected(database_error(id.error()));
    if (!title) return std::unexpected(database_error(title.error()));
    if (!started) return std::unexpected(database_error(started.error()));
    if (!duration) return std::unexpected(database_error(duration.error()));
    if (!source) return std::unexpected(database_error(source.error()));
    auto participants = stmt->get<std::string>(5);
    // Participants that cannot be read as text count as an empty list, unlike the other columns,
    // where a failed read ends the call.
    const std::string participants_text = participants ? std::move(*participants) : std::string("[]");
    rows.push_back({meeting_summary(*id, *title, *started, *duration, *source, participants_text), *started, *id});
  }

  // Fit the page: each summary costs its size and a comma. A summary too large for the whole
  // budget would end every page it heads, so the first one is sent shortened instead.
  nlohmann::json meetings = nlohmann::json::array();
  std::int64_t remaining = static_cast<std::int64_t>(kReplyBudget);
  std::optional<std::string> last_cursor;
  for (std::size_t i = 0; i < rows.size() && static_cast<std::int64_t>(i) < limit; ++i) {
    auto& row = rows[i];
    auto s = static_cast<std::int64_t>(json_size(row.summary));
    if (s + 1 > remaining) {
      // The row that did not fit is left for the next page, which starts right after the last row
      // sent.
      if (!meetings.empty()) break;
      shorten_summary(row.summary);
      s = static_cast<std::int64_t>(json_size(row.summary));
    }
    // A shortened first summary is added without a second budget check, so a non-empty result
    // sends at least one meeting.
    meetings.push_back(std::move(row.summary));
    remaining -= s + 1;
    last_cursor = format_listing_cursor(row.started_at, row.id);
  }

  const std::size_t returned = meetings.size();
  // True whether the limit or the budget ended the page, since both leave rows unsent.
  const bool more = returned < rows.size();
  nlohmann::json reply{{"meetings", std::move(meetings)},
                       {"next_cursor", more && last_cursor ? nlohmann::json(*last_cursor) : nlohmann::json(nullptr)},
                       {"returned", returned},
                       {"total", total}};
  if (more) reply["next"] = kMoreFollow;
  if (!cursor) {
    reply["offset"] = offset;
    // Counts the meetings actually sent, not the limit: offset 100 with 37 returned gives 137.
    reply["next_offset"] = more ? nlohmann::json(offset + static_cast<std::int64_t>(returned)) : nlohmann::json(nullptr);
  }
  return reply;
}

}  // namespace orvalo::mcp_server
