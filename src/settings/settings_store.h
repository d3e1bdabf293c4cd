// Reading and writing the settings record through the store files.
//
//   AppSettings s = settings::get_settings();          // rebuilt from the files on every call
//   settings::update_settings([](AppSettings& s) { s.push_to_talk = false; });   // read-change-write
//   settings::write_settings(std::move(s));            // logs a failure, never reports it
//   if (auto saved = settings::store_settings(change); !saved) return saved;   // commands: answered
//
// Files: "settings_store.json" (computer-wide keys, and every key while no account folder is
// active) and "accounts/<slot>/settings_store.json" (the 52 account-scoped keys, the sealed
// credentials under "secrets"). Credentials are sealed on every write (settings_secrets/secrets.h).
//
// Thread-safety: every function is safe from any thread. update_settings holds one process-wide
// lock across its load, change and save, so concurrent updates never lose each other's changes;
// get_settings reads (and writes back a migration) under the same lock. A plain write_settings
// can still race an update: every read-change-write goes through update_settings.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "settings/app_settings.h"
#include "settings/default_bindings.h"

namespace orvalo::settings {

class Store;

// The 52 keys stored in the account's own file when it has one.
std::span<const std::string_view> account_scoped_keys();

// The active account's record; never fails (the defaults in the worst case).
AppSettings get_settings();
// Saves the record; on error logs "Failed to persist settings: {}".
void write_settings(AppSettings settings);
// Saves the record; on error the in-memory stores are rolled back and the error text returned.
std::expected<void, std::string> save_settings_store(AppSettings settings);
// get_settings, `change`, save_settings_store under the process-wide update lock. `change` must
// not call update_settings itself.
std::expected<void, std::string> update_settings(const std::function<void(AppSettings&)>& change);

// A change that may decline: its error text refuses the change, and the record is not written.
using CheckedChange = std::function<std::expected<void, std::string>(AppSettings&)>;
// How update_settings_checked failed: the change declined (`declined`, its text) or the save failed.
struct UpdateFailure {
  bool declined = false;
  std::string message;
};
// update_settings with a change that may decline; a declined change writes nothing.
std::expected<void, UpdateFailure> update_settings_checked(const CheckedChange& change);

// The text a settings command answers, and logs, when its save failed: "Failed to persist
// settings: {}" with the store's error.
std::string persist_failure_text(std::string_view error);

// The change step of the settings commands: update_settings; a failed save is logged as
// persist_failure_text (error, the settings target) and answered with that text, the stored and
// in-memory settings left as they were, so the caller reports it instead of success.
[[nodiscard]] std::expected<void, std::string> store_settings(const std::function<void(AppSettings&)>& change);
// The same with a change that may decline: answers its refusal (nothing written), or the failed
// save as above.
[[nodiscard]] std::expected<void, std::string> store_settings_checked(const CheckedChange& change);

// Tests: `hook` runs once, on the thread of the next get_settings, after its read (and outside
// its own lock, but inside an update_settings that called it). It lets a test put a second
// writer between a read and its write.
void set_next_read_hook_for_tests(std::function<void()> hook);

// Seals the record and writes it: the account file first, then the computer-wide file.
std::expected<void, std::string> split_settings_by_scope(const AppSettings& settings, Store& top, Store& active);
// Repairs a store that has no "settings" from its file, its ".bak" or by setting the file aside.
void recover_settings_store(Store& store, const std::optional<std::filesystem::path>& path);

// The store seam of ensure_default_bindings, over the functions above.
class StoreSettingsAccess final : public SettingsAccess {
 public:
  AppSettings get_settings() override;
  void write_settings(AppSettings settings) override;
  std::expected<void, std::string> update_settings(const std::function<void(AppSettings&)>& change) override;
};

// Makes logging::set_log_level persist `log_level` through update_settings.
void install_log_level_store();

// The waits of the empty-file re-reads (default: real sleeps); nullptr restores the default.
void set_recovery_sleeper(core::Sleeper* sleeper);

}  // namespace orvalo::settings
