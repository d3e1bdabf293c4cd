// Granola's CSV export ("Export historical data"): one meeting per row with a title, a date,
// Markdown notes and summaries, sometimes a transcript. Columns are found by header name, exact
// names first, then names that contain one; the Markdown is cut into sections at its headings.
//
//   FileSource source(file);
//   UnreadableParts unreadable;
//   auto done = read_granola_csv(source, [&](ImportedMeeting&& m) { write(m); }, unreadable, clock);
//
// Records are read one at a time and each meeting goes to the sink as soon as its row is read, so
// only the current record and one meeting are held. A row that cannot be read is never dropped
// silently: it is counted, with its line, in the caller's UnreadableParts. Such rows are records
// larger than the record bound (read through to their end, kept nowhere), records whose field count
// differs from the header's or that are not UTF-8, rows with more transcript lines or notes sections
// than the bounds, a read failure after the header (the rest of the file), and a quote that opens a
// field on one line and is only closed by a quote on a later line followed by more text (a stray
// quote that swallowed the rows after it): that record's first line is counted and the lines after
// it are read again as records of their own. Pure apart from the clock read for rows without a
// usable date.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "meeting_import/byte_source.h"
#include "meeting_import/types.h"

namespace orvalo::meeting_import {

struct CsvLimits {
  std::size_t max_record_bytes = 8u << 20;
  std::size_t max_segments = 200'000;  // transcript lines of one row
  std::size_t max_sections = 10'000;   // notes sections of one row
};

// Gives `sink` a meeting for every row with a summary, notes or a transcript, as it is read; the
// rows that cannot be read go to `unreadable`. Errors as parse_granola_csv's; after an unclosed
// quote the rows already given stay given (the caller drops them).
std::expected<void, std::string> read_granola_csv(ByteSource& source, const MeetingSink& sink,
                                                  UnreadableParts& unreadable,
                                                  const core::Clock& clock = core::Clock::system(),
                                                  const CsvLimits& limits = {});

// Reads `source` as read_granola_csv does and gives the error it would end with, or whether at
// least one row is a meeting; past the first meeting the rows are only read through, not made
// into meetings: the check before an import that must fail before it writes anything.
std::expected<bool, std::string> check_granola_csv(ByteSource& source, const CsvLimits& limits = {});

// Appends a meeting for every row with a summary, notes or a transcript. Errors:
// "csv_unreadable: {}" (header unreadable or not UTF-8; a quote left open at the end of the file,
// "unclosed quote in the record starting on line <n>", appends nothing) and "csv_unrecognized"
// (no title, summary or transcript column; also an empty file). A row without an id column value
// gets content_id("row", ...) of its title, date, summary, notes and transcript, and the earlier
// id "row-<n>" (rows numbered from 0; a row that cannot be read uses up its number too). The rows
// that cannot be read are added to `unreadable` when one is given.
std::expected<void, std::string> parse_granola_csv(ByteSource& source, std::vector<ImportedMeeting>& out,
                                                   const core::Clock& clock = core::Clock::system(),
                                                   UnreadableParts* unreadable = nullptr);

// Sections of a Markdown text, cut at lines starting with "#"; text before the first heading
// goes under `default_heading`; headings without text are dropped.
std::vector<ImportedSection> split_markdown_sections(std::string_view text, std::string_view default_heading);

}  // namespace orvalo::meeting_import
