// The import of an export the user picked (Otter transcripts, Granola CSV files; one file, a
// folder or a zip archive): every meeting of it whose library id is new becomes a finished meeting
// with its notes sections and transcript, written as imported_meetings.h describes.
//
//   auto labels = import_labels(ImportSource::OtterTxt);          // "otter-import", "otter"
//   auto report = insert_imported_meetings(target, source, path, self_name, labels.source, labels.id_prefix);
//
// Blocking (reads the export, writes history.db); run it on the blocking pool. No shared state.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "managers/meeting/imported_meetings.h"
#include "meeting_import/types.h"

namespace orvalo::managers::meeting {

struct ImportLabels {
  std::string_view source;     // the `source` column, the history entry's application, the log line
  std::string_view id_prefix;  // library id = prefix + "-" + the export's id
};
ImportLabels import_labels(meeting_import::ImportSource source);

// The row of one parsed meeting: sections with ids "s0", "s1", ...; every segment ends at the
// next one's start but at least 1,000 ms after its own, the last 5,000 ms after its start; the
// duration is the last start plus 5,000 (0 without segments).
ImportedMeetingRow imported_meeting_row(const meeting_import::ImportedMeeting& meeting, std::string_view source_value,
                                        std::string_view id_prefix);
// The same, taking the meeting's texts over instead of copying them: its segments and speaker
// names are let go as they become the row's, so that a long transcript is never held twice.
ImportedMeetingRow imported_meeting_row(meeting_import::ImportedMeeting&& meeting, std::string_view source_value,
                                        std::string_view id_prefix);

// Parses the export and writes its new meetings, one at a time as they are read (a CSV export or an
// archive is read twice: once to find its errors, once to write; a CSV export's second reading runs
// on a thread of its own, a few megabytes of rows ahead of the writes). Parts of the export that could not be read (CSV
// rows, transcript files) count as skipped and in total_found, and are named in a warning. Errors:
// the parser's ("otter_no_transcripts", "csv_no_rows", "zip_unreadable: ...", the system's text ...)
// or the database's opening error; both arise before anything is written (unless the export
// changes between the two readings).
std::expected<GranolaImportReport, std::string> insert_imported_meetings(const ImportTarget& target,
                                                                        meeting_import::ImportSource source,
                                                                        const std::string& path,
                                                                        const std::optional<std::string>& self_name,
                                                                        std::string_view source_value,
                                                                        std::string_view id_prefix);

}  // namespace orvalo::managers::meeting
