// The speaker names of a meeting: one label for every segment (set_meeting_speaker_name), and the
// name of one transcript segment (rename_segment_speaker); both declared in library.h.
#include <nlohmann/json.hpp>
#include <utility>

#include "audio_toolkit/text/unicode.h"
#include "commands/meetings/library.h"
#include "core/expected.h"
#include "core/unicode.h"
#include "managers/history/database.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/transcript_helpers.h"

namespace orvalo::commands::meetings {
namespace {

namespace fs = std::filesystem;
namespace sqlite = core::sqlite;
namespace mm = managers::meeting;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// What a rename needs to know of the row before it changes. With zoom_origin set, speaker_name
// holds sealed text and has to be opened before it can be compared with a typed name.
struct SegmentRow {
  std::string speaker;
  std::optional<std::string> speaker_name;
  bool zoom_origin = false;
};

// Both ids must match, so a segment id that belongs to another meeting ends in the "no rows" error
// and the rename stops before any write.
std::expected<SegmentRow, sqlite::Error> read_segment(sqlite::Database& db, std::int64_t segment_id,
                                                      std::string_view meeting_id) {
  auto stmt = ORVALO_TRY(db.prepare(
      "SELECT speaker, speaker_name, speaker_name_zoom_origin FROM meeting_segments WHERE id = ?1 AND meeting_id = ?2"));
  ORVALO_TRY_VOID(stmt.bind_all(segment_id, meeting_id));
  if (!ORVALO_TRY(stmt.step())) return std::unexpected(sqlite::Error{sqlite::kNoRows, "Query returned no rows"});
  SegmentRow row;
  row.speaker = ORVALO_TRY(stmt.get<std::string>(0));
  row.speaker_name = ORVALO_TRY(stmt.get<std::optional<std::string>>(1));
  row.zoom_origin = ORVALO_TRY(stmt.get<bool>(2));
  return row;
}

// The value to store for a Zoom name: refused unless the labels key can be trusted to be the one
// the meeting's other sealed names use, and unless the name is still on the roster (or is the
// segment's own Zoom name unchanged); then sealed under the labels key.
std::expected<std::string, std::string> sealed_zoom_name(sqlite::Database& db, const fs::path& account_folder,
                                                         std::string_view meeting_id, const std::string& name,
                                                         bool unchanged) {
  // The search covers all meetings, not just this one, because the labels key belongs to the
  // account folder that they share. While no sealed name exists the key check is skipped.
  auto sealed_exist = db.query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM meeting_segments WHERE speaker_name_zoom_origin = 1)");
  if (!sealed_exist) return std::unexpected(std::move(sealed_exist).error().message);
  if (*sealed_exist) {
    // Sealing under a newly made key would leave every existing sealed name unreadable.
    auto present = ORVALO_TRY(zoom::zoom_labels_key_exists(account_folder));
    if (!present) return fail(kLabelsKeyMissing);
  }
  // This runs for an unchanged name too, so a failed read of the meeting's row refuses the rename
  // in either case.
  auto stored = db.query_value<std::string>("SELECT zoom_roster FROM meetings WHERE id = ?1", meeting_id);
  if (!stored) return std::unexpected(std::move(stored).error().message);
  if (!unchanged) {
    // A roster that cannot be read leaves listed false and gets the same refusal as a name that is
    // no longer on it. The comparison is exact, including letter case.
    auto roster = zoom::read_zoom_roster(account_folder, meeting_id, *stored);
    bool listed = false;
    if (roster) {
      for (const auto& participant : *roster) listed = listed || participant == name;
    }
    if (!listed) return fail(kZoomSuggestionGone);
  }
  // The label includes the meeting id, so equal names in two meetings are sealed under different
  // labels.
  std::string label(zoom::kLabelsLabelPrefix);
  label += meeting_id;
  return zoom::encrypt_zoom_data(account_folder, label, name, true);
}

// Does one segment's rename on the caller's connection: checks first, then up to two updates. It
// opens no transaction itself, so the caller must hold one, or a failure in the second update
// would leave the spread names behind. It sends no event either; callers do that after their
// commit.
std::expected<void, std::string> rename_in(sqlite::Database& db, const fs::path& db_path, const SpeakerRename& rename) {
  auto segment = read_segment(db, rename.segment_id, rename.meeting_id);
  if (!segment) return std::unexpected(std::move(segment).error().message);

  // Trimming comes before the length check, so white space at the ends does not count towards the
  // limit, and a name of spaces alone becomes empty and clears the segment's name.
  const std::string name(core::unicode_trim(rename.name));
  if (audio_toolkit::text::char_count(name) > kSpeakerNameLimit) return fail(kSpeakerNameTooLong);
  const fs::path account_folder = db_path.parent_path();
  if (account_folder.empty()) return fail(kInvalidAccountPath);

  // Sealed text cannot be compared with the typed name, so it is opened first. A label that fails
  // to open counts as changed.
  bool unchanged = false;
  if (segment->speaker_name && segment->zoom_origin) {
    auto current = open_zoom_speaker_label(account_folder, rename.meeting_id, *segment->speaker_name);
    unchanged = current && *current == name;
  }
  // Saving the same Zoom name again keeps it sealed even when the request does not mark it as one.
  // With "Ana" sealed in the row, "Ana" is sealed again without asking the roster, while "Anna"
  // without the mark is stored as plain text.
  const bool zoom = rename.zoom_origin || unchanged;

  // Stays without a value for an empty name, which the update below writes as null.
  std::optional<std::string> value;
  if (!name.empty()) value = zoom ? ORVALO_TRY(sealed_zoom_name(db, account_folder, rename.meeting_id, name, unchanged)) : name;

  const auto named = mm::load_meeting_json_map(db, mm::SpeakerMapColumn::SpeakerNames, rename.meeting_id);
  // Spreads the name to the speaker's other segments, unless the meeting already has a label for
  // that speaker. Names set by hand are kept: if segments 1, 2 and 3 share a speaker and 3 was
  // named by hand, renaming 1 also changes 2 but not 3. Clearing a name never spreads.
  if (rename.cascade && value && !named.contains(segment->speaker)) {
    auto spread = db.execute(
        "UPDATE meeting_segments SET speaker_name = ?1, speaker_name_zoom_origin = ?2 "
        "WHERE meeting_id = ?3 AND speaker = ?4 AND id != ?5 AND speaker_name_manual = 0",
        *value, zoom, rename.meeting_id, segment->speaker, rename.segment_id);
    if (!spread) return std::unexpected(std::move(spread).error().message);
  }
  // The flags follow the value. Clearing a name also resets both of them, so a later cascade may
  // fill this segment again and a null is never marked as sealed, even if the request had the Zoom
  // mark.
  auto set = db.execute(
      "UPDATE meeting_segments SET speaker_name = ?1, speaker_name_manual = ?2, speaker_name_zoom_origin = ?3 "
      "WHERE id = ?4 AND meeting_id = ?5",
      value, value.has_value(), value.has_value() && zoom, rename.segment_id, rename.meeting_id);
  if (!set) return std::unexpected(std::move(set).error().message);
  return {};
}

}  // namespace

// Changes the meeting's label map and leaves the segment rows alone. An empty name removes the
// label. The length check comes before the maps are read, so a refused name writes nothing.
std::expected<void, std::string> set_meeting_speaker_name(const LibraryTarget& target, std::string_view id,
                                                          std::string_view speaker, std::string_view name) {
  auto db = managers::history::open_connection(target.db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  const std::string trimmed(core::unicode_trim(name));
  if (audio_toolkit::text::char_count(trimmed) > kSpeakerNameLimit) return fail(kSpeakerNameTooLong);
  mm::SpeakerMap names = mm::load_meeting_json_map(*db, mm::SpeakerMapColumn::SpeakerNames, id);
  if (trimmed.empty()) names.erase(std::string(speaker));
  else names[std::string(speaker)] = trimmed;
  // The guess for this speaker goes whether the label was set or removed, so it cannot reappear
  // once the label is cleared.
  mm::SpeakerMap guesses = mm::load_meeting_json_map(*db, mm::SpeakerMapColumn::SpeakerGuesses, id);
  guesses.erase(std::string(speaker));
  // With the default handler, dump throws on invalid UTF-8. Replacing the bad bytes lets a damaged
  // old label be written back instead of blocking each later change to the map.
  const auto as_json = [](const mm::SpeakerMap& map) {
    return nlohmann::json(map).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // Both columns go in one statement, so a label and its outdated guess are never stored side by
  // side.
  auto updated = db->execute("UPDATE meetings SET speaker_names = ?1, speaker_guesses = ?2 WHERE id = ?3",
                             as_json(names), as_json(guesses), id);
  if (!updated) return std::unexpected(std::move(updated).error().message);
  mm::emit_meetings_updated(target.emitter);
  return {};
}

// The transaction joins the spread to the other segments with the segment's own update. The event
// follows the commit, so listeners that reload find the new names.
std::expected<void, std::string> rename_segment_speaker(const LibraryTarget& target, const SpeakerRename& rename) {
  auto db = managers::history::open_connection(target.db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return std::unexpected(std::move(tx).error().message);
  ORVALO_TRY_VOID(rename_in(*db, target.db_path, rename));  // the transaction rolls back on any error
  if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed).error().message);
  mm::emit_meetings_updated(target.emitter);
  return {};
}

// Gives one name to the listed segments and to no others, since cascade is off. The limit is
// tested before the database is opened, and repeated ids count towards it.
std::expected<void, std::string> rename_segments_speaker(const LibraryTarget& target, const SegmentsRename& rename) {
  if (rename.segment_ids.size() > kSegmentRenameLimit) return fail(kTooManySegments);
  // An empty list is a success that opens nothing and sends no event.
  if (rename.segment_ids.empty()) return {};
  auto db = managers::history::open_connection(target.db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  auto tx = sqlite::Transaction::begin(*db);
  if (!tx) return std::unexpected(std::move(tx).error().message);
  // Each round sees the rows written by the earlier ones, so a repeated id just takes the same
  // name again.
  for (const std::int64_t segment_id : rename.segment_ids) {
    // The transaction rolls back on any error: either every segment takes the name or none.
    ORVALO_TRY_VOID(rename_in(*db, target.db_path,
                              {.meeting_id = rename.meeting_id,
                               .segment_id = segment_id,
                               .name = rename.name,
                               .cascade = false,
                               .zoom_origin = rename.zoom_origin}));
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(std::move(committed).error().message);
  mm::emit_meetings_updated(target.emitter);
  return {};
}

}  // namespace orvalo::commands::meetings
