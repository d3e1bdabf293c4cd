#include "managers/meeting/recently_deleted.h"

#include <sys/stat.h>

#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "managers/meeting/manager.h"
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

// When the entry went into the bin: the snapshot's binned_at_ms, else its modification time.
std::optional<std::int64_t> binned_at(const fs::path& entry) {
  if (auto text = read_snapshot_text(entry)) {
    if (auto at = decode_binned_at_ms(*text)) return *at;
  }
  return modified_ms(entry);
}

}  // namespace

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
  std::size_t erased = 0;
  for (const auto& entry : entries) {
    auto bin_lock = manager.lock_bin();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(entry, ec))) continue;  // restored or erased meanwhile
    const auto at = binned_at(entry);
    if (at && *at >= cutoff) continue;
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
