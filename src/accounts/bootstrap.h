// Account start-up: decides, before any manager exists, which account this process runs for.
// The core initialisation calls, in this order (with `data_dir` = core::app_support_dir()):
//
//   std::filesystem::create_directories(data_dir);
//   auto lock = accounts::lock_accounts(data_dir);          // registry.h; hold it for the call
//   auto ok = lock ? accounts::bootstrap(data_dir, cli.account) : std::unexpected(lock.error());
//   // drop the lock; on failure log error "Account bootstrap failed: {}" and go on
//   auto folder = accounts::app_data_folder();              // per-account files go here
//
// The bootstrap moves a single-account installation into accounts/<slot>/ once (the history
// database and its -wal/-shm/-journal companions as one unit, after a TRUNCATE checkpoint), parks
// a leftover root history.db, processes pending deletions, makes the first slot of a fresh
// install, resolves `--account` (slot id, or e-mail in any ASCII letter case) and records the
// process-wide ActiveAccount. Main thread, once, under accounts.lock.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "accounts/registry.h"

namespace orvalo::accounts {

// The account this process runs for; set once by the bootstrap and fixed afterwards.
struct ActiveAccount {
  std::string slot;
  std::filesystem::path account_dir;  // accounts/<slot>, or the data folder itself in the legacy layout
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  bool pending = false;
  bool legacy_layout = false;
};

// A copy of the record, or nullopt before (or without) a successful bootstrap.
std::optional<ActiveAccount> active_account_record();
// Sets the record unless it is already set (answers whether it was taken).
bool record_active_account(ActiveAccount account);
// For tests: clears the record and the signed-in identity.
void reset_account_state_for_tests();

// The folder for per-account files: the active account's folder, else the application data
// folder, else an error text.
std::expected<std::filesystem::path, std::string> app_data_folder();

// The user bound in this process (bind_account) first, else the active entry's user id.
std::optional<std::string> active_account_key();
struct SignedInIdentity {
  std::optional<std::string> user_id;
  std::optional<std::string> email;
};
void set_signed_in_identity(std::optional<std::string> user_id, std::optional<std::string> email);
SignedInIdentity signed_in_identity();

// True while an account command is relaunching the application.
bool account_switch_in_progress();
void set_account_switch_in_progress(bool value);

// The slot named by `option` (slot id byte for byte, else e-mail in ASCII lower case), else the
// registry's `active` when it names an entry, else the first entry; nullopt without entries.
std::optional<std::string> resolve_account_slot(const Registry& registry, const std::optional<std::string>& option);

// The start-up step; the caller holds accounts.lock.
std::expected<void, std::string> bootstrap(const std::filesystem::path& data_dir,
                                           const std::optional<std::string>& account_option,
                                           const SealingKeyRemover& remover = {});

}  // namespace orvalo::accounts
