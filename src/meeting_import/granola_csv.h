// Granola's CSV export ("Export historical data"): one meeting per row with a title, a date,
// Markdown notes and summaries, sometimes a transcript. Columns are found by header name, exact
// names first, then names that contain one; the Markdown is cut into sections at its headings.
//
//   std::vector<ImportedMeeting> meetings;
//   FileSource source(file);
//   if (auto done = parse_granola_csv(source, meetings); !done) return done.error();
//
// Records are read one at a time; a record larger than 64 MiB ends the file's rows as a read
// failure would. Pure apart from the clock read for rows without a usable date.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "meeting_import/byte_source.h"
#include "meeting_import/types.h"

namespace orvalo::meeting_import {

// Appends a meeting for every row with a summary, notes or a transcript. Errors:
// "csv_unreadable: {}" (header unreadable or not UTF-8; a quote left open at the end of the file,
// "unclosed quote in the record starting on line <n>", appends nothing) and "csv_unrecognized"
// (no title, summary or transcript column; also an empty file). A row without an id column value
// gets content_id("row", ...) of its title, date, summary, notes and transcript, and the earlier
// id "row-<n>" (rows numbered from 0).
std::expected<void, std::string> parse_granola_csv(ByteSource& source, std::vector<ImportedMeeting>& out,
                                                   const core::Clock& clock = core::Clock::system());

// Sections of a Markdown text, cut at lines starting with "#"; text before the first heading
// goes under `default_heading`; headings without text are dropped.
std::vector<ImportedSection> split_markdown_sections(std::string_view text, std::string_view default_heading);

}  // namespace orvalo::meeting_import
