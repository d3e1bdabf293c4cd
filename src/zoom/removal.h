// Removing Zoom data from an account folder, and keeping what is needed to remove it later.
//
// - The removal references (zoom-removal-watches.json, sealed under "label:removal-watches"): the
//   leases of authorizations whose imported speaker names may still be in the archive.
// - The removal (finish_pending_zoom_removal): every Zoom trace of the folder goes (rosters,
//   imported names with secure delete, checkpoints and VACUUM, the files, both keys) and the
//   "zoom-removal-pending" marker goes last, so an interrupted removal is repeated whole.
// - The clean-up (clear_zoom_connection_data): the saved connection and the rosters go, imported
//   names and what removes them stay.
// - The storage upgrade (upgrade_zoom_storage): seals a plain credentials file and plain rosters,
//   under its own "zoom-storage-upgrade-pending" marker.
//
// Every operation takes the credentials path and works in its parent folder; its history.db is
// opened on a connection of its own (busy timeout 5 s) and skipped when absent. Callers hold the
// Zoom operation lock and have checked the operation is current. Sentences: messages.h.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zoom/credentials.h"

namespace orvalo::core::sqlite {
class Database;
}

namespace orvalo::zoom {

inline constexpr std::string_view kRemovalWatchesFileName = "zoom-removal-watches.json";
inline constexpr std::string_view kRemovalPendingFileName = "zoom-removal-pending";
inline constexpr std::string_view kUpgradePendingFileName = "zoom-storage-upgrade-pending";
inline constexpr std::size_t kMaxWatchesFileBytes = 65536;
inline constexpr std::size_t kMaxRetainedLeases = 64;

// The retained leases (empty when the file is absent); kWatchesUnreadable when the file cannot be
// read, is larger than 65,536 bytes, or is not a JSON array of at most 64 well-formed leases.
std::expected<std::vector<Lease>, std::string> read_zoom_removal_watches(const std::filesystem::path& credentials_path);
// Adds `lease` unless it is listed already (then nothing is written); kTooManyLeases for a lease
// that is not well-formed or a 65th one.
std::expected<void, std::string> retain_zoom_lease(const std::filesystem::path& credentials_path, const Lease& lease);
// Replaces the references file with `sealed` (private temporary file and rename).
std::expected<void, std::string> write_zoom_removal_watches(const std::filesystem::path& watches_path,
                                                            std::string_view sealed);
// Deletes the references file; absent is success, else kCleanupFailed.
std::expected<void, std::string> remove_zoom_removal_watches(const std::filesystem::path& credentials_path);

// Writes the "zoom-removal-pending" marker ("removed\n", 0600, flushed); kMarkRemovalFailed.
std::expected<void, std::string> mark_zoom_removal_pending(const std::filesystem::path& credentials_path);
// Whether the marker is there.
bool zoom_removal_pending(const std::filesystem::path& credentials_path);
// The whole removal; the marker is deleted last, so a failure is repeated from the start later.
std::expected<void, std::string> finish_pending_zoom_removal(const std::filesystem::path& credentials_path);
// "PRAGMA wal_checkpoint(TRUNCATE)": success only when it was not busy and checkpointed every
// frame (kCheckpointBusy otherwise); kCheckpointFailed when the query fails.
std::expected<void, std::string> checkpoint_zoom_database(core::sqlite::Database& db);
// Seals older plain credentials and rosters (see the header).
std::expected<void, std::string> upgrade_zoom_storage(const std::filesystem::path& credentials_path);

// Whether any segment carries an imported Zoom name; false without history.db.
std::expected<bool, std::string> imported_zoom_names_exist(const std::filesystem::path& credentials_path);
// With imported names: ensure_zoom_labels_removable; otherwise nothing.
std::expected<void, std::string> check_zoom_labels_key(const std::filesystem::path& credentials_path);
// Imported names stay removable: the labels key exists, and a removal reference exists or is
// retained from the saved connection's lease.
std::expected<void, std::string> ensure_zoom_labels_removable(const std::filesystem::path& credentials_path);
// Clears the saved connection and the rosters; answers whether imported names remain (then the
// labels key and the references stay).
std::expected<bool, std::string> clear_zoom_connection_data(const std::filesystem::path& credentials_path);

}  // namespace orvalo::zoom
