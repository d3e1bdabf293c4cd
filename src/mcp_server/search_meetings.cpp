/*
 * Finds meetings by keyword and builds a reply held to a byte budget. SQL picks and counts the
 * meetings; each one's transcript is then loaded and searched again in memory, on lower-cased
 * text, to locate the hits and name the parts that matched. When space runs short, a match first
 * gives up its excerpts and then ends the page, unless it is the first, which is shortened and
 * sent.
 */
#include "mcp_server/search_meetings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>

#include "audio_toolkit/text/unicode.h"
#include "core/unicode.h"
#include "mcp_server/jsonrpc.h"
#include "mcp_server/list_meetings.h"

namespace orvalo::mcp_server {

namespace {

namespace text = ::orvalo::audio_toolkit::text;

constexpr const char* kEllipsis = "…";
constexpr std::size_t kContextBytes = 160;
constexpr std::size_t kBeforeBytes = 160;
constexpr std::size_t kAfterBytes = 240;
constexpr const char* kNote =
    "Some meetings show hit locations without excerpts to keep this reply small. Open any hit with get_meeting and "
    "its cursor, or search again with a smaller limit.";
constexpr const char* kCappedPaging =
    "Full-archive access is off, so results are capped and cannot be paged. The user can turn it on in Orvalo → "
    "Settings → MCP.";

// Shared by the count and the page query so that total and rows follow the same rule. Both must
// name the table m and bind the pattern as ?1, which is bound once however often it appears.
constexpr std::string_view kCondition =
    "m.status != 'recording' AND (m.title LIKE ?1 OR m.user_notes LIKE ?1 OR m.sections LIKE ?1 OR "
    "m.participants LIKE ?1 OR m.action_items LIKE ?1 OR EXISTS (SELECT 1 FROM meeting_segments s WHERE "
    "s.meeting_id = m.id AND s.text LIKE ?1))";

// `pos` moved forward to the start of a character (at most the text's length).
std::size_t ceil_char_boundary(std::string_view t, std::size_t pos) {
  while (pos < t.size() && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) ++pos;
  // A position past the end skips the loop and is brought back here; substr would throw on it.
  return std::min(pos, t.size());
}

// Rows are collected in full before any transcript is loaded. The notes member joins three
// columns, so a match in sections or action items is also reported as "notes".
struct SearchRow {
  std::string id, title, source, participants, notes;
  std::int64_t started_at = 0, duration_ms = 0;
  SpeakerMaps maps;
};

// The lower-cased text is kept from the search so that the excerpt can find the match without
// converting the line again.
struct Hit {
  std::size_t line = 0;
  std::string lowered;  // the line's text lower-cased
};

nlohmann::json hit_entry(const std::vector<TranscriptLine>& lines, const Hit& hit, std::string_view lowered_query,
                         bool with_excerpt) {
  const auto& line = lines[hit.line];
  // A negative start is shown as time zero. The cursor names the segment before the hit, so
  // reading opens with a line of context: segment 12 gives "11", and segment 0 stays "0" where the
  // unsigned subtraction would wrap.
  nlohmann::json e{{"at", clock_text(std::max<std::int64_t>(line.start_ms, 0))},
                   {"segment", hit.line},
                   {"cursor", hit.line > 0 ? std::to_string(hit.line - 1) : std::string("0")}};
  if (with_excerpt) e["excerpt"] = hit_excerpt(lines, hit.line, hit.lowered, lowered_query);
  return e;
}

}  // namespace

// Picks which hits to show, as indexes in ascending order. Asking for none of several hits returns
// an empty list.
std::vector<std::size_t> spread_hits(std::size_t n, std::size_t shown) {
  std::vector<std::size_t> out;
  if (n <= shown) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
  } else if (shown == 1) {
    // A single pick needs its own case, as the formula below would divide by zero.
    out.push_back(0);
  } else if (shown > 1) {
    // Spaces the picks evenly from the first hit to the last: 10 hits with 4 shown gives 0, 3, 6
    // and 9. Because n is larger than shown here, no index repeats.
    for (std::size_t k = 0; k < shown; ++k) out.push_back(k * (n - 1) / (shown - 1));
  }
  return out;
}

// h must be a valid index into lines, and lowered_hit_text must be the lower-cased text of that
// same line.
std::string hit_excerpt(const std::vector<TranscriptLine>& lines, std::size_t h, std::string_view lowered_hit_text,
                        std::string_view lowered_query) {
  std::string out;
  if (h > 0) {
    const auto& prev = lines[h - 1];
    const std::string_view t = prev.text;
    out += prev.label;
    if (t.size() > kContextBytes) {
      out += kEllipsis;
      // The previous line keeps its tail, the part next to the hit. Moving the cut forward holds
      // it to 160 bytes: a 500-byte line starts at byte 340 or just after.
      out += t.substr(ceil_char_boundary(t, t.size() - kContextBytes));
    } else {
      out += t;
    }
    out += '\n';
  }

  const auto& line = lines[h];
  const std::string_view t = line.text;
  // The position found in the lower-cased text, taken as a position in the stored text (lower-
  // casing may change lengths, so it is only near the match there).
  std::size_t p = lowered_query.empty() ? std::string_view::npos : lowered_hit_text.find(lowered_query);
  std::size_t start = 0;
  if (p == std::string_view::npos || p == 0) {
    p = 0;
  } else {
    // The lower-cased text may be longer than the stored one, so the position is limited to the
    // stored length before it is used.
    p = floor_char_boundary(t, std::min(p, t.size()));
    start = floor_char_boundary(t, p > kBeforeBytes ? p - kBeforeBytes : 0);
  }
  // For a match at byte 500 of a 1000-byte line of one-byte characters, the excerpt runs from 340
  // to 740. Without a match it is the first 240 bytes.
  const std::size_t end = floor_char_boundary(t, std::min(p + kAfterBytes, t.size()));
  out += line.label;
  if (start > 0) out += kEllipsis;
  out += t.substr(start, end - start);
  if (end < t.size()) out += kEllipsis;

  if (h + 1 < lines.size()) {
    const auto& next = lines[h + 1];
    const std::string_view n = next.text;
    out += '\n';
    out += next.label;
    // The following line keeps its head instead, again the part next to the hit.
    if (n.size() > kContextBytes) {
      out += n.substr(0, floor_char_boundary(n, kContextBytes));
      out += kEllipsis;
    } else {
      out += n;
    }
  }
  return out;
}

std::expected<nlohmann::json, RpcError> search_meetings(const MeetingServer& server, const SearchParams& params) {
  const std::int64_t cap = server.full_archive ? 200 : 20;
  // A limit of 50 becomes 20 without full archive access and stays 50 with it; 0 becomes 1.
  const std::int64_t limit = std::clamp<std::int64_t>(params.limit.value_or(10), 1, cap);
  const std::int64_t offset = server.full_archive ? static_cast<std::int64_t>(params.offset.value_or(0)) : 0;
  const std::size_t per_meeting = std::min<std::uint32_t>(params.hits_per_meeting.value_or(3), 10);

  const std::string_view query = core::unicode_trim(params.query);
  // A blank query gives "%%", which LIKE matches against any text, so meetings are still returned
  // newest first.
  const std::string pattern = fmt::format("%{}%", query);
  const std::string lowered_query = text::to_lower(query);

  auto db = open_archive(server.db_path);
  if (!db) return std::unexpected(std::move(db).error());

  auto total = db->query_value<std::int64_t>(fmt::format("SELECT COUNT(*) FROM meetings m WHERE {}", kCondition), pattern);
  // Unlike in list_meetings, a failed count ends the call, because next_offset is worked out from
  // the total.
  if (!total) return std::unexpected(database_error(total.error()));

  auto stmt = db->prepare(fmt::format(
      "SELECT m.id, m.title, m.started_at, m.duration_ms, m.source, m.participants, m.sections, m.action_items, "
      "m.user_notes, m.speaker_names, m.speaker_guesses FROM meetings m WHERE {} "
      "ORDER BY m.started_at DESC, m.id DESC LIMIT ?2 OFFSET ?3",
      kCondition));
  if (!stmt) return std::unexpected(database_error(stmt.error()));
  if (auto b = stmt->bind_all(pattern, limit, offset); !b) return std::unexpected(database_error(b.error()));

  std::vector<SearchRow> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(database_error(step.error()));
    if (!*step) break;
    SearchRow r;
    std::string sections, actions, notes, names, guesses;
    // The numbers are positions in the SELECT list above, so reordering its columns means changing
    // them here and in the separate reads below.
    for (auto [column, into] : std::initializer_list<std::pair<int, std::string*>>{{0, &r.id}, {1, &r.title}, {4, &r.source}, {6, &sections}, {7, &actions},
                                {8, &notes}, {9, &names}, {10, &guesses}}) {
      auto v = stmt->get<std::string>(column);
      if (!v) return std::unexpected(database_error(v.error()));
      *into = std::move(*v);
    }
    auto started = stmt->get<std::int64_t>(2);
    if (!started) return std::unexpected(database_error(started.error()));
    auto duration = stmt->get<std::int64_t>(3);
    if (!duration) return std::unexpected(database_error(duration.error()));
    auto participants = stmt->get<std::string>(5);
    r.participants = participants ? std::move(*participants) : std::string("[]");
    r.started_at = *started;
    r.duration_ms = *duration;
    // The line breaks keep the end of one part from running into the start of the next and forming
    // a false match.
    r.notes = fmt::format("{}\n{}\n{}", sections, actions, notes);
    r.maps = parse_speaker_maps(names, guesses);
    rows.push_back(std::move(r));
  }

  nlohmann::json matches = nlohmann::json::array();
  bool note = false;
  std::int64_t remaining = static_cast<std::int64_t>(kReplyBudget);
  for (const auto& row : rows) {
    auto lines = load_transcript_lines(*db, row.id, row.maps);
    if (!lines) return std::unexpected(database_error(lines.error()));

    std::vector<Hit> hits;
    nlohmann::json matched_in = nlohmann::json::array();
    // An empty needle is found in any string, so without this check a blank query would report
    // each line as a hit.
    if (!lowered_query.empty()) {
      for (std::size_t i = 0; i < lines->size(); ++i) {
        std::string lowered = text::to_lower((*lines)[i].text);
        if (lowered.find(lowered_query) != std::string::npos) hits.push_back({i, std::move(lowered)});
      }
      if (text::to_lower(row.title).find(lowered_query) != std::string::npos) matched_in.push_back("title");
      if (text::to_lower(row.notes).find(lowered_query) != std::string::npos) matched_in.push_back("notes");
      if (text::to_lower(row.participants).find(lowered_query) != std::string::npos) matched_in.push_back("participants");
      if (!hits.empty()) matched_in.push_back("transcript");
    }
    const std::vector<std::size_t> shown = spread_hits(hits.size(), per_meeting);

    nlohmann::json match = meeting_summary(row.id, row.title, row.started_at, row.duration_ms, row.source, row.participants);
    match["matched_in"] = std::move(matched_in);
    // Counts all hits, not just those shown: 25 hits with 3 shown gives 25 here and "22 more" in
    // more_hits.
    match["transcript_hits"] = hits.size();
    if (shown.size() < hits.size())
      match["more_hits"] = fmt::format(
          "{} more in this meeting. Raise hits_per_meeting, open one with get_meeting and its cursor, or read the whole "
          "transcript.",
          hits.size() - shown.size());
    // Replaces the whole hits array, so the second call simply drops the excerpts. It writes into
    // match and must run before match is moved into the reply.
    auto fill_hits = [&](bool with_excerpt) {
      nlohmann::json entries = nlohmann::json::array();
      for (std::size_t k : shown) entries.push_back(hit_entry(*lines, hits[k], lowered_query, with_excerpt));
      match["hits"] = std::move(entries);
    };
    fill_hits(true);

    auto cost = static_cast<std::int64_t>(json_size(match)) + 1;
    // The cost is measured again after each reduction, because remaining must be charged for what
    // is really sent.
    if (cost > remaining) {
      fill_hits(false);
      note = true;
      cost = static_cast<std::int64_t>(json_size(match)) + 1;
      if (cost > remaining) {
        // The first match of a page is never left out, or paging could not pass it.
        if (!matches.empty()) break;
        // Works on a match because it is built on a meeting summary and so has the title and
        // participants this call edits; the hits stay.
        shorten_summary(match);
        cost = static_cast<std::int64_t>(json_size(match)) + 1;
      }
    }
    matches.push_back(std::move(match));
    remaining -= cost;
  }

  const std::size_t returned = matches.size();
  nlohmann::json reply{{"matches", std::move(matches)}, {"total", *total}};
  if (note) reply["note"] = kNote;
  if (server.full_archive) {
    // Advances by what was sent, so a page cut by the budget resumes at the first meeting left
    // out: offset 20 with 7 returned of 50 gives 27. At or past the total it is null.
    const std::int64_t next = offset + static_cast<std::int64_t>(returned);
    reply["paging"] = {{"offset", offset},
                       {"returned", returned},
                       {"next_offset", next < *total ? nlohmann::json(next) : nlohmann::json(nullptr)}};
  } else {
    // Here paging is a sentence and not an object, so a reader of the reply must check its type
    // first.
    reply["paging"] = kCappedPaging;
  }
  return reply;
}

}  // namespace orvalo::mcp_server
