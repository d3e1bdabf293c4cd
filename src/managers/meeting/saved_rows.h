// Meeting rows saved column by column, and put back into a table whose layout may have changed
// since: the Recently-deleted snapshot (deleted-meeting.json) and the operations that read rows
// into it and insert them again.
//
//   auto db = ORVALO_TRY(history::open_connection(db_path));
//   auto meeting_columns = ORVALO_TRY(table_columns(db, SavedTable::Meetings));
//   auto segment_columns = ORVALO_TRY(table_columns(db, SavedTable::MeetingSegments));
//   auto rows = ORVALO_TRY(read_saved_rows(db, kSelectMeeting, id, meeting_columns));
//   std::string text = encode_snapshot(snapshot);                 // the file's exact bytes
//   auto back = ORVALO_TRY(decode_snapshot(text));                // strict reader
//   ORVALO_TRY_VOID(restore_saved_rows(db, back.meeting, back.segments, meeting_columns, segment_columns));
//
// A value keeps SQLite's storage class (an integer column holding text stays text, REAL 1.0 stays
// REAL). A saved row holds the columns that table_columns listed when it was read; a restore keeps
// only the columns the table still has, so a column added since the snapshot takes its default.
// Table names are the two constants of SavedTable, never outside text.
//
// Snapshot file, written without white space, keys in this order:
//   {"binned_at_ms":1767225600000,"meeting":[["id",{"Text":"m1"}],["score",{"Real":1.0}],...],
//    "segments":[[["meeting_id",{"Text":"m1"}],["speaker_name","Null"],...],...]}
// A value is "Null" or a one-key object named Int (integer), Real (number; null when not
// finite, which reads back as Null), Text (string) or Blob (array of bytes 0..255); any other
// name is a read error. decode_binned_at_ms reads the first key alone, for the 30-day sweep.
//
// Everything here is stateless and works on the caller's connection (one thread at a time, as
// any connection); restore_saved_rows opens and ends its own transaction on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/codec.h"
#include "core/sqlite.h"

namespace orvalo::managers::meeting {

// One column value as SQLite stored it.
struct SavedValue {
  using Blob = std::vector<std::uint8_t>;
  enum class Kind { Null, Int, Real, Text, Blob };
  std::variant<std::monostate, std::int64_t, double, std::string, Blob> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const SavedValue&) const = default;
};

// One row: (column name, value) pairs in the table's column order.
using SavedColumn = std::pair<std::string, SavedValue>;
using SavedRow = std::vector<SavedColumn>;

// deleted-meeting.json: when the meeting was binned, its meetings row, and its meeting_segments
// rows in rowid order (without the segment id, so restored segments get new ids).
struct Snapshot {
  std::int64_t binned_at_ms = 0;
  SavedRow meeting;
  std::vector<SavedRow> segments;

  bool operator==(const Snapshot&) const = default;
};

// The tables a saved row can come from or go back to.
enum class SavedTable { Meetings, MeetingSegments };
// "meetings" or "meeting_segments".
std::string_view table_name(SavedTable table);

inline constexpr std::string_view kSnapshotFileName = "deleted-meeting.json";
inline constexpr std::string_view kSelectSavedMeeting = "SELECT * FROM meetings WHERE id = ?1";
inline constexpr std::string_view kSelectSavedSegments =
    "SELECT * FROM meeting_segments WHERE meeting_id = ?1 ORDER BY rowid";

// The snapshot's exact text (compact, keys in the order above).
std::string encode_snapshot(const Snapshot& snapshot);
// The snapshot of `meeting` and of the rows `sql` (meeting id as ?1) gives, each keeping the
// result columns named in `columns`: the bytes encode_snapshot writes for the same rows, printed
// straight from the statement as SQLite stored each value. Nothing (and no error) when a text or a
// column name is not valid UTF-8: those rows need read_saved_rows and encode_snapshot.
std::expected<std::optional<std::string>, core::sqlite::Error> encode_snapshot_from_rows(
    core::sqlite::Database& db, std::int64_t binned_at_ms, const SavedRow& meeting, std::string_view sql,
    std::string_view meeting_id, const std::vector<std::string>& columns);
// The same through the general record writer alone (encode_snapshot writes the usual snapshot
// itself and leaves a text that is not valid UTF-8 to this one; the two give the same bytes).
std::string encode_snapshot_with_codec(const Snapshot& snapshot);
// The whole snapshot, strictly read (a missing or repeated key, a wrong type or an unknown value
// name is an error with the JSON reader's message).
std::expected<Snapshot, std::string> decode_snapshot(std::string_view text);
// The same through the general JSON reader alone (decode_snapshot reads the usual text in one
// pass of its own and leaves everything else to this one; the two agree on every text).
std::expected<Snapshot, std::string> decode_snapshot_tree(std::string_view text);
// decode_snapshot's answer without the segments: the whole text is read and judged the same way
// (the same errors), but the segment rows are not kept (restore_snapshot_text reads them again).
std::expected<Snapshot, std::string> decode_snapshot_head(std::string_view text);
// Only binned_at_ms and the meeting row, the segments neither kept nor judged: for a caller that
// hands the text to restore_snapshot_text next, which judges every segment as it puts it in and
// changes nothing when one is refused. A text whose head this reader does not take is read whole,
// as decode_snapshot_head reads it.
std::expected<Snapshot, std::string> decode_snapshot_meeting(std::string_view text);
// Only binned_at_ms; every other key is ignored (a damaged segment list does not hide the age).
std::expected<std::int64_t, std::string> decode_binned_at_ms(std::string_view text);
// The bytes of <entry>/deleted-meeting.json, or the file system's error text.
std::expected<std::string, std::string> read_snapshot_text(const std::filesystem::path& entry);
// Reads <entry>/deleted-meeting.json with decode_snapshot; the file system's error text, or the
// reader's.
std::expected<Snapshot, std::string> read_snapshot_file(const std::filesystem::path& entry);

// The table's column names in table order, leaving out a sole INTEGER primary key (the rowid
// alias): every column of meetings, every column but id of meeting_segments.
std::expected<std::vector<std::string>, core::sqlite::Error> table_columns(core::sqlite::Database& db, SavedTable table);

// Runs `sql` (a constant of the program with the meeting id as ?1) and keeps, of each result row,
// the result columns named in `columns`, in result order, each with its storage class.
std::expected<std::vector<SavedRow>, core::sqlite::Error> read_saved_rows(core::sqlite::Database& db, std::string_view sql,
                                                                          std::string_view meeting_id,
                                                                          const std::vector<std::string>& columns);

// Inserts the pairs of `row` whose names are in `columns` (exact, case-sensitive; in the row's
// order; names quoted with any double quote doubled), each value bound with its own type. None
// left: "a saved <table> row has no columns the table still has"; otherwise the database's text.
std::expected<void, std::string> reinsert_saved_row(core::sqlite::Database& db, SavedTable table, const SavedRow& row,
                                                    const std::vector<std::string>& columns);

// In one transaction (BEGIN DEFERRED) the meeting row, then each segment row in order; any
// failure rolls everything back (nothing of the meeting remains) and is returned.
std::expected<void, std::string> restore_saved_rows(core::sqlite::Database& db, const SavedRow& meeting,
                                                    const std::vector<SavedRow>& segments,
                                                    const std::vector<std::string>& meeting_columns,
                                                    const std::vector<std::string>& segment_columns);

// restore_saved_rows with the meeting row and segments of a snapshot's text, each segment put in
// as it is read rather than all of them read first. The answer is restore_saved_rows' on
// decode_snapshot's rows: a text decode_snapshot refuses gives its error and changes nothing.
std::expected<void, std::string> restore_snapshot_text(core::sqlite::Database& db, std::string_view text,
                                                       const std::vector<std::string>& meeting_columns,
                                                       const std::vector<std::string>& segment_columns);

// True when every Text value of the rows is valid UTF-8 (a snapshot keeps text as JSON strings).
bool saved_text_is_utf8(const SavedRow& row);

}  // namespace orvalo::managers::meeting

namespace orvalo::core::json {

// SavedValue's externally tagged form ("Null", {"Int":n}, {"Real":x}, {"Text":s}, {"Blob":[..]}).
template <>
struct Codec<::orvalo::managers::meeting::SavedValue> {
  static void encode(Writer& w, const ::orvalo::managers::meeting::SavedValue& v);
  static Status decode(const nlohmann::json& v, ::orvalo::managers::meeting::SavedValue& out);
  static TypeShape describe(TypeRegistry&) { return TypeShape(AnyShape{}); }
};

}  // namespace orvalo::core::json
