/*
 * Reads and edits the rows of meetings, meeting_segments and meeting_folders, turning database
 * errors into the texts the callers answer with. The detail reads meet in read_detail, which loads
 * the meeting, maps its segments row by row, passes each through a cache of opened Zoom names and
 * adds the roster last. Most edits check their argument and hand one UPDATE to write_row, while
 * the action-item toggle and the folder rename run several statements on a connection of their
 * own. No state outlives a call: connections, statements and the name cache are locals.
 * Announcements go out only after the writes have succeeded, so a listener that reloads finds the
 * new values.
 */
#include "commands/meetings/library.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "audio_toolkit/text/unicode.h"
#include "core/expected.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "managers/history/database.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/records.h"
#include "managers/meeting/transcript_helpers.h"

namespace orvalo::commands::meetings {
namespace {

namespace fs = std::filesystem;
namespace sqlite = core::sqlite;
namespace mm = managers::meeting;
namespace history = managers::history;

// Both overloads give an unexpected string, so any function here can return fail(...) whatever its
// success type is. The sqlite one keeps only the message.
std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> fail(const sqlite::Error& error) { return std::unexpected(error.message); }

// The column order is a contract with segment_from_row, which reads by position. The text has to
// end in the ORDER BY list, because read_detail appends a further sort key and the LIMIT to it.
constexpr std::string_view kSegmentQuery =
    "SELECT id, meeting_id, speaker, start_ms, end_ms, text, speaker_name, speaker_name_manual, "
    "speaker_name_zoom_origin FROM meeting_segments WHERE meeting_id = ?1 ORDER BY start_ms ASC";

// Joins prefix and meeting id with nothing between them. The result is the label handed to the
// opener along with the stored value, so it differs for each meeting.
std::string labels_label(std::string_view meeting_id) {
  std::string label(zoom::kLabelsLabelPrefix);
  label += meeting_id;
  return label;
}

// Indices 0 to 8 follow the SELECT list of kSegmentQuery; a column added in the middle shifts all
// the later ones. The first column that does not convert ends the mapping with its error, and
// read_detail then leaves that row out.
std::expected<mm::MeetingSegment, sqlite::Error> segment_from_row(const sqlite::Statement& row) {
  mm::MeetingSegment s;
  s.id = ORVALO_TRY(row.get<std::int64_t>(0));
  s.meeting_id = ORVALO_TRY(row.get<std::string>(1));
  s.speaker = ORVALO_TRY(row.get<std::string>(2));
  s.start_ms = ORVALO_TRY(row.get<std::int64_t>(3));
  s.end_ms = ORVALO_TRY(row.get<std::int64_t>(4));
  s.text = ORVALO_TRY(row.get<std::string>(5));
  s.speaker_name = ORVALO_TRY(row.get<std::optional<std::string>>(6));
  s.speaker_name_manual = ORVALO_TRY(row.get<bool>(7));
  s.speaker_name_zoom_origin = ORVALO_TRY(row.get<bool>(8));
  return s;
}

// Opens the Zoom-origin names of one meeting's segments, each distinct stored value once.
class LabelOpener {
 public:
  LabelOpener(const fs::path& account_folder, std::string_view meeting_id)
      : opener_(account_folder), meeting_id_(meeting_id) {}

  // The segment's name as shown: opened when it is a Zoom name, null when that fails.
  void open(mm::MeetingSegment& segment) {
    // A missing origin flag counts as not from Zoom, so typed names and unnamed segments pass
    // through unchanged.
    if (!segment.speaker_name || !segment.speaker_name_zoom_origin.value_or(false)) return;
    // The entry is made with a null name before the opening is tried. A failure therefore stays
    // cached as null and is not tried again: 500 segments holding 3 distinct stored values lead to
    // 3 openings, whether those succeed or not.
    auto [it, fresh] = opened_.try_emplace(*segment.speaker_name);
    if (fresh) {
      auto plain = open_zoom_speaker_label(opener_, meeting_id_, it->first);
      if (plain) it->second = std::move(*plain);
    }
    // Copied, not moved, since later segments with the same stored value need the entry too. After
    // a failed opening this puts null in place of the sealed text, which must not reach the
    // interface as a name.
    segment.speaker_name = it->second;
  }

 private:
  zoom::ZoomDataOpener opener_;
  std::string meeting_id_;
  std::map<std::string, std::optional<std::string>, std::less<>> opened_;  // stored value -> plain name
};

// One statement on a connection of its own; announced when asked to.
template <typename... Args>
std::expected<void, std::string> write_row(const LibraryTarget& target, bool announce, std::string_view sql,
                                           const Args&... args) {
  // The arguments bind to ?1, ?2 and so on in the order given. No transaction is opened, so SQLite
  // commits the statement by itself before the announcement. The number of changed rows is not
  // looked at.
  auto db = history::open_connection(target.db_path);
  if (!db) return fail(db.error());
  if (auto done = db->execute(sql, args...); !done) return fail(done.error());
  if (announce) mm::emit_meetings_updated(target.emitter);
  return {};
}

// Appends `name` unless the list already holds it ignoring ASCII case.
void append_folder(std::vector<std::string>& list, std::string name) {
  // Only ASCII letters are folded: "work" is dropped after "Work", but "École" and "école" both
  // stay.
  for (const auto& present : list) {
    if (core::eq_ignore_ascii_case(present, name)) return;
  }
  list.push_back(std::move(name));
}

}  // namespace

std::expected<std::vector<Meeting>, sqlite::Error> load_all_meetings(const fs::path& db_path) {
  auto db = ORVALO_TRY(history::open_connection(db_path));
  // The column list comes from the same module as meeting_from_row, which reads the row by
  // position, so it should not be spelled out here.
  auto stmt = ORVALO_TRY(db.prepare("SELECT " + std::string(mm::kMeetingColumns) + " FROM meetings ORDER BY started_at DESC"));
  std::vector<Meeting> meetings;
  for (;;) {
    auto more = stmt.step();
    if (!more || !*more) break;
    if (auto m = mm::meeting_from_row(stmt)) meetings.push_back(std::move(*m));
  }
  return meetings;
}

std::expected<std::string, std::string> open_zoom_speaker_label(zoom::ZoomDataOpener& opener, std::string_view meeting_id,
                                                                std::string_view stored) {
  // An opening error is returned as it is. Only bytes that opened but are not UTF-8 get
  // kLabelNotText, and the string is built after that check.
  auto plain = ORVALO_TRY(opener.open(labels_label(meeting_id), stored));
  if (!core::is_valid_utf8(plain.view())) return fail(kLabelNotText);
  return std::string(plain.view());
}

std::expected<std::string, std::string> open_zoom_speaker_label(const fs::path& account_folder,
                                                                std::string_view meeting_id, std::string_view stored) {
  // This opener lasts for one label. Code that opens many labels of a meeting should keep one
  // opener and call the other overload, as LabelOpener does.
  zoom::ZoomDataOpener opener(account_folder);
  return open_zoom_speaker_label(opener, meeting_id, stored);
}

namespace {

// The detail with the segments in [offset, offset + limit) of the start order (all of them
// without a limit).
std::expected<MeetingDetail, std::string> read_detail(const fs::path& db_path, std::string_view id,
                                                      std::optional<std::pair<std::int64_t, std::int64_t>> window) {
  MeetingDetail detail;
  detail.meeting = ORVALO_TRY(mm::load_meeting(db_path, id));
  const fs::path account_folder = db_path.parent_path();
  // A bare file name such as "history.db" has an empty parent path, which leaves no folder in
  // which to look up the Zoom keys.
  if (account_folder.empty()) return fail(kInvalidAccountPath);

  auto db = history::open_connection(db_path);
  if (!db) return fail(db.error());
  {
    // The number of segments first, so that a long meeting's list is made once, not grown.
    if (auto count = db->query_value<std::int64_t>("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = ?1", id);
        count && *count > 0) {
      std::int64_t wanted = *count;
      // With 50 segments, offset 45 and limit 20 this is 5; with offset 60 the difference is -10
      // and is clamped to 0. The value only sizes the reservation, so a failed count does not fail
      // the read.
      if (window) wanted = std::clamp<std::int64_t>(*count - window->first, 0, window->second);
      detail.segments.reserve(static_cast<std::size_t>(wanted));
    }
    std::string query(kSegmentQuery);
    // id breaks ties of start_ms, so that consecutive windows neither repeat nor skip a segment.
    if (window) query += ", id ASC LIMIT ?2 OFFSET ?3";
    auto stmt = db->prepare(query);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind(1, id); !bound) return fail(bound.error());
    if (window) {
      // The window holds offset then limit, while the SQL takes the limit as ?2 and the offset as
      // ?3, hence the crossed order.
      if (auto bound = stmt->bind(2, window->second); !bound) return fail(bound.error());
      if (auto bound = stmt->bind(3, window->first); !bound) return fail(bound.error());
    }
    LabelOpener labels(account_folder, id);
    for (;;) {
      auto more = stmt->step();
      if (!more || !*more) break;
      auto segment = segment_from_row(*stmt);
      if (!segment) continue;
      labels.open(*segment);
      detail.segments.push_back(std::move(*segment));
    }
  }
  auto roster = db->query_value<std::string>("SELECT zoom_roster FROM meetings WHERE id = ?1", id);
  if (!roster) return fail(roster.error());
  if (auto names = zoom::read_zoom_roster(account_folder, id, *roster)) detail.zoom_participants = std::move(*names);
  return detail;
}

}  // namespace

std::expected<MeetingDetail, std::string> get_meeting_detail(const fs::path& db_path, std::string_view id) {
  return read_detail(db_path, id, std::nullopt);
}

std::expected<MeetingDetail, std::string> get_meeting_detail_part(const fs::path& db_path, std::string_view id,
                                                                  std::uint32_t offset, std::uint32_t limit) {
  if (limit == 0 || limit > kDetailPartLimit) return fail(kDetailPartTooLong);
  // Both numbers are widened to signed 64 bits, so that subtracting an offset past the end from
  // the count goes negative instead of wrapping round.
  return read_detail(db_path, id, std::pair<std::int64_t, std::int64_t>{offset, limit});
}

std::expected<void, std::string> update_meeting_title(const LibraryTarget& target, std::string_view id,
                                                      std::string_view title) {
  // The limit counts characters, not bytes: 300 two-byte letters take 600 bytes and pass, while
  // 301 letters of any kind are refused before the database is opened.
  if (audio_toolkit::text::char_count(title) > kMeetingTitleLimit) return fail(kMeetingTitleTooLong);
  {
    // The inner scope closes this connection before write_row opens the next one.
    auto db = history::open_connection(target.db_path);
    if (!db) return fail(db.error());
    (void)db->execute("UPDATE meetings SET title_custom = 1 WHERE id = ?1", id);
  }
  return write_row(target, true, "UPDATE meetings SET title = ?1 WHERE id = ?2", title, id);
}

std::expected<void, std::string> update_meeting_notes(const LibraryTarget& target, std::string_view id,
                                                      std::string_view notes) {
  if (audio_toolkit::text::char_count(notes) > kMeetingNotesLimit) return fail(kMeetingNotesTooLong);
  return write_row(target, false, "UPDATE meetings SET user_notes = ?1 WHERE id = ?2", notes, id);
}

std::expected<void, std::string> update_meeting_template(const LibraryTarget& target, std::string_view id,
                                                         std::string_view template_id) {
  return write_row(target, true, "UPDATE meetings SET template_id = ?1 WHERE id = ?2", template_id, id);
}

std::expected<void, std::string> set_meeting_sections(const LibraryTarget& target, std::string_view id,
                                                      const std::vector<MeetingSection>& sections) {
  // One statement sets both columns, so no reader can see the new sections beside the old summary
  // error.
  return write_row(target, true, "UPDATE meetings SET sections = ?1, summary_error = NULL WHERE id = ?2",
                   mm::serialize_meeting_sections(sections), id);
}

std::expected<void, std::string> set_meeting_action_items(const LibraryTarget& target, std::string_view id,
                                                          const std::vector<MeetingActionItem>& items) {
  // Replaces the whole stored list with the caller's. To change one item's state without
  // overwriting other edits, toggle_meeting_action_item reads the list afresh.
  return write_row(target, true, "UPDATE meetings SET action_items = ?1 WHERE id = ?2", mm::serialize_action_items(items),
                   id);
}

std::expected<void, std::string> toggle_meeting_action_item(const LibraryTarget& target, std::string_view id,
                                                            std::uint32_t index) {
  auto db = history::open_connection(target.db_path);
  if (!db) return fail(db.error());
  // The read and the write are one step: an edit of the row made in between is not replaced.
  auto tx = sqlite::Transaction::begin(*db, sqlite::TransactionMode::Immediate);
  // Immediate mode takes SQLite's write lock here, before the read, and not at the UPDATE. The
  // error returns below all leave before the commit.
  if (!tx) return fail(tx.error());
  auto stmt = db->prepare("SELECT " + std::string(mm::kMeetingColumns) + " FROM meetings WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return fail(bound.error());
  auto found = stmt->step();
  if (!found) return fail(found.error());
  if (!*found) return std::unexpected("Meeting not found: " + std::string(id));
  auto meeting = mm::meeting_from_row(*stmt);
  if (!meeting) return fail(meeting.error());
  std::vector<MeetingActionItem> items = std::move(meeting->action_items);
  // Also covers an empty list, where even index 0 is refused. With 3 items the valid indices are 0
  // to 2.
  if (index >= items.size()) return fail(kActionItemOutOfRange);
  items[index].done = !items[index].done;
  // The SELECT has been stepped once and still stands on its row; resetting it ends that read
  // before the same row is updated and the transaction commits.
  stmt->reset();
  if (auto done = db->execute("UPDATE meetings SET action_items = ?1 WHERE id = ?2", mm::serialize_action_items(items), id);
      !done)
    return fail(done.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  // Sent after the commit, because a listener reading on another connection would still see the
  // old list before it.
  mm::emit_meetings_updated(target.emitter);
  return {};
}

std::expected<void, std::string> set_meeting_share_optout(const LibraryTarget& target, std::string_view id, bool optout) {
  return write_row(target, true, "UPDATE meetings SET share_optout = ?1 WHERE id = ?2", optout, id);
}

std::expected<void, std::string> set_meeting_share_consent(const LibraryTarget& target, std::string_view id,
                                                           bool consent) {
  return write_row(target, true, "UPDATE meetings SET share_consent = ?1 WHERE id = ?2", consent, id);
}

std::optional<std::string> folder_argument(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  // A view into the caller's string, copied on return. "  Work " becomes "Work", and a name of
  // spaces alone becomes no folder.
  const std::string_view trimmed = core::unicode_trim(*folder);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<std::optional<std::string>, std::string> bounded_folder_argument(const std::optional<std::string>& folder) {
  std::optional<std::string> name = folder_argument(folder);
  // Measured after trimming, so 100 letters with spaces around them are still accepted.
  if (name && audio_toolkit::text::char_count(*name) > kFolderNameLengthLimit) return fail(kFolderNameTooLong);
  return name;
}

std::expected<void, std::string> set_meeting_folder(const LibraryTarget& target, std::string_view id,
                                                    const std::optional<std::string>& folder) {
  const std::optional<std::string> name = ORVALO_TRY(bounded_folder_argument(folder));
  // Without a name the column becomes NULL, which get_meeting_folders leaves out. The folder table
  // is not touched; a new name appears in the list through the meeting row itself.
  return write_row(target, true, "UPDATE meetings SET folder = ?1 WHERE id = ?2", name, id);
}

std::expected<std::vector<std::string>, std::string> rename_meeting_folder(const LibraryTarget& target,
                                                                           std::string_view from,
                                                                           const std::optional<std::string>& to) {
  // Checked before anything is opened, so a name that is too long changes nothing. Only the target
  // is trimmed; `from` is compared exactly as given.
  const std::optional<std::string> into = ORVALO_TRY(bounded_folder_argument(to));
  auto db = history::open_connection(target.db_path);
  if (!db) return fail(db.error());
  std::vector<std::string> ids;
  {
    // The ids must be collected before the UPDATE: afterwards these meetings cannot be told from
    // those that were already in the target folder.
    auto stmt = db->prepare("SELECT id FROM meetings WHERE folder = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind(1, from); !bound) return fail(bound.error());
    for (;;) {
      auto more = stmt->step();
      if (!more) return fail(more.error());
      if (!*more) break;
      if (auto id = stmt->get<std::string>(0)) ids.push_back(std::move(*id));
    }
  }
  // Renaming a folder to itself: the steps below would drop its own row from the folder table.
  if (into && *into == from) return ids;
  // Without a target this writes NULL and so unfiles the meetings. If no meeting is in `from`, it
  // matches no row and the folder table is still brought up to date below.
  if (auto moved = db->execute("UPDATE meetings SET folder = ?1 WHERE folder = ?2", into, from); !moved)
    return fail(moved.error());
  if (into) {
    // Renaming into a folder that the table already lists is a merge, so an existing row is kept
    // and is not an error.
    if (auto kept = db->execute("INSERT OR IGNORE INTO meeting_folders (name) VALUES (?1)", *into); !kept)
      return fail(kept.error());
  }
  // Runs with or without a target: after a rename it removes the old name, and without a target it
  // is what deletes the folder.
  if (auto dropped = db->execute("DELETE FROM meeting_folders WHERE name = ?1", from); !dropped)
    return fail(dropped.error());
  mm::emit_meetings_updated(target.emitter);
  return ids;
}

std::expected<std::vector<std::string>, std::string> get_meeting_folders(const fs::path& db_path) {
  // These come first and are already present when the stored names are added, so a stored
  // "business" is not listed again.
  std::vector<std::string> list = {"Business", "Personal"};
  auto db = history::open_connection(db_path);
  if (!db) return fail(db.error());
  // The first query finds folders known only from a meeting, the second those that hold no
  // meeting. Each is sorted by itself, not the whole list: meetings in "Work" and "alpha" with
  // table names "Beta" and "work" give Business, Personal, alpha, Work, Beta.
  for (std::string_view sql :
       {"SELECT DISTINCT folder FROM meetings WHERE folder IS NOT NULL AND folder != '' ORDER BY folder COLLATE NOCASE",
        "SELECT name FROM meeting_folders ORDER BY name COLLATE NOCASE"}) {
    auto stmt = db->prepare(sql);
    if (!stmt) return fail(stmt.error());
    // The generic names it leaves out are the list's first two anyway.
    for (auto& name : mm::folder_name_rows(*stmt, std::numeric_limits<std::size_t>::max())) append_folder(list, std::move(name));
  }
  return list;
}

}  // namespace orvalo::commands::meetings
