/*
 * Turns the cache's JSON text into meeting rows and hands them to an ImportWriter.
 * read_granola_cache picks the file, read_utf8 loads it, and granola_meeting_rows parses it and
 * builds one row per document through document_row and transcript_segments. The database is opened
 * only after every row exists, so a cache that cannot be read or parsed fails without writing
 * anything. Inside a document, missing or mistyped fields fall back to defaults instead of failing
 * the import. The JSON helpers return pointers into the parsed tree, which must outlive them.
 */
#include "managers/meeting/granola_cache_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "audio_toolkit/text/unicode.h"
#include "core/files.h"
#include "core/rfc3339.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "meeting_import/byte_source.h"

namespace orvalo::managers::meeting {

namespace fs = std::filesystem;
namespace text = ::orvalo::audio_toolkit::text;
using nlohmann::json;

namespace {

constexpr std::string_view kCacheFolder = "Library/Application Support/Granola";
constexpr std::string_view kPrefix = "cache-v";
constexpr std::string_view kSource = "granola-import";
constexpr std::int64_t kSegmentMs = 5000;
const std::string kUnrecognized = "granola_cache_unrecognized";

std::expected<json, std::string> parse_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Null both for a missing key and for a value that is not an object, so callers can probe data of
// unknown shape without checking its type first. A key holding JSON null still gives a non-null
// pointer.
const json* member(const json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const json& object, const std::string& key) {
  const json* v = member(object, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// An entry's time in seconds: a number as it is, an RFC 3339 string, else 0.
double entry_seconds(const json& entry) {
  const json* t = member(entry, "start_timestamp");
  if (!t) return 0;
  if (t->is_number()) return t->get<double>();
  if (t->is_string()) {
    auto ms = core::parse_rfc3339(t->get_ref<const std::string&>());
    return ms ? static_cast<double>(*ms) / 1000.0 : 0;
  }
  return 0;
}

// (seconds - base) as whole milliseconds, 0 when negative (or not a number), capped at the
// largest value a row holds.
std::int64_t offset_ms(double seconds, double base) {
  const double ms = (seconds - base) * 1000.0;
  // Negated because NaN fails every comparison: `ms <= 0` would let it through to the cast.
  if (!(ms > 0)) return 0;
  // The limit sits just under the int64 maximum (about 9.223e18); casting a double beyond that
  // range is undefined behaviour.
  if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

std::vector<ImportedSegmentRow> transcript_segments(const json* entries) {
  std::vector<ImportedSegmentRow> segments;
  if (!entries || !entries->is_array()) return segments;
  std::optional<double> base;
  for (const json& entry : *entries) {
    const std::string* words = string_member(entry, "text");
    if (!words) continue;
    const std::string_view trimmed = core::unicode_trim(*words);
    if (trimmed.empty()) continue;
    const double seconds = entry_seconds(entry);
    // The first entry with text sets the zero point; blank entries before it do not. With a blank
    // entry at 100 s and spoken ones at 103 s and 110.5 s, the starts are 0 and 7500 ms.
    if (!base) base = seconds;
    const std::string* source = string_member(entry, "source");
    // Any other source, or none, counts as the other side.
    const bool mic = source && (*source == "mic" || *source == "microphone");
    const std::int64_t start = offset_ms(seconds, *base);
    // start may already be the int64 maximum from offset_ms, where a plain addition would
    // overflow.
    segments.push_back({mic ? "you" : "them", start, saturating_add(start, kSegmentMs), std::string(trimmed)});
  }
  return segments;
}

// A document that is not even an object still gives a row, with the default title and no notes,
// because the member lookups all return null.
ImportedMeetingRow document_row(const std::string& id, const json& document, const json* entries,
                                const core::Clock& clock) {
  ImportedMeetingRow row;
  // Must stay the same from one import to the next: the writer recognises a meeting already in the
  // library by this id.
  row.id = "granola-" + id;
  const std::string* title = string_member(document, "title");
  row.title = title ? text::first_chars(*title, kMaxImportedTitleChars) : std::string("Imported meeting");
  row.source = std::string(kSource);
  const std::string* created = string_member(document, "created_at");
  std::optional<std::int64_t> started = created ? core::parse_rfc3339(*created) : std::nullopt;
  row.started_at = started.value_or(clock.now_unix_ms());

  std::string notes;
  // The key's presence decides, not its type: with notes_markdown set to null, notes stay empty
  // and notes_plain is not consulted.
  if (member(document, "notes_markdown")) {
    if (const std::string* markdown = string_member(document, "notes_markdown")) notes = *markdown;
  } else if (const std::string* plain = string_member(document, "notes_plain")) {
    notes = *plain;
  }
  if (!core::unicode_trim(notes).empty()) row.sections = single_section_json(notes, "Notes", "notes");

  row.segments = transcript_segments(entries);
  // Measured from the last listed segment: a start of 7500 ms gives 12500 ms.
  row.duration_ms = row.segments.empty() ? 0 : saturating_add(row.segments.back().start_ms, kSegmentMs);
  return row;
}

std::expected<std::string, std::string> read_utf8(const fs::path& path) {
  // Only a regular file: a FIFO in the cache's place would hold the import for ever.
  int error_number = 0;
  auto fd = core::open_regular_file(path, &error_number);
  if (!fd) return std::unexpected(error_number != 0 ? meeting_import::os_error_text(error_number) : fd.error());
  std::FILE* file = ::fdopen(*fd, "rb");
  if (!file) {
    // Saved before close, which may overwrite errno. The descriptor is still ours here; once
    // fdopen succeeds, fclose closes it.
    const int error = errno;
    ::close(*fd);
    return std::unexpected(meeting_import::os_error_text(error));
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    bytes.append(buffer, n);
    // A short read means end of file or an error, told apart by ferror below. A file of exactly
    // 65,536 bytes takes a second read that returns 0.
    if (n < sizeof buffer) break;
  }
  const bool failed = std::ferror(file);
  const int error = errno;
  std::fclose(file);
  if (failed) return std::unexpected(meeting_import::os_error_text(error));
  if (!core::is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

// The names of the folder's entries in listing order (invalid UTF-8 replaced); none when the
// folder cannot be listed.
std::optional<std::vector<std::pair<std::string, fs::path>>> list_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::string, fs::path>> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing that fails midway keeps the names gathered so far.
    if (ec) break;
    // The real path goes along because a name with replaced bytes may no longer open the file.
    names.emplace_back(core::lossy_utf8(it->path().filename().string()), it->path());
  }
  return names;
}

}  // namespace

std::optional<std::uint32_t> granola_cache_version(std::string_view name) {
  constexpr std::string_view suffix = ".json";
  if (name.size() < kPrefix.size() + suffix.size() || !name.starts_with(kPrefix) || !name.ends_with(suffix))
    return std::nullopt;
  // "cache-v12.json" has 14 characters, less 7 and 5 leaves "12"; "cache-v.json" leaves nothing
  // and is refused below.
  std::string_view version = name.substr(kPrefix.size(), name.size() - kPrefix.size() - suffix.size());
  if (version.starts_with('+')) version.remove_prefix(1);
  if (version.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : version) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4,294,967,295 before the next multiplication
    // and cannot overflow 64 bits. Leading zeros are accepted: "007" is 7.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<std::vector<ImportedMeetingRow>, std::string> granola_meeting_rows(std::string_view cache_text,
                                                                                const core::Clock& clock) {
  auto top = parse_json(cache_text);
  if (!top) return std::unexpected(std::move(top).error());
  // Declared outside the branch because state may point into it until the rows are built.
  json inner;
  const json* state = nullptr;
  if (const std::string* cache = string_member(*top, "cache")) {
    auto parsed = parse_json(*cache);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    inner = std::move(*parsed);
    const json* s = member(inner, "state");
    state = s ? s : &inner;
  } else {
    const json* s = member(*top, "state");
    state = s ? s : &*top;
  }
  const json* documents = member(*state, "documents");
  // An empty documents object is valid and gives no rows.
  if (!documents || !documents->is_object()) return std::unexpected(kUnrecognized);
  const json* transcripts = member(*state, "transcripts");
  // Transcripts of the wrong type count as absent; the documents still come in, without segments.
  if (transcripts && !transcripts->is_object()) transcripts = nullptr;

  std::vector<ImportedMeetingRow> rows;
  rows.reserve(documents->size());
  // An object's members are kept sorted by key: byte order of the ids.
  for (const auto& [id, document] : documents->items()) {
    const json* entries = transcripts ? member(*transcripts, id) : nullptr;
    rows.push_back(document_row(id, document, entries, clock));
  }
  return rows;
}

std::expected<GranolaImportReport, std::string> read_granola_cache(const ImportTarget& target) {
  auto home = import_home_dir();
  if (!home) return std::unexpected(std::move(home).error());
  const fs::path folder = *home / kCacheFolder;
  struct stat st {};
  // Any failure of stat, not just a missing folder, ends here.
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(std::string("granola_not_installed"));

  std::optional<std::pair<std::uint32_t, fs::path>> chosen;
  if (auto names = list_names(folder)) {
    for (const auto& [name, path] : *names) {
      auto version = granola_cache_version(name);
      // Versions compare as numbers, so 10 beats 9 although "cache-v10.json" sorts before
      // "cache-v9.json".
      if (version && (!chosen || *version > chosen->first)) chosen.emplace(*version, path);
    }
  }
  // Encrypted caches matter only when no readable name was found; one lying beside a readable
  // cache is ignored.
  if (!chosen) {
    if (auto names = list_names(folder)) {
      for (const auto& [name, path] : *names) {
        if (name.starts_with(kPrefix) && name.ends_with(".enc")) return std::unexpected(std::string("granola_encrypted"));
      }
    }
    return std::unexpected(kUnrecognized);
  }

  auto cache_text = read_utf8(chosen->second);
  if (!cache_text) return std::unexpected(std::move(cache_text).error());
  auto rows = granola_meeting_rows(*cache_text, *target.clock);
  if (!rows) return std::unexpected(std::move(rows).error());

  auto writer = ImportWriter::open(target);
  if (!writer) return std::unexpected(std::move(writer).error());
  // The outcome is dropped because the writer counts skipped and failed meetings itself; one
  // failure does not stop the rest.
  for (std::size_t i = 0; i < rows->size(); ++i) writer->write((*rows)[i], i);
  // Required after the last write: it commits the open batch, which the writer's destructor would
  // roll back.
  return writer->finish("Granola import", rows->size());
}

}  // namespace orvalo::managers::meeting
