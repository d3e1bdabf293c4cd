// The account registry: `accounts.json` in the application data folder (which accounts exist,
// which one opens next, which account folders wait for deletion, whether the single-account
// layout was moved), guarded by `accounts.lock` for every read-modify-write.
//
//   auto lock = ORVALO_TRY(accounts::lock_accounts(data_dir));        // flock, released on drop
//   auto reg = ORVALO_TRY(accounts::load_registry_for_update(data_dir)); // missing -> empty registry
//   reg.accounts.push_back(entry);
//   ORVALO_TRY_VOID(accounts::write_registry(data_dir, reg));
//
// Missing and unreadable are told apart: `load_registry_for_update` answers the empty registry for a
// missing file, and for an unreadable one first keeps a copy `accounts.json.corrupt-<time>` (the
// update fails when that copy cannot be made, so no account is ever lost to an overwrite), then
// rebuilds the registry from the account folders on disk.
// Slot ids come from a file; `is_valid_slot_id` is checked before one is used in a path, and the
// recursive delete of an account folder checks that its canonical path stays inside `accounts/`.
// Every function reads the file again (no cache); safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvalo::accounts {

inline constexpr const char* kMigrationDone = "done";
inline constexpr const char* kMigrationFromVersion = "1.12.2";

struct MigrationState {
  std::string state;                        // "done" once moved
  std::optional<std::string> from_version;  // "1.12.2" with "done"
  bool operator==(const MigrationState&) const = default;
};

struct AccountEntry {
  std::string slot;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> plan_label;
  std::optional<std::string> workspace_name;
  bool signed_in = false;
  bool legacy_owner = false;
  bool pending = false;
  std::string created_at;
  std::string last_used_at;
  bool operator==(const AccountEntry&) const = default;
};

struct Registry {
  std::uint32_t version = 1;
  std::string active;
  std::vector<AccountEntry> accounts;
  std::vector<std::string> pending_deletions;
  MigrationState migration;
  bool operator==(const Registry&) const = default;

  AccountEntry* find(std::string_view slot);
  const AccountEntry* find(std::string_view slot) const;
};

// Why a read failed: the file is not there, or it is there and cannot be used.
struct ReadError {
  enum class Kind { Missing, Unreadable };
  Kind kind = Kind::Unreadable;
  std::string message;  // the system's text, or the JSON reader's "... at line L column C"
  bool missing() const { return kind == Kind::Missing; }
};

// The open, exclusively flock'ed `accounts.lock`; closing the descriptor releases the lock.
class AccountsLock {
 public:
  explicit AccountsLock(int fd) : fd_(fd) {}
  AccountsLock(AccountsLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  AccountsLock& operator=(AccountsLock&& o) noexcept;
  AccountsLock(const AccountsLock&) = delete;
  AccountsLock& operator=(const AccountsLock&) = delete;
  ~AccountsLock();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens (creating, mode 0600) data_dir/accounts.lock and waits for an exclusive flock.
// Error: "accounts.lock: {}".
std::expected<AccountsLock, std::string> lock_accounts(const std::filesystem::path& data_dir);

// Parses registry text (unknown keys skipped, a key given twice is an error, defaults for missing
// optional keys; `version`, `active` and each entry's `slot` required).
std::expected<Registry, std::string> parse_registry(std::string_view text);
// Pretty JSON, two-space indentation, keys in table order, no final newline.
std::string serialize_registry(const Registry& registry);

// Reads data_dir/accounts.json; no lock taken.
std::expected<Registry, ReadError> read_registry(const std::filesystem::path& data_dir);
// Reads for a read-modify-write under the lock: a missing file gives the empty registry; an
// unreadable one is first copied to accounts.json.corrupt-<UTC time>, then rebuilt from the account
// folders present (rebuild_registry) and written back; the copy failing is an error (the caller
// must not write).
std::expected<Registry, std::string> load_registry_for_update(const std::filesystem::path& data_dir);
// The registry the folders under data_dir/accounts/ give: one entry per real folder with a valid
// slot id (not hidden), in slot order, created at the folder's time and last used at the newest
// change of the folder or of an entry directly in it; the most recently used one active and the
// migration done. What only the lost file held (e-mail, names, sign-in flag, pending deletions)
// stays empty. No folder: the empty registry.
Registry rebuild_registry(const std::filesystem::path& data_dir);
// For read-only callers: the registry, or the empty registry whatever the failure.
Registry read_registry_or_empty(const std::filesystem::path& data_dir);

std::expected<void, std::string> write_registry(const std::filesystem::path& data_dir, const Registry& registry);

// Temporary file beside `path` (extension replaced by "json.tmp"), write, fsync, rename, fsync the
// folder. Creates the parent folders of an absolute path.
std::expected<void, std::string> write_json_atomically(const std::filesystem::path& path, std::string_view bytes);

// Current UTC time, RFC 3339 with "+00:00" and 0, 3, 6 or 9 fraction digits.
std::string now_rfc3339();
// "s" + nanoseconds since 1970 ("s0" before the epoch).
std::string new_slot_id();

// True when `slot` can name one folder under accounts/: non-empty, no '/', no NUL, not "." or "..".
bool is_valid_slot_id(std::string_view slot);
// data_dir/accounts/<slot>, or an error for a slot id that is not one path component.
std::expected<std::filesystem::path, std::string> slot_dir(const std::filesystem::path& data_dir, std::string_view slot);

// Deletes one system credential-store entry of the settings' sealing keys, named "<slot>.<key id>"
// (the credential-store layer, through the settings' key cache, which also wipes its copy).
// Answers an error text to log, or nullopt on success or when there was no such entry.
using SealingKeyRemover = std::function<std::optional<std::string>(const std::string& account_name)>;
// The remover used when none is passed; settable once by the settings layer at start-up.
void set_sealing_key_remover(SealingKeyRemover remover);

// Key ids of the sealing keys named by F/settings_store.json and F/settings_store.json.bak.
std::vector<std::string> sealing_key_ids(const std::filesystem::path& account_folder);

// Deletes the listed folders that may be deleted (never `active`), their sealing keys and entries,
// and writes the registry when the list was not empty. Never fails; problems are logged.
void process_pending_deletions(const std::filesystem::path& data_dir, Registry& registry,
                               const SealingKeyRemover& remover = {});

// (slot, folder) of the signed-in, non-pending accounts other than `current_slot` not listed for deletion.
std::vector<std::pair<std::string, std::filesystem::path>> other_account_dirs(const Registry& registry,
                                                                              const std::filesystem::path& data_dir,
                                                                              std::string_view current_slot);

}  // namespace orvalo::accounts
