#include "managers/meeting/bin_view.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/cloud_restore.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/recently_deleted.h"
#include "managers/meeting/saved_rows.h"
#include "shell/app.h"

namespace orvalo::managers::meeting {

namespace fs = std::filesystem;
namespace sqlite = ::orvalo::core::sqlite;

namespace {

constexpr const char* kTarget = kManagerTarget;

const SavedValue* column(const SavedRow& row, std::string_view name) {
  for (const auto& [n, value] : row)
    if (n == name) return &value;
  return nullptr;
}

// The entry as its snapshot tells it; `damaged` says why it cannot.
BinnedMeeting read_entry(const fs::path& entry, const std::string& id, std::int64_t now_ms) {
  BinnedMeeting out{.id = id};
  const BinEntryAge age = bin_entry_age(entry);
  out.binned_at_ms = age.at;
  out.days_left = days_left(age, now_ms);
  auto text = read_snapshot_text(entry);
  if (!text) {
    out.damaged = entry_present(entry / kSnapshotFileName) ? text.error() : std::string(kNoSnapshot);
    return out;
  }
  auto snapshot = decode_snapshot_head(*text);
  if (!snapshot) {
    out.damaged = snapshot.error();
    return out;
  }
  const SavedValue* saved_id = column(snapshot->meeting, "id");
  if (saved_id == nullptr || saved_id->kind() != SavedValue::Kind::Text || std::get<std::string>(saved_id->value) != id) {
    out.damaged = fmt::format("the meeting set aside as {} is a different meeting", id);
    return out;
  }
  if (const SavedValue* title = column(snapshot->meeting, "title"); title && title->kind() == SavedValue::Kind::Text)
    out.title = std::get<std::string>(title->value);
  if (const SavedValue* started = column(snapshot->meeting, "started_at"); started && started->kind() == SavedValue::Kind::Int)
    out.started_at = std::get<std::int64_t>(started->value);
  return out;
}

}  // namespace

std::expected<std::vector<BinnedMeeting>, std::string> list_recently_deleted(MeetingManager& manager) {
  std::vector<fs::path> entries;
  {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(manager.bin_dir, ec))) return std::vector<BinnedMeeting>{};
    fs::directory_iterator it(manager.bin_dir, ec);
    if (ec) return std::unexpected(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(ec.message());
      entries.push_back(it->path());
    }
  }
  auto db = history::open_connection(manager.db_path);
  if (!db) return std::unexpected(std::move(db).error().message);

  const std::int64_t now_ms = manager.clock().now_unix_ms();
  std::vector<BinnedMeeting> out;
  for (const auto& entry : entries) {
    const std::string id = entry.filename().string();
    if (auto checked = check_meeting_id(id); !checked) {
      logging::warn(kTarget, "Recently deleted: left out an entry: {}", checked.error());
      continue;
    }
    auto bin_lock = manager.lock_bin();
    if (!is_real_folder(entry)) {
      if (entry_present(entry)) logging::debug(kTarget, "Recently deleted: {} is no folder, left out", id);
      continue;  // gone meanwhile, or something the sweep removes
    }
    auto in_library = db->query_value<std::int64_t>("SELECT COUNT(*) FROM meetings WHERE id = ?1", id);
    if (!in_library) return std::unexpected(std::move(in_library).error().message);
    if (*in_library > 0) continue;  // a bin cut short: the meeting is still in the library
    out.push_back(read_entry(entry, id, now_ms));
  }
  std::stable_sort(out.begin(), out.end(), [](const BinnedMeeting& a, const BinnedMeeting& b) {
    const std::int64_t ta = a.binned_at_ms.value_or(std::numeric_limits<std::int64_t>::min());
    const std::int64_t tb = b.binned_at_ms.value_or(std::numeric_limits<std::int64_t>::min());
    if (ta != tb) return ta > tb;
    return a.id < b.id;
  });
  return out;
}

std::expected<void, std::string> restore_binned_meeting(MeetingManager& manager, std::string_view id_view) {
  const std::string id(id_view);
  if (auto checked = check_meeting_id(id); !checked) return std::unexpected(checked.error());
  const fs::path entry = manager.bin_dir / id;
  if (!is_real_folder(entry)) return std::unexpected(std::string(kBinEntryMissing));

  auto opened = history::open_connection(manager.db_path);
  if (!opened) return std::unexpected(std::move(opened).error().message);
  sqlite::Database& db = *opened;
  auto restored = restore_from_bin(manager, db, id);
  if (!restored) return std::unexpected(std::move(restored).error());
  switch (*restored) {
    case BinRestore::Restored:
      break;
    case BinRestore::NoSnapshot:
      // Erased meanwhile, or an entry that never got its snapshot.
      return std::unexpected(entry_present(entry) ? std::string(kReadingDeletedMeeting) : std::string(kBinEntryMissing));
    case BinRestore::InLibrary:
      return std::unexpected(std::string(kBinMeetingInLibrary));
    case BinRestore::FolderTaken:
      return std::unexpected(std::string(kBinFolderTaken));
  }

  // The history entry bin_meeting deleted comes back with the meeting; its failure is not the
  // restore's.
  if (manager.app() != nullptr) {
    if (auto history = manager.app()->state().try_get<history::HistoryManager>()) {
      auto stmt = db.prepare("SELECT title, source, started_at FROM meetings WHERE id = ?1");
      if (stmt && stmt->bind(1, id) && stmt->step().value_or(false)) {
        auto title = stmt->get<std::string>(0);
        auto source = stmt->get<std::optional<std::string>>(1);
        auto started_at = stmt->get<std::int64_t>(2);
        if (title && source && started_at)
          (void)history->upsert_by_file_name(id, *title, source->value_or("unknown"), *started_at / 1000);
      }
    }
  }
  logging::info(kTarget, "Meeting {}: restored from Recently deleted", id);
  emit_meetings_updated(manager.app());
  return {};
}

}  // namespace orvalo::managers::meeting
