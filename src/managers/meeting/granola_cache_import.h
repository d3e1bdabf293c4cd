// The import of the meetings the Granola desktop application keeps in its JSON cache,
// "$HOME/Library/Application Support/Granola/cache-v<N>.json" (the highest N; the first listed of
// equal ones): title, start, notes (one notes section) and transcript of every document not yet in
// the library. The cache file is only read, whole, before anything is written.
//
//   auto report = read_granola_cache(target);   // GranolaImportReport or the error text
//
// Cache shapes read alike: {"cache": "<JSON text of {state: {...}} or {...}>"}, {"state": {...}}
// and the state itself; the state holds `documents` (id -> document) and may hold `transcripts`
// (id -> entries). Documents are written in byte order of their ids; every transcript entry becomes
// a 5,000-ms segment timed from the document's first entry.
//
// Blocking; run it on the blocking pool. No shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "managers/meeting/imported_meetings.h"

namespace orvalo::managers::meeting {

// The version N of a readable cache's file name "cache-v<N>.json" (an optional "+", then decimal
// digits, at most 4,294,967,295); none for any other name.
std::optional<std::uint32_t> granola_cache_version(std::string_view file_name);

// The rows of every document of a cache file's text, in the order they are written; errors:
// the JSON parser's text (for the file or its `cache` string), "granola_cache_unrecognized".
std::expected<std::vector<ImportedMeetingRow>, std::string> granola_meeting_rows(std::string_view cache_text,
                                                                                const core::Clock& clock);

// Errors: "no home directory", "granola_not_installed", "granola_encrypted",
// "granola_cache_unrecognized", the system's text when the cache cannot be read as UTF-8, the JSON
// parser's text, the database's text when history.db cannot be opened.
std::expected<GranolaImportReport, std::string> read_granola_cache(const ImportTarget& target);

}  // namespace orvalo::managers::meeting
