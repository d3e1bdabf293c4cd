// Reading an export the user picked: a single file, a folder of them or a zip archive, as Otter
// transcripts or Granola CSV files, into `ImportedMeeting` records. Shared by the preview and
// the import; writes nothing.
//
// Exports are outside input, so reading is bounded: an Otter file or archive entry over 64 MiB
// counts as unreadable (a single such file fails with "file too large (over 64 MiB)"), and one
// archive is read to at most 512 MiB of uncompressed data ("zip_unreadable: archive too large").
// The sizes the archive's entries declare are checked first, so an archive that declares more is
// refused before anything is inflated, and an entry that declares more than 64 MiB is skipped
// unread; the bound on bytes actually inflated still holds for entries that understate their size.
// Zip entries are read in place (nothing is extracted); their names only give title hints.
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
  std::size_t max_text_file_bytes = 64u << 20;
  std::uint64_t max_archive_bytes = 512ull << 20;
};

// Every meeting of the export, or the error text: "otter_no_transcripts", "csv_no_rows",
// "csv_unrecognized", "csv_unreadable: {}", "zip_unreadable: {}" or the system's text for a path
// that cannot be opened or read.
std::expected<std::vector<ImportedMeeting>, std::string> parse_meeting_import(
    ImportSource source, const std::string& path, const std::optional<std::string>& self_name,
    const core::Clock& clock = core::Clock::system(), const ParseLimits& limits = {});

// True when the last path component has an extension of exactly three bytes, valid UTF-8, equal
// to `ext` ignoring ASCII case (".txt" and ".." have none).
bool has_extension(std::string_view path, std::string_view ext);

}  // namespace orvalo::meeting_import
