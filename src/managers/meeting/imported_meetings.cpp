#include "managers/meeting/imported_meetings.h"

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "audio_toolkit/text/unicode.h"
#include "core/expected.h"
#include "core/strings.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"

namespace orvalo::managers::meeting {

namespace sqlite = ::orvalo::core::sqlite;
namespace text = ::orvalo::audio_toolkit::text;

namespace {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool has_control_character(std::string_view id) {
  for (const auto& cp : text::decode(id)) {
    if (cp.value < 0x20 || (cp.value >= 0x7F && cp.value <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

std::expected<std::filesystem::path, std::string> import_home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home || !core::is_valid_utf8(home)) return std::unexpected(std::string("no home directory"));
  return std::filesystem::path(home);
}

std::expected<void, std::string> check_imported_meeting_id(std::string_view id) {
  if (id.size() > kMaxImportedIdBytes) return std::unexpected("id longer than " + std::to_string(kMaxImportedIdBytes) + " bytes");
  if (has_control_character(id)) return std::unexpected(std::string("id holds a control character"));
  // The reason without the id itself: ids come from outside data and are not logged.
  if (!check_meeting_id(id)) return std::unexpected(std::string("id cannot name a meeting folder"));
  return {};
}

std::string single_section_json(std::string_view body, std::string_view heading, std::string_view id) {
  nlohmann::ordered_json section;
  section["body"] = std::string(body);
  section["heading"] = std::string(heading);
  section["id"] = std::string(id);
  return nlohmann::ordered_json::array({section}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::expected<ImportWriter, std::string> ImportWriter::open(const ImportTarget& target) {
  auto db = history::open_connection(target.db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  // The writer only appends, one meeting per transaction: a small page cache does, and a long
  // transcript's pages then go to the log as they fill instead of staying in memory.
  (void)db->exec("PRAGMA cache_size=-2048");
  return ImportWriter(target, std::move(*db));
}

bool ImportWriter::is_present(const std::string& id) {
  auto stmt = db_.prepare("SELECT 1 FROM meetings WHERE id = ?1");
  if (!stmt || !stmt->bind_all(id)) return false;
  auto row = stmt->step();
  return row && *row;
}

bool ImportWriter::holds_same_meeting(const std::string& id, const ImportedMeetingRow& row) {
  auto meeting = db_.prepare("SELECT title, sections FROM meetings WHERE id = ?1");
  if (!meeting || !meeting->bind_all(id)) return false;
  auto found = meeting->step();
  if (!found || !*found) return false;
  auto title = meeting->get<std::string>(0);
  auto sections = meeting->get<std::string>(1);
  if (!title || !sections || *title != row.title || *sections != row.sections) return false;
  auto stmt = db_.prepare("SELECT speaker, start_ms, text FROM meeting_segments WHERE meeting_id = ?1 ORDER BY id");
  if (!stmt || !stmt->bind_all(id)) return false;
  std::size_t i = 0;
  for (;; ++i) {
    auto more = stmt->step();
    if (!more) return false;
    if (!*more) break;
    auto speaker = stmt->get<std::string>(0);
    auto start = stmt->get<std::int64_t>(1);
    auto text = stmt->get<std::string>(2);
    if (i >= row.segments.size() || !speaker || !start || !text) return false;
    const auto& want = row.segments[i];
    if (*speaker != want.speaker || *start != want.start_ms || *text != want.text) return false;
  }
  return i == row.segments.size();
}

std::expected<void, sqlite::Error> ImportWriter::insert(const ImportedMeetingRow& row) {
  auto tx = ORVALO_TRY(sqlite::Transaction::begin(db_, sqlite::TransactionMode::Immediate));
  ORVALO_TRY(db_.execute(
      "INSERT INTO meetings (id, title, source, template_id, started_at, duration_ms, status, has_system_audio, "
      "sections, speaker_names, folder, participants, user_notes, usage_reported) "
      "VALUES (?1, ?2, ?3, 'standard', ?4, ?5, 'ready', 0, ?6, ?7, ?8, ?9, ?10, 1)",
      row.id, row.title, row.source, row.started_at, row.duration_ms, row.sections, row.speaker_names, row.folder,
      row.participants, row.user_notes));
  if (!row.segments.empty()) {
    auto stmt = ORVALO_TRY(db_.prepare(
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES (?1, ?2, ?3, ?4, ?5)"));
    for (const auto& segment : row.segments) {
      stmt.reset();
      ORVALO_TRY_VOID(stmt.bind_all(row.id, segment.speaker, segment.start_ms, segment.end_ms, segment.text));
      ORVALO_TRY_VOID(stmt.run());
    }
  }
  ORVALO_TRY_VOID(tx.commit());
  return {};
}

ImportWriter::Outcome ImportWriter::write(const ImportedMeetingRow& row, std::size_t position) {
  if (auto usable = check_imported_meeting_id(row.id); !usable) {
    logging::warn(kMeetingLogTarget, "Import skipped the meeting at position {}: {}", position, usable.error());
    ++skipped_;
    return Outcome::UnusableId;
  }
  // A check that fails treats the meeting as absent; the insert then settles it.
  if (is_present(row.id) || (row.earlier_id && holds_same_meeting(*row.earlier_id, row))) {
    ++skipped_;
    return Outcome::Present;
  }
  if (auto inserted = insert(row); !inserted) {
    logging::warn(kMeetingLogTarget, "Meeting {} not imported: {}", row.id, inserted.error().message);
    ++skipped_;
    return Outcome::Failed;
  }
  if (target_.history) {
    (void)target_.history->upsert_by_file_name(row.id, row.title, row.source, row.started_at / 1000);
  }
  ++imported_;
  return Outcome::Imported;
}

GranolaImportReport ImportWriter::finish(std::string_view label, std::size_t total) {
  if (imported_ > 0) emit_meetings_updated(target_.emitter);
  logging::info(kMeetingLogTarget, "{}: {} imported, {} skipped of {}", label, imported_, skipped_, total);
  (void)db_.close();
  return GranolaImportReport{imported_, skipped_, static_cast<std::uint32_t>(total)};
}

}  // namespace orvalo::managers::meeting
