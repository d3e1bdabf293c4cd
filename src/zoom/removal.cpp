/*
 * Removes Zoom data from an account folder, and converts older unencrypted data to the sealed
 * form. Both jobs work on the credentials file, the keys, the list of retained leases and the Zoom
 * columns of history.db. Marker files record that a removal or an upgrade has begun, and each is
 * deleted as the last step, so an interrupted run can be repeated. Database changes are committed
 * before the files that belong to them are touched. While imported names remain, disconnecting
 * keeps the lease that refers to them.
 */
#include "zoom/removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/expected.h"
#include "core/sqlite.h"
#include "settings_secrets/crypto.h"
#include "zoom/messages.h"
#include "zoom/operation.h"
#include "zoom/private_files.h"
#include "zoom/sealing.h"

namespace orvalo::zoom {
namespace {

namespace fs = std::filesystem;
namespace sqlite = core::sqlite;
namespace crypto = settings_secrets;

// The list is written and read under this one label; both sides must agree on it.
constexpr std::string_view kWatchesLabel = "label:removal-watches";
constexpr std::string_view kHistoryFileName = "history.db";
// How long a statement waits for another connection's lock on history.db before it fails.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

constexpr std::string_view kSealedRosterExists =
    "SELECT EXISTS(SELECT 1 FROM meetings WHERE zoom_roster LIKE 'orvalo-zoom-v1:%')";
// "[]" is the cleared state, so those rows need no conversion. A NULL roster is skipped as well,
// because comparing NULL is never true in SQL.
constexpr std::string_view kOlderRosters =
    "SELECT id,zoom_roster FROM meetings WHERE zoom_roster != '[]' AND zoom_roster NOT LIKE 'orvalo-zoom-v1:%'";
constexpr std::string_view kImportedNamesExist =
    "SELECT EXISTS(SELECT 1 FROM meeting_segments WHERE speaker_name_zoom_origin=1)";
constexpr std::string_view kClearRosters = "UPDATE meetings SET zoom_roster='[]'";
// Touches only names that came from Zoom; names from elsewhere keep their text. The flag is reset
// in the same statement, so a second run finds no rows.
constexpr std::string_view kClearImportedNames =
    "UPDATE meeting_segments SET speaker_name=NULL,speaker_name_manual=0,speaker_name_zoom_origin=0 "
    "WHERE speaker_name_zoom_origin=1";

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

fs::path history_path(const fs::path& folder) { return folder / kHistoryFileName; }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// history.db of the folder on a connection of our own, or nullopt when there is none; `failure`
// when it cannot be opened.
std::expected<std::optional<sqlite::Database>, std::string> open_history(const fs::path& folder,
                                                                         std::string_view failure) {
  const fs::path path = history_path(folder);
  if (!path_exists(path)) return std::optional<sqlite::Database>{};
  auto db = sqlite::Database::open(path);
  if (!db || !db->set_busy_timeout(kBusyTimeout)) return fail(failure);
  return std::optional<sqlite::Database>{std::move(*db)};
}

// Deletes `path`; absent counts as deleted.
bool remove_file(const fs::path& path) {
  std::error_code ec;
  // An absent file makes remove answer false without setting `ec`, which is why only `ec` is
  // looked at.
  fs::remove(path, ec);
  return !ec;
}

// The whole file when it is at most `limit` bytes; nullopt when absent; `failure` otherwise.
std::expected<std::optional<std::string>, std::string> read_limited(const fs::path& path, std::size_t limit,
                                                                    std::string_view failure) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // Tested before `ec`, because status may set `ec` for an absent path too, and absence is not a
  // failure here.
  if (status.type() == fs::file_type::not_found) return std::optional<std::string>{};
  if (ec) return fail(failure);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(failure);
  std::string content;
  char chunk[4096];
  // The last read usually comes up short and fails, yet gcount still holds its bytes: a 5000-byte
  // file arrives as 4096 and then 904.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    content.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so an oversized file is given up after at most one chunk beyond
    // the limit.
    if (content.size() > limit) return fail(failure);
  }
  if (in.bad()) return fail(failure);
  return std::optional<std::string>{std::move(content)};
}

std::expected<bool, std::string> names_exist_in(sqlite::Database& db) {
  auto found = db.query_value<std::int64_t>(kImportedNamesExist);
  if (!found) return fail(message::kInspectNames);
  return *found != 0;
}

}  // namespace

// An absent file means an empty list, while a file that cannot be read, opened or parsed is an
// error. retain_zoom_lease relies on the difference: it must not replace a list it could not read.
// A single malformed lease fails the whole list.
std::expected<std::vector<Lease>, std::string> read_zoom_removal_watches(const fs::path& credentials_path) {
  const fs::path folder = ORVALO_TRY(zoom_account_folder(credentials_path));
  auto content = ORVALO_TRY(read_limited(zoom_file_beside(credentials_path, kRemovalWatchesFileName),
                                         kMaxWatchesFileBytes, message::kWatchesUnreadable));
  if (!content) return std::vector<Lease>{};
  auto opened = ORVALO_TRY(decrypt_zoom_data(folder, kWatchesLabel, *content));
  auto leases = json::decode_text<std::vector<Lease>>(opened.view());
  if (!leases || leases->size() > kMaxRetainedLeases) return fail(message::kWatchesUnreadable);
  for (const auto& lease : *leases)
    if (!lease_well_formed(lease)) return fail(message::kWatchesUnreadable);
  return std::move(*leases);
}

std::expected<void, std::string> retain_zoom_lease(const fs::path& credentials_path, const Lease& lease) {
  auto leases = ORVALO_TRY(read_zoom_removal_watches(credentials_path));
  // Looked up before the limit is checked, so retaining a known lease again succeeds without a
  // write, even when the list is full.
  for (const auto& listed : leases)
    if (listed == lease) return {};
  if (!lease_well_formed(lease) || leases.size() >= kMaxRetainedLeases) return fail(message::kTooManyLeases);
  leases.push_back(lease);
  const fs::path folder = ORVALO_TRY(zoom_account_folder(credentials_path));
  std::string plain = json::encode(leases);
  auto sealed = encrypt_zoom_data(folder, kWatchesLabel, plain, true);
  // Wiped on success and failure alike, as the result is only checked afterwards.
  crypto::cleanse(plain);
  if (!sealed) return std::unexpected(std::move(sealed).error());
  return write_zoom_removal_watches(zoom_file_beside(credentials_path, kRemovalWatchesFileName), *sealed);
}

std::expected<void, std::string> write_zoom_removal_watches(const fs::path& watches_path, std::string_view sealed) {
  std::error_code ec;
  if (!watches_path.parent_path().empty()) fs::create_directories(watches_path.parent_path(), ec);
  // `ec` can only be set when the path has a parent; a bare file name skips the folder creation
  // and passes.
  if (ec) return fail(message::kWatchesUnwritable);
  return replace_private_file(watches_path, sealed, message::kWatchesUnwritable);
}

std::expected<void, std::string> remove_zoom_removal_watches(const fs::path& credentials_path) {
  if (!remove_file(zoom_file_beside(credentials_path, kRemovalWatchesFileName))) return fail(message::kCleanupFailed);
  return {};
}

std::expected<void, std::string> mark_zoom_removal_pending(const fs::path& credentials_path) {
  // The content does not matter to zoom_removal_pending, which only asks whether the file exists.
  if (!write_private_file(zoom_file_beside(credentials_path, kRemovalPendingFileName), "removed\n"))
    return fail(message::kMarkRemovalFailed);
  return {};
}

bool zoom_removal_pending(const fs::path& credentials_path) {
  return path_exists(zoom_file_beside(credentials_path, kRemovalPendingFileName));
}

std::expected<void, std::string> checkpoint_zoom_database(sqlite::Database& db) {
  auto stmt = db.prepare("PRAGMA wal_checkpoint(TRUNCATE);");
  if (!stmt) return fail(message::kCheckpointFailed);
  auto row = stmt->step();
  if (!row || !*row) return fail(message::kCheckpointFailed);
  auto busy = stmt->get<std::int64_t>(0);
  auto log = stmt->get<std::int64_t>(1);
  auto done = stmt->get<std::int64_t>(2);
  if (!busy || !log || !done) return fail(message::kCheckpointFailed);
  if (*busy != 0 || *log != *done) return fail(message::kCheckpointBusy);
  return {};
}

// Carries out the whole removal without testing the pending marker itself; that is left to the
// caller. The marker is deleted last, so a failure at any earlier step leaves it for another
// attempt. Clearing rows and deleting files can be repeated, because rows already cleared and
// files already absent count as success.
std::expected<void, std::string> finish_pending_zoom_removal(const fs::path& credentials_path) {
  const fs::path folder = ORVALO_TRY(zoom_account_folder(credentials_path));
  auto db = ORVALO_TRY(open_history(folder, message::kRemoveParticipantsRetry));
  if (db) {
    // Makes SQLite overwrite deleted content with zeros rather than leave it in free space. It
    // applies to this connection, so it has to come before the updates.
    if (!db->exec("PRAGMA secure_delete=ON;")) return fail(message::kRemoveParticipantsRetry);
    {
      // The inner block ends the transaction before the checkpoint and the VACUUM, neither of
      // which can run inside it.
      auto tx = sqlite::Transaction::begin(*db);
      if (!tx) return fail(message::kRemoveParticipantsRetry);
      if (!db->exec(kClearRosters)) return fail(message::kRemoveParticipantsRetry);
      if (!db->exec(kClearImportedNames)) return fail(message::kRemoveNamesRetry);
      if (!tx->commit()) return fail(message::kRemoveParticipantsRetry);
    }
    // The first checkpoint brings the cleared rows into the main file, and VACUUM rebuilds that
    // file without its old pages. In WAL mode the rebuild passes through the log, hence the second
    // checkpoint.
    ORVALO_TRY_VOID(checkpoint_zoom_database(*db));
    if (!db->exec("VACUUM;")) return fail(message::kRemovalUnfinished);
    ORVALO_TRY_VOID(checkpoint_zoom_database(*db));
    db.reset();
  }
  if (!remove_file(credentials_path)) return fail(message::kRemoveConnectionRetry);
  ORVALO_TRY_VOID(remove_zoom_removal_watches(credentials_path));
  ORVALO_TRY_VOID(delete_zoom_keys(folder));
  if (!remove_file(zoom_file_beside(credentials_path, kRemovalPendingFileName))) return fail(message::kRemovalUnfinished);
  return {};
}

// Works in two halves. The first only inspects, and returns if there is nothing to convert and no
// marker. The second sets the marker, seals the rosters in one transaction, then the credentials,
// compacts the database and deletes the marker. After an interruption, values already sealed are
// skipped and the rest is taken up again.
std::expected<void, std::string> upgrade_zoom_storage(const fs::path& credentials_path) {
  const fs::path folder = ORVALO_TRY(zoom_account_folder(credentials_path));
  const fs::path marker = zoom_file_beside(credentials_path, kUpgradePendingFileName);

  std::optional<Credentials> plain_credentials;
  bool sealed_credentials = false;
  {
    // The largest size_t value, so in effect no limit.
    auto content = read_limited(credentials_path, static_cast<std::size_t>(-1), message::kInspectConnection);
    if (!content) return std::unexpected(std::move(content).error());
    if (*content) {
      // The prefix alone separates the sealed form from plain JSON; whether the value can be
      // decrypted is not tried here.
      if ((*content)->starts_with(kMainPrefix)) {
        sealed_credentials = true;
      } else {
        plain_credentials = parse_credentials(**content);
        // Wiped before the parse result is tested, so both outcomes clear the buffer.
        crypto::cleanse(**content);
        if (!plain_credentials) return fail(message::kUpgradeConnection);
      }
    }
  }

  auto db = ORVALO_TRY(open_history(folder, message::kUpgradeParticipants));
  bool sealed_rosters = false;
  if (db) {
    auto found = db->query_value<std::int64_t>(kSealedRosterExists);
    if (!found) return fail(message::kInspectParticipants);
    sealed_rosters = *found != 0;
  }
  // Has to come before any encryption below, which may create a missing key: a new key could not
  // open values sealed with the lost one.
  if (sealed_credentials || sealed_rosters) {
    if (!ORVALO_TRY(zoom_key_exists(folder))) return fail(message::kUpgradeKeyMissing);
  }

  struct OlderRoster {
    std::string id;
    std::string text;
  };
  // Rows are gathered first and updated later, so the query is finished before the table it reads
  // is changed.
  std::vector<OlderRoster> older;
  if (db) {
    auto stmt = db->prepare(kOlderRosters);
    if (!stmt) return fail(message::kInspectParticipants);
    while (true) {
      auto row = stmt->step();
      if (!row) return fail(message::kInspectParticipants);
      if (!*row) break;
      auto id = stmt->get<std::string>(0);
      auto text = stmt->get<std::string>(1);
      if (!id || !text) return fail(message::kInspectParticipants);
      older.push_back({std::move(*id), std::move(*text)});
    }
  }
  // A marker with nothing left to convert means an earlier run stopped after converting; the
  // checkpoints and VACUUM still have to be done.
  if (!plain_credentials && older.empty() && !path_exists(marker)) return {};

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(message::kUpgradeStorage);
  {
    // Set before the first change. Without O_EXCL, a marker left by an earlier run is accepted.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(message::kMarkUpgrade);
    if (::close(fd) != 0) return fail(message::kMarkUpgrade);
  }

  if (db) {
    if (!db->exec("PRAGMA secure_delete = ON;")) return fail(message::kUpgradeParticipants);
    auto tx = sqlite::Transaction::begin(*db);
    if (!tx) return fail(message::kUpgradeParticipants);
    for (auto& roster : older) {
      // The decoded list is thrown away, as only its form is being checked; the original text is
      // what gets sealed. One bad roster returns before the commit, so no roster is converted.
      if (!json::decode_text<std::vector<std::string>>(roster.text)) return fail(message::kUpgradeParticipants);
      // The label contains the meeting's id, so whoever decrypts the roster must build it from the
      // same id.
      std::string label(kRosterLabelPrefix);
      label += roster.id;
      auto sealed = encrypt_zoom_data(folder, label, roster.text, true);
      crypto::cleanse(roster.text);
      if (!sealed) return std::unexpected(std::move(sealed).error());
      if (!db->execute("UPDATE meetings SET zoom_roster = ?1 WHERE id = ?2", *sealed, roster.id))
        return fail(message::kUpgradeParticipants);
    }
    if (!tx->commit()) return fail(message::kUpgradeParticipants);
  }
  // Follows the roster commit. If this fails, the marker and the plain credentials file remain,
  // and the next run finds only the credentials left to convert.
  if (plain_credentials) ORVALO_TRY_VOID(store_zoom_credentials(credentials_path, *plain_credentials));
  if (db) {
    ORVALO_TRY_VOID(checkpoint_zoom_database(*db));
    if (!db->exec("VACUUM;")) return fail(message::kCheckpointFailed);
    ORVALO_TRY_VOID(checkpoint_zoom_database(*db));
    db.reset();
  }
  if (!remove_file(marker)) return fail(message::kUpgradeUnfinished);
  return {};
}

std::expected<bool, std::string> imported_zoom_names_exist(const fs::path& credentials_path) {
  const fs::path folder = ORVALO_TRY(zoom_account_folder(credentials_path));
  auto db = ORVALO_TRY(open_history(folder, message::kInspectNames));
  if (!db) return false;
  return names_exist_in(*db);
}

// The labels key matters only while imported names exist; without any, a missing key is no
// obstacle.
std::expected<void, std::string> check_zoom_labels_key(const fs::path& credentials_path) {
  if (ORVALO_TRY(imported_zoom_names_exist(credentials_path))) return ensure_zoom_labels_removable(credentials_path);
  return {};
}

// More than a check: with a credentials file present it adds that connection's lease to the
// retained list, so it can write. Without the file, at least one lease must already be on the
// list.
std::expected<void, std::string> ensure_zoom_labels_removable(const fs::path& credentials_path) {
  const fs::path folder = ORVALO_TRY(zoom_account_folder(credentials_path));
  if (!ORVALO_TRY(zoom_labels_key_exists(folder))) return fail(message::kLabelsKeyMissing);
  if (!path_exists(credentials_path)) {
    auto leases = ORVALO_TRY(read_zoom_removal_watches(credentials_path));
    if (leases.empty()) return fail(message::kNoRemovalReference);
    return {};
  }
  auto credentials = ORVALO_TRY(load_zoom_credentials(credentials_path));
  if (!credentials.lease) return fail(message::kLegacyWithNames);
  return retain_zoom_lease(credentials_path, *credentials.lease);
}

// Clears the rosters and the connection but leaves imported names in place. The answer says
// whether such names remain.
std::expected<bool, std::string> clear_zoom_connection_data(const fs::path& credentials_path) {
  const fs::path folder = ORVALO_TRY(zoom_account_folder(credentials_path));
  bool names = false;
  auto db = ORVALO_TRY(open_history(folder, message::kRemoveParticipants));
  if (db) {
    // Immediate takes the write lock at the start, so no other connection can add imported names
    // between the test below and the commit.
    auto tx = sqlite::Transaction::begin(*db, sqlite::TransactionMode::Immediate);
    if (!tx) return fail(message::kRemoveParticipants);
    names = ORVALO_TRY(names_exist_in(*db));
    // Runs before anything is deleted, because it reads the lease from the credentials file
    // removed further down. A failure returns with the file and keys untouched.
    if (names) ORVALO_TRY_VOID(ensure_zoom_labels_removable(credentials_path));
    if (!db->exec(kClearRosters)) return fail(message::kRemoveParticipants);
    if (!tx->commit()) return fail(message::kRemoveParticipants);
  }
  if (!remove_file(credentials_path)) return fail(message::kCleanupFailed);
  ORVALO_TRY_VOID(delete_zoom_main_key(folder));
  // With names remaining, the retained leases are kept and only the main key is gone. With none,
  // or with no history.db, the rest is deleted too.
  if (names) return true;
  ORVALO_TRY_VOID(remove_zoom_removal_watches(credentials_path));
  ORVALO_TRY_VOID(delete_zoom_keys(folder));
  return false;
}

}  // namespace orvalo::zoom
