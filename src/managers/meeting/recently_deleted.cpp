#include "managers/meeting/recently_deleted.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/sqlite.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/saved_rows.h"

namespace orvalo::managers::meeting {

namespace fs = std::filesystem;

namespace {

// The entry's own modification time in ms since the epoch; none when it cannot be read or does
// not fit a non-negative 64-bit millisecond count.
std::optional<std::int64_t> modified_ms(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return std::nullopt;
  const auto seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  const auto nanos = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  if (seconds < 0 || nanos < 0) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (seconds > (kMax - nanos / 1'000'000) / 1000) return std::nullopt;
  return seconds * 1000 + nanos / 1'000'000;
}

// Whether the meetings table still has a row with this id; none when it cannot be told (no
// database, or it fails).
class MeetingRows {
 public:
  explicit MeetingRows(const fs::path& db_path) : db_path_(db_path) {}
  std::optional<bool> has(const std::string& id) {
    if (!tried_) {
      tried_ = true;
      std::error_code ec;
      if (fs::exists(db_path_, ec)) {
        if (auto opened = history::open_connection(db_path_)) db_.emplace(std::move(*opened));
      }
    }
    if (!db_) return std::nullopt;
    auto found = db_->query_value<std::int64_t>("SELECT COUNT(*) FROM meetings WHERE id = ?1", id);
    if (!found) return std::nullopt;
    return *found > 0;
  }

 private:
  fs::path db_path_;
  bool tried_ = false;
  std::optional<core::sqlite::Database> db_;
};

}  // namespace

BinEntryAge bin_entry_age(const fs::path& entry) {
  if (auto text = read_snapshot_text(entry)) {
    if (auto at = decode_binned_at_ms(*text)) return {.at = *at};
  } else if (is_real_folder(entry) && !entry_present(entry / kSnapshotFileName)) {
    return {.keep = true};
  }
  return {.at = modified_ms(entry)};
}

std::optional<std::uint32_t> days_left(const BinEntryAge& age, std::int64_t now_ms) {
  if (age.keep) return std::nullopt;
  if (!age.at) return 0u;  // the next pass erases it
  constexpr std::int64_t kDayMs = 86'400'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t until = *age.at > kMax - kBinKeepMs ? kMax : *age.at + kBinKeepMs;
  const std::int64_t now = std::max<std::int64_t>(now_ms, 0);  // a clock before 1970 counts as 1970
  if (until <= now) return 0u;
  const std::int64_t left = until - now;
  const std::int64_t days = left / kDayMs + (left % kDayMs != 0 ? 1 : 0);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(days, std::numeric_limits<std::uint32_t>::max()));
}

bool return_entry_to_library(MeetingManager& manager, const fs::path& entry, const std::string& id) {
  const fs::path folder = manager.meetings_dir / id;
  if (!is_real_folder(entry) || entry_present(folder)) return false;
  if (auto made = core::create_private_folders(manager.meetings_dir); !made) return false;
  if (auto moved = core::rename_durably(entry, folder); !moved) {
    logging::warn(kManagerTarget, "Meeting {}: couldn't bring its folder back from Recently deleted: {}", id,
                  moved.error());
    return false;
  }
  std::error_code ec;
  fs::remove(folder / kSnapshotFileName, ec);
  fs::remove(folder / (std::string(kSnapshotFileName) + ".tmp"), ec);
  logging::info(kManagerTarget, "Meeting {}: still in the library, so its folder is back from Recently deleted", id);
  return true;
}

std::size_t sweep_bin_once(MeetingManager& manager) {
  const std::int64_t cutoff = manager.clock().now_unix_ms() - kBinKeepMs;
  std::vector<fs::path> entries;
  {
    std::error_code ec;
    fs::directory_iterator it(manager.bin_dir, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
  }
  MeetingRows rows(manager.db_path);
  std::size_t erased = 0;
  for (const auto& entry : entries) {
    auto bin_lock = manager.lock_bin();
    std::error_code ec;
    if (!entry_present(entry)) continue;  // restored or erased meanwhile
    const std::string id = entry.filename().string();
    // Never erase what the library may still need: a meeting with its row, or one that cannot be
    // looked up now (the next pass asks again).
    const auto in_library = rows.has(id);
    if (!in_library) continue;
    if (*in_library) {
      return_entry_to_library(manager, entry, id);
      continue;
    }
    const BinEntryAge age = bin_entry_age(entry);
    if (age.keep || (age.at && *age.at >= cutoff)) continue;
    fs::remove_all(entry, ec);  // a symbolic link is removed itself, never followed
    if (!ec) ++erased;
  }
  if (erased > 0) logging::info(kManagerTarget, "Recently deleted: erased {} meetings kept 30 days", erased);
  return erased;
}

void sweep_recently_deleted(std::shared_ptr<MeetingManager> manager, core::Sleeper& sleeper) {
  if (!sleeper.sleep_for(kSweepFirstWait)) return;
  while (true) {
    sweep_bin_once(*manager);
    if (!sleeper.sleep_for(kSweepPeriod)) return;
  }
}

void start_recently_deleted_sweeper(std::shared_ptr<MeetingManager> manager) {
  // Never interrupted and never destroyed: the detached sweeper may still wait on it at exit.
  static core::RealSleeper* const sleeper = new core::RealSleeper;
  std::thread([manager = std::move(manager)]() mutable { sweep_recently_deleted(std::move(manager), *sleeper); }).detach();
}

}  // namespace orvalo::managers::meeting
