// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::meeting_import {

namespace json = ::orvalo::core::json;

struct PreviewRow {
  std::string title;
  std::int64_t started_at = 0;
  std::uint32_t notes_chars = 0;
  std::uint32_t segment_count = 0;

  bool operator==(const PreviewRow&) const = default;
};
ORVALO_RECORD(PreviewRow, "",
              ORVALO_FIELD(title),
              ORVALO_FIELD(started_at),
              ORVALO_FIELD(notes_chars),
              ORVALO_FIELD(segment_count));

struct ImportPreview {
  std::uint32_t total = 0;
  std::uint32_t with_transcripts = 0;
  std::vector<PreviewRow> sample;

  bool operator==(const ImportPreview&) const = default;
};
ORVALO_RECORD(ImportPreview, "",
              ORVALO_FIELD(total),
              ORVALO_FIELD(with_transcripts, " How many carry a real timed transcript. Granola's export never does;\n saying so up front beats a surprise after the import."),
              ORVALO_FIELD(sample, " First few meetings, so the user can confirm we read the file right\n before anything is written."));

enum class ImportSource { GranolaCsv, OtterTxt };
ORVALO_ENUM(ImportSource, "",
           ORVALO_VARIANT(GranolaCsv, "granola_csv", " Granola's \"Export historical data\" CSV (Settings > Profile). Notes and summaries only — Granola's export carries no transcript."),
           ORVALO_VARIANT(OtterTxt, "otter_txt", " Otter's TXT export: one file per conversation, speaker names and timestamps included. A .zip, a folder of them, or a single .txt."));

// What the export parsers make of one meeting. Lives only during one import or preview.
struct ImportedSection {
  std::string heading;
  std::string body;

  bool operator==(const ImportedSection&) const = default;
};

struct ImportedSegment {
  std::string speaker;    // "you", "them:<n>" or "unknown"
  std::string text;
  std::int64_t start_ms = 0;

  bool operator==(const ImportedSegment&) const = default;
};

struct ImportedMeeting {
  std::string id;         // the meeting's id within its export (id column, else content_id of the meeting)
  // The id earlier imports gave the same meeting where the export has no id ("row-<n>", the file
  // stem): a library row under it with the same content is this meeting, imported before.
  std::optional<std::string> earlier_id;
  std::string title;      // never empty
  std::vector<ImportedSection> sections;
  std::vector<ImportedSegment> segments;
  std::optional<std::string> folder;
  std::map<std::string, std::string> speaker_names;  // label -> name as written (Otter only)
  std::int64_t started_at = 0;                        // ms since the Unix epoch, UTC

  bool operator==(const ImportedMeeting&) const = default;
};

// Takes each meeting as soon as it is read, so that an import or a preview holds one at a time.
using MeetingSink = std::function<void(ImportedMeeting&&)>;

// The parts of an export that were found but could not be read (a CSV record that is damaged or
// too large, a transcript file that is not UTF-8, damaged or too long): how many, and where the
// first few are ("line 3: ...", "file 2: ..."; positions and reasons only, never their text), so
// that the answer and the log can say what was left out.
struct UnreadableParts {
  static constexpr std::size_t kNamed = 10;
  std::uint32_t count = 0;
  std::vector<std::string> where;  // at most kNamed
  std::string prefix;              // put before each place, e.g. "file 2, " in an export of several files

  void add(const std::string& place) {
    ++count;
    if (where.size() < kNamed) where.push_back(prefix + place);
  }
};

}  // namespace orvalo::meeting_import
