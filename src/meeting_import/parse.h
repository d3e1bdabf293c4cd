// Reading an export the user picked: a single file, a folder of them or a zip archive, as Otter
// transcripts or Granola CSV files, into `ImportedMeeting` records. Shared by the preview and
// the import; writes nothing.
//
// Exports are outside input, so reading is bounded in bytes and in records, whatever an archive
// unpacks to: meetings are handed to the caller's sink one at a time as they are read (never all
// collected), an Otter file or archive entry over 16 MiB counts as unreadable (a single such file
// fails with "file too large (over 16 MiB)"), a CSV record over 8 MiB is read through and counted
// as unreadable, one meeting holds at most 200,000 transcript segments, 200,000 speakers and
// 10,000 notes sections (more make it unreadable, never silently shortened), and one archive is
// read to at most 512 MiB
// of uncompressed data ("zip_unreadable: archive too large"). The sizes the archive's entries
// declare are checked first, so an archive that declares more is refused before anything is
// inflated, and an entry that declares more than the file bound is skipped unread; the bound on
// bytes actually inflated still holds for entries that understate their size. Zip entries are
// read in place (nothing is extracted); their names only give title hints. What was found but could
// not be read (CSV rows, transcript files that are damaged, encrypted, too large, not UTF-8 or with
// too many turns) is counted in the tally's UnreadableParts.
// Blocking; call it on the blocking pool. Safe from any thread (no shared state).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "meeting_import/types.h"

namespace orvalo::meeting_import {

struct ParseLimits {
  std::size_t max_text_file_bytes = 16u << 20;
  std::uint64_t max_archive_bytes = 512ull << 20;
  std::size_t max_record_bytes = 8u << 20;  // one CSV record
  std::size_t max_segments = 200'000;       // transcript segments of one meeting
  std::size_t max_speakers = 200'000;       // different speakers one transcript names
  std::size_t max_sections = 10'000;        // notes sections of one meeting
};

// What reading an export found besides the meetings it gave the sink.
struct ImportTally {
  std::uint32_t meetings = 0;
  UnreadableParts unreadable;
};

// Reads the export and gives `sink` each of its meetings as soon as it is read; the tally, or the
// error text: "otter_no_transcripts", "csv_no_rows", "csv_unrecognized", "csv_unreadable: {}",
// "zip_unreadable: {}" or the system's text for a path that cannot be opened or read (also "not a
// regular file" for a FIFO, socket or device, refused at once). The errors of a later file or
// entry (a CSV header, an unclosed quote, the archive bound) come after earlier meetings were given:
// a caller that must write nothing of a refused export reads it once without writing first.
std::expected<ImportTally, std::string> read_meeting_import(ImportSource source, const std::string& path,
                                                            const std::optional<std::string>& self_name,
                                                            const MeetingSink& sink,
                                                            const core::Clock& clock = core::Clock::system(),
                                                            const ParseLimits& limits = {});

// Whether reading the export would end in an error after it gave its first meeting (a later CSV
// file's header, an unclosed quote, the archive bound): the error then, else nothing. Reads no more
// than it must (an Otter file or folder not at all, an Otter archive's entries only inflated, a
// Granola file's records after its first meeting only read through, not made into meetings); the
// errors that arise before the first meeting are left to read_meeting_import.
std::expected<void, std::string> check_meeting_import(ImportSource source, const std::string& path,
                                                     const std::optional<std::string>& self_name,
                                                     const core::Clock& clock = core::Clock::system(),
                                                     const ParseLimits& limits = {});

// Every meeting of the export collected in one list (for small exports and tests: an import or a
// preview uses read_meeting_import, which holds one at a time); errors as read_meeting_import's.
// The unreadable parts go to `unreadable` when one is given.
std::expected<std::vector<ImportedMeeting>, std::string> parse_meeting_import(
    ImportSource source, const std::string& path, const std::optional<std::string>& self_name,
    const core::Clock& clock = core::Clock::system(), const ParseLimits& limits = {},
    UnreadableParts* unreadable = nullptr);

// True when the last path component has an extension of exactly three bytes, valid UTF-8, equal
// to `ext` ignoring ASCII case (".txt" and ".." have none).
bool has_extension(std::string_view path, std::string_view ext);

}  // namespace orvalo::meeting_import
