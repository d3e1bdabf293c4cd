/*
 * Answers one meeting as a JSON reply held to a byte limit, with the transcript spread over pages.
 * A cursor or a range of minutes becomes a start position and an end segment; the other fields are
 * measured first, and the transcript gets what is left of the budget. The page builder takes whole
 * segments and splits one only when it opens the page and does not fit. It runs once to write the
 * page and again without writing to count the pages after it. If the finished answer is still too
 * large, the budget is lowered and the page built again.
 */
#include "mcp_server/get_meeting.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "audio_toolkit/text/unicode.h"
#include "core/expected.h"
#include "core/unicode.h"
#include "mcp_server/jsonrpc.h"

namespace orvalo::mcp_server {

namespace {

// Signed, so that subtracting a larger size gives a negative number and does not wrap.
constexpr std::int64_t kBudget = static_cast<std::int64_t>(kReplyBudget);
// An answer above this size is built again with a smaller budget. The new budget aims at
// kReplyTarget, 256 bytes lower, so that small changes in the page's figures do not push it back
// over.
constexpr std::int64_t kReplyLimit = 45'000;
constexpr std::int64_t kReplyTarget = 44'744;
// A first page with less room than this carries no transcript at all.
constexpr std::int64_t kMinTranscriptBudget = 4'000;
// The size a first page is brought down to by cutting the user's notes: 200 bytes under kBudget,
// which leaves room for the line saying how much was cut.
constexpr std::int64_t kNotesTarget = 43'600;
constexpr int kMaxBuilds = 4;

constexpr const char* kNotesHint =
    "Notes, action items and the user's own notes are on the first page (get_meeting with just the id).";

RpcError invalid(std::string message) { return RpcError{jsonrpc::kInvalidParams, std::move(message)}; }

// Byte length of the character starting at `p` (a stray byte counts as one).
std::size_t char_len(std::string_view text, std::size_t p) {
  const auto c = static_cast<unsigned char>(text[p]);
  // The high bits of the first byte give the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
  // The min below keeps a character cut off by the end of the text inside it.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(n, text.size() - p);
}

// Only a single byte can need an escape; a longer character is written as it is and costs its own
// length.
std::size_t escaped_char_cost(std::string_view text, std::size_t p, std::size_t n) {
  return n == 1 ? json_escaped_len(text.substr(p, 1)) : n;
}

// The cursor's fields: one to four unsigned decimal numbers joined by ':' (a leading '+' allowed).
std::optional<std::vector<std::uint64_t>> parse_cursor(std::string_view text) {
  std::vector<std::uint64_t> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    std::string_view field = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (field.starts_with('+')) field.remove_prefix(1);
    // Refuses a fifth number, an empty field as in "3::7", and a lone "+".
    if (field.empty() || fields.size() == 4) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
    // from_chars accepts no leading '+', hence its removal above. It stops at the first non-digit,
    // so the end check refuses "12x", and ec refuses a number past 64 bits.
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    fields.push_back(v);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return fields;
}

// Clamps where size_t is narrower than 64 bits, so a huge field stays huge and does not turn into
// a small, valid-looking index.
std::size_t to_size(std::uint64_t v) { return static_cast<std::size_t>(std::min<std::uint64_t>(v, SIZE_MAX)); }

}  // namespace

// Measured once because the page builder goes over the same lines many times, for the page itself
// and for each page counted after it. Both vectors share the index of `lines`.
LineCosts measure_lines(const std::vector<TranscriptLine>& lines) {
  LineCosts costs;
  costs.label.reserve(lines.size());
  costs.text.reserve(lines.size());
  for (const auto& l : lines) {
    costs.label.push_back(json_escaped_len(l.label));
    costs.text.push_back(json_escaped_len(l.text));
  }
  return costs;
}

// Fills a page from `start` up to, not including, segment `end`. `costs` must come from
// measure_lines on the same lines. With `write` false the text stays empty but the positions and
// flags come out the same, so pages can be counted without copying text. When there is a segment
// to read, `next` moves past `start`, by at least one character or one segment; callers that loop
// over pages need this to finish.
TranscriptPage build_transcript_page(const std::vector<TranscriptLine>& lines, const LineCosts& costs,
                                     PagePosition start, std::size_t end, std::int64_t budget, bool write) {
  TranscriptPage page;
  const std::size_t stop = std::min(lines.size(), end);
  std::int64_t sum = 0;
  std::size_t i = start.segment;
  bool first = true;
  for (; i < stop; ++i, first = false) {
    const TranscriptLine& line = lines[i];
    const std::string_view text = line.text;
    // Only the first segment can open partway. An offset past the text is clamped, and one inside
    // a character is moved back to its start.
    const std::size_t off = first ? floor_char_boundary(text, std::min(start.offset, text.size())) : 0;
    const bool with_label = off == 0;
    const std::size_t label_cost = with_label ? costs.label[i] : 0;
    const std::size_t text_cost = off == 0 ? costs.text[i] : json_escaped_len(text.substr(off));
    // The 2 is the line break, written as \n in JSON. "[00:05 You] " with "Hello" costs 12 + 5 + 2
    // = 19.
    sum += static_cast<std::int64_t>(label_cost + text_cost + 2);
    if (sum <= budget) {
      if (write) {
        if (with_label) page.text += line.label;
        page.text.append(text.substr(off));
        page.text += '\n';
      }
      if (!page.has_text) page.first_segment = i;
      page.has_text = true;
      page.last_segment = i;
      continue;
    }
    if (page.has_text) break;  // the page ends before this segment
    page.has_text = true;
    page.first_segment = page.last_segment = i;
    if (off >= text.size()) {
      // Nothing of the text is left from here: the label part alone closes the segment.
      if (write) {
        if (with_label) page.text += line.label;
        page.text += '\n';
      }
      // Moves on to the next segment; otherwise the next page would open at this same spot again.
      ++i;
      break;
    }
    // Split the segment: the longest run of whole characters whose escaped length fits, at
    // least one character, preferably ending after a space in its second half.
    const std::int64_t text_budget = std::max<std::int64_t>(0, budget - static_cast<std::int64_t>(label_cost));
    std::size_t kept = 0;
    std::int64_t used = 0;
    while (off + kept < text.size()) {
      const std::size_t n = char_len(text, off + kept);
      const auto c = static_cast<std::int64_t>(escaped_char_cost(text, off + kept, n));
      // The first character is taken even when it is over the budget, so a split page makes
      // progress with a budget of 0.
      if (kept > 0 && used + c > text_budget) break;
      used += c;
      kept += n;
    }
    if (off + kept < text.size()) {
      const std::size_t space = text.substr(off, kept).rfind(' ');
      // With 100 bytes kept, a last space at index 50 or later ends the page just after it. One at
      // index 49 is ignored, since cutting there would give up more than half the page.
      if (space != std::string_view::npos && 2 * space >= kept) kept = space + 1;
    }
    if (write) {
      if (with_label) page.text += line.label;
      // No line break here, since the rest of the segment follows on the next page.
      page.text.append(text.substr(off, kept));
    }
    // The offset can equal the text's length, when only the line break did not fit; the next page
    // then opens with that break alone.
    page.next = {i, off + kept};
    page.more = i < stop;
    return page;
  }
  // Here i is either the stop or the first segment that did not fit, and that one starts the next
  // page from its label.
  page.next = {i, 0};
  page.more = i < stop;
  return page;
}

// Index of the first segment starting at or after the minute, or the number of lines when there is
// none. It serves as an inclusive start and an exclusive end: 1.5 is 90,000 ms, so a segment at
// 89,999 falls before it and one at 90,000 does not. The lines must be sorted by start_ms.
std::expected<std::size_t, RpcError> segment_index_at_minute(const std::vector<TranscriptLine>& lines, double minutes,
                                                             std::string_view name) {
  if (!std::isfinite(minutes) || minutes < 0)
    return std::unexpected(invalid(fmt::format("{} must be a number of minutes, 0 or more", name)));
  // Rounded to whole milliseconds, so a tiny binary error in the product cannot put a segment that
  // starts exactly there on the wrong side.
  const double limit = std::round(minutes * 60'000.0);
  auto it = std::partition_point(lines.begin(), lines.end(),
                                 [&](const TranscriptLine& l) { return static_cast<double>(l.start_ms) < limit; });
  return static_cast<std::size_t>(it - lines.begin());
}

// The counterpart of parse_cursor. "12:0:340:200" means go on at segment 12, byte 0, of a
// transcript of 340 segments, and stop before segment 200.
std::string format_page_cursor(std::size_t s, std::size_t o, std::size_t t, std::optional<std::size_t> e) {
  std::string c = fmt::format("{}:{}:{}", s, o, t);
  if (e) c += fmt::format(":{}", *e);
  return c;
}

std::expected<nlohmann::json, RpcError> get_meeting(const MeetingServer& server, const GetMeetingParams& params) {
  // 1. The meeting and its transcript.
  auto db = open_archive(server.db_path);
  if (!db) return std::unexpected(std::move(db).error());
  auto stmt = db->prepare(
      "SELECT title, started_at, duration_ms, source, participants, sections, action_items, user_notes, status, "
      "speaker_names, speaker_guesses FROM meetings WHERE id = ?1");
  if (!stmt) return std::unexpected(database_error(stmt.error()));
  if (auto bound = stmt->bind(1, params.id); !bound) return std::unexpected(database_error(bound.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(database_error(row.error()));
  if (!*row) return std::unexpected(invalid("no meeting with id " + params.id));
  std::string text_columns[11];
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  // Indexes follow the SELECT list, as do the uses of text_columns below, so the columns cannot be
  // reordered alone. Columns 1 and 2 are integers and are read in the next loop.
  for (int c : {0, 3, 4, 5, 6, 7, 8, 9, 10}) {
    auto v = stmt->get<std::string>(c);
    if (!v) return std::unexpected(database_error(v.error()));
    text_columns[c] = std::move(*v);
  }
  for (auto [c, out] : {std::pair{1, &started_at}, std::pair{2, &duration_ms}}) {
    auto v = stmt->get<std::int64_t>(c);
    if (!v) return std::unexpected(database_error(v.error()));
    *out = *v;
  }
  const std::string& title = text_columns[0];
  const std::string& source = text_columns[3];
  const std::string& status = text_columns[8];
  const SpeakerMaps maps = parse_speaker_maps(text_columns[9], text_columns[10]);
  auto loaded = load_transcript_lines(*db, params.id, maps);
  if (!loaded) return std::unexpected(database_error(loaded.error()));
  const std::vector<TranscriptLine> lines = std::move(*loaded);
  const std::size_t total = lines.size();

  // 2-3. The range and the start position.
  PagePosition start;
  std::size_t end = total;
  bool first_page = false;
  // Held in a named string because `cursor` is a view into it; a view of value_or's temporary
  // would dangle. A blank cursor counts as none.
  const std::string cursor_text = params.cursor.value_or("");
  const std::string_view cursor = core::unicode_trim(cursor_text);
  if (!cursor.empty()) {
    auto fields = parse_cursor(cursor);
    if (!fields)
      return std::unexpected(
          invalid(fmt::format("cursor {} is not one this server issued — pass next_cursor unchanged", cursor)));
    // A cursor of one or two fields carries no segment count, so this check is skipped for it.
    if (fields->size() >= 3) {
      const std::uint64_t then = (*fields)[2];
      const bool recording = status == "recording";
      // While the meeting is recording the transcript may grow: a cursor issued at 40 segments
      // still works at 55. With any other status the counts must be equal, because positions may
      // no longer mean the same text.
      if (recording ? then > total : then != total)
        return std::unexpected(invalid(fmt::format(
            "This meeting's transcript changed since that cursor was issued ({} segments then, {} now). Start again "
            "without a cursor.",
            then, total)));
    }
    // The end stored in the cursor wins over end_minute, so a range keeps its end from page to
    // page.
    if (fields->size() == 4) {
      end = std::min(to_size((*fields)[3]), total);
    } else if (params.end_minute) {
      end = ORVALO_TRY(segment_index_at_minute(lines, *params.end_minute, "end_minute"));
    }
    const std::size_t s = to_size((*fields)[0]);
    const std::size_t o = fields->size() >= 2 ? to_size((*fields)[1]) : 0;
    // A position exactly at the end with offset 0 is accepted and gives a page without text.
    if (s > end || (s == end && o > 0))
      return std::unexpected(invalid(fmt::format("cursor {} is past the end of this transcript ({} segments)", cursor, total)));
    start = {s, o};
  } else {
    std::size_t from = 0;
    if (params.start_minute) from = ORVALO_TRY(segment_index_at_minute(lines, *params.start_minute, "start_minute"));
    if (params.end_minute) end = ORVALO_TRY(segment_index_at_minute(lines, *params.end_minute, "end_minute"));
    // Equal minutes are refused too. Both values have passed the finite and non-negative check by
    // now.
    if (params.start_minute && params.end_minute && !(*params.start_minute < *params.end_minute))
      return std::unexpected(invalid("end_minute must be after start_minute"));
    start = {std::min(from, end), 0};
    // Also true when start_minute falls at or before the first segment. A cursor does not set it,
    // not even one starting with "0:0", which is how the page after a notes-only page gets the
    // transcript and not the notes again.
    first_page = start.segment == 0;
  }
  const bool ends_early = end < total;

  // 4. The base object and the budgets.
  nlohmann::json reply = {{"id", params.id},
                          {"title", title},
                          {"when", local_when(started_at)},
                          {"minutes", duration_ms / 60'000},
                          {"duration", clock_text(std::max<std::int64_t>(duration_ms, 0))},
                          {"source", source},
                          {"status", status},
                          {"participants", parse_or(text_columns[4], nlohmann::json::array())},
                          {"transcript", ""}};
  nlohmann::json with_hint = reply;
  with_hint["notes"] = kNotesHint;
  // The transcript's room on a page that carries the hint instead of the notes. The
  // transcript_page object is not counted; the 1,200 bytes between kBudget and kReplyLimit are
  // there for it.
  const std::int64_t standard = kBudget - static_cast<std::int64_t>(json_size(with_hint));
  std::int64_t budget = standard;
  if (first_page) {
    reply["notes_sections"] = parse_or(text_columns[5], nlohmann::json::array());
    reply["action_items"] = parse_or(text_columns[6], nlohmann::json::array());
    const std::string& notes = text_columns[7];
    reply["user_notes"] = notes;
    const auto size = static_cast<std::int64_t>(json_size(reply));
    if (size > kBudget) {
      // With a reply of 50,000 bytes the cut is 6,400, so notes of 10,000 bytes keep at most the
      // first 3,600. The cut is taken in raw bytes, and each of them costs at least one byte when
      // escaped, so the text shrinks by no less than that.
      const auto cut = static_cast<std::size_t>(size - kNotesTarget);
      const std::size_t keep = cut < notes.size() ? floor_char_boundary(notes, notes.size() - cut) : 0;
      const std::string_view kept = std::string_view(notes).substr(0, keep);
      reply["user_notes"] = fmt::format("{}\n[… {} more characters of the user's notes not shown]", kept,
                                        char_count(notes) - char_count(kept));
    }
    // Sections and action items are not cut, so they alone can use up the budget; the result is
    // then 0, not negative.
    budget = std::max<std::int64_t>(0, kBudget - static_cast<std::int64_t>(json_size(reply)));
    if (budget < kMinTranscriptBudget) budget = 0;
  } else {
    reply = std::move(with_hint);
  }

  // Whole-transcript figures, the same on every page.
  const LineCosts costs = measure_lines(lines);
  std::size_t transcript_chars = 0;
  std::int64_t length_ms = std::max<std::int64_t>(duration_ms, 0);
  for (const auto& l : lines) transcript_chars += char_count(l.label) + char_count(l.text) + 1;
  // The stored duration can be shorter than the transcript; the end of the last line then counts.
  if (!lines.empty()) length_ms = std::max(length_ms, lines.back().end_ms);
  const std::string meeting_length = clock_text(std::max<std::int64_t>(length_ms, 0));

  // 6-9. Build the page, shrinking its budget while the reply is too large.
  nlohmann::json answer;
  for (int build = 1;; ++build) {
    TranscriptPage page;
    // With no budget the page stays empty and its next position is the start itself, so the cursor
    // leads to the first unread segment.
    if (budget == 0) {
      page.more = start.segment < end;
      page.next = start;
    } else {
      page = build_transcript_page(lines, costs, start, end, budget);
    }
    std::size_t pages_left = 0;
    if (page.more) {
      PagePosition at = page.next;
      for (;;) {
        ++pages_left;
        // Uses `standard`, not this page's budget, because the pages that follow carry the hint
        // and not the notes.
        TranscriptPage later = build_transcript_page(lines, costs, at, end, standard, false);
        if (!later.more) break;
        at = later.next;
      }
    }
    nlohmann::json tp = {{"total_segments", total},
                         {"transcript_chars", transcript_chars},
                         {"meeting_length", meeting_length},
                         {"complete", !page.more},
                         {"pages_left", pages_left}};
    // The end goes into the cursor only when the range stops before the transcript does, so the
    // next call needs no end_minute.
    tp["next_cursor"] = page.more ? nlohmann::json(format_page_cursor(page.next.segment, page.next.offset, total,
                                                                      ends_early ? std::optional(end) : std::nullopt))
                                  : nlohmann::json(nullptr);
    if (page.has_text) {
      tp["first_segment"] = page.first_segment;
      tp["last_segment"] = page.last_segment;
      tp["from"] = clock_text(std::max<std::int64_t>(lines[page.first_segment].start_ms, 0));
      tp["to"] = clock_text(std::max<std::int64_t>(lines[page.last_segment].end_ms, 0));
      // Rounded the same way as in the page builder, so a value above 0 means the label was left
      // out and the reader has to be told which segment this is. The check covers a start at the
      // very end, where there is no line to index.
      const std::size_t start_offset =
          start.segment < total ? floor_char_boundary(lines[start.segment].text, start.offset) : 0;
      if (start_offset > 0 && page.first_segment == start.segment) {
        std::string_view label = lines[start.segment].label;
        if (label.ends_with(' ')) label.remove_suffix(1);
        tp["resumes_mid_segment"] = fmt::format(
            "This page opens partway through segment {} ({}), which was too long for one page.", start.segment, label);
      }
    }
    if (first_page && !page.has_text && page.more) tp["covers"] = "Notes only; the transcript starts on the next page.";
    if (params.start_minute || ends_early) {
      // Covers the range from this page's start, not just this page, with the last index included:
      // start 12 and end 20 of 55 gives "12-19 of 55". Testing first also keeps end - 1 from
      // wrapping at 0.
      std::string segments = start.segment < end ? fmt::format("{}-{} of {}", start.segment, end - 1, total) : "none";
      tp["range"] = {{"start_minute", params.start_minute ? nlohmann::json(*params.start_minute) : nlohmann::json(nullptr)},
                     {"end_minute", params.end_minute ? nlohmann::json(*params.end_minute) : nlohmann::json(nullptr)},
                     {"segments", std::move(segments)}};
    }
    std::string next;
    if (page.more) {
      const std::string from = page.next.segment < total
                                   ? clock_text(std::max<std::int64_t>(lines[page.next.segment].start_ms, 0))
                                   : clock_text(0);
      next = fmt::format(
          "The transcript continues: {} more page{} after this one, from {}. To read the whole meeting, call "
          "get_meeting again with this id and cursor \"{}\", and keep passing each page's next_cursor until complete "
          "is true.",
          pages_left, pages_left == 1 ? "" : "s", from, tp["next_cursor"].get<std::string>());
    } else if (total == 0) {
      next = "This meeting has no transcript.";
    } else if (!page.has_text) {
      next = "No transcript in the requested range.";
    } else if (ends_early) {
      // This cursor leaves out the end field so that reading goes on past the range: a range that
      // stopped at 200 of 340 gives "200:0:340".
      next = fmt::format(
          "End of the requested range. The meeting runs to {}; to read on from exactly here, call get_meeting with "
          "this id and cursor \"{}\".",
          meeting_length, format_page_cursor(end, 0, total, std::nullopt));
    } else {
      next = "This is the last page of the transcript.";
    }
    tp["next"] = std::move(next);

    // Copied, not moved, because another build may need the same base again.
    answer = reply;
    answer["transcript"] = std::move(page.text);
    answer["transcript_page"] = std::move(tp);
    const auto size = static_cast<std::int64_t>(json_size(answer));
    // A budget of 0 leaves nothing to shrink, and the fourth build is returned whatever its size.
    if (budget <= 0 || size <= kReplyLimit || build == kMaxBuilds) break;
    // A budget of 40,000 that gave 46,000 bytes becomes 40,000 - 1,256 = 38,744. The floor of 1
    // keeps it from reaching 0, which would drop the transcript from the page.
    budget = std::max<std::int64_t>(1, budget - (size - kReplyTarget));
  }
  return answer;
}

}  // namespace orvalo::mcp_server
