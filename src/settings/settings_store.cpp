/*
 * Rebuilds one settings record from the computer-wide store and, when an account is active, that
 * account's store, and saves it back split between the two. A read reloads and if need be repairs
 * the stores, lays the account's keys over the shared ones, opens the credentials, parses or
 * salvages the result and runs migrations, writing back only when something changed. A save runs
 * the other way: seal, split, write, and on failure roll the settings and credentials in memory
 * back. Reads and saves hold the same recursive lock, so an update can nest both without another
 * thread writing in between.
 */
#include "settings/settings_store.h"

#include <nlohmann/json.hpp>

#include <array>
#include <mutex>
#include <utility>

#include "accounts/active_account.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "settings/log_level.h"
#include "settings/migrations.h"
#include "settings/store_switches.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"

namespace orvalo::settings {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace secrets = settings_secrets;

namespace {

// Decides on which side of the split a key lives. A key missing here goes to the shared file, new
// settings included. A key added later still shows its shared value until the next save moves it;
// a key removed has its account value ignored on read and dropped by the next save. Keep the array
// size in step: too small does not compile, too large leaves empty names at the end.
constexpr std::array<std::string_view, 52> kAccountScopedKeys = {
    "ai_polish_enabled", "cloud_polish_context_enabled", "allowed_apps", "analytics_enabled",
    "app_style_mappings", "custom_words", "dictionary", "dismissed_intros", "email_client",
    "gmail_access_token", "gmail_refresh_token", "google_calendar_connected", "google_calendar_needs_reconnect",
    "google_calendar_email", "google_calendar_accounts", "history_limit", "integration_preferences",
    "learn_words_from_edits", "mcp_servers", "meeting_mode_overrides", "meetings_auto_file",
    "meetings_banner_dismissed", "meetings_beta_banner_dismissed", "meetings_detect_apps",
    "meetings_detect_disabled_apps", "meetings_enabled", "meetings_override_retired_notice",
    "meetings_transcription_mode", "post_process_api_keys", "post_process_enabled", "post_process_models",
    "post_process_polish_level", "post_process_prompts", "post_process_provider_id", "post_process_providers",
    "post_process_selected_prompt_id", "quick_ask_calendar_direct", "quick_ask_provider_id",
    "read_aloud_banner_dismissed", "read_aloud_cloud_notice_dismissed", "recording_retention_period",
    "slack_access_token", "slack_team_name", "snippets", "text_style", "transcription_mode",
    "transcription_mode_onboarding_complete", "transforms", "transforms_enabled", "tts_api_key",
    "use_sentence_rewrite_mode", "voice_commands"};

bool is_account_scoped(std::string_view key) {
  for (auto k : kAccountScopedKeys)
    if (k == key) return true;
  return false;
}

std::mutex g_sleeper_mutex;
core::Sleeper* g_sleeper = nullptr;

// The pointer is copied under the mutex but used after it is released, so a wait does not block
// set_recovery_sleeper. The sleeper is not owned and must outlive a recovery that has already
// picked it up.
void recovery_sleep(std::chrono::milliseconds d) {
  core::Sleeper* sleeper;
  {
    std::lock_guard lock(g_sleeper_mutex);
    sleeper = g_sleeper;
  }
  if (sleeper) {
    sleeper->sleep_for(d);
  } else {
    core::RealSleeper real;
    real.sleep_for(d);
  }
}

// The path with ".json" replaced by `json_suffix`.
fs::path with_extension(const fs::path& target, const std::string& json_suffix) {
  fs::path out = target;
  // Only the last extension is replaced, so "settings_store.json" with "json.bak" gives
  // "settings_store.json.bak" in the same folder.
  out.replace_extension("." + json_suffix);
  return out;
}

// An absent key is left out rather than stored as null: the rollback in save_settings_store relies
// on this to tell a key it must put back from one it must erase.
Json collect_secret_keys(const Store& store) {
  Json out = Json::object();
  for (const char* key : {"secrets", "secrets_unreadable"})
    if (auto v = store.get(key)) out[key] = std::move(*v);
  return out;
}

}  // namespace

std::span<const std::string_view> account_scoped_keys() { return kAccountScopedKeys; }

void set_recovery_sleeper(core::Sleeper* sleeper) {
  std::lock_guard lock(g_sleeper_mutex);
  g_sleeper = sleeper;
}

// Tries the sources from newest to oldest: memory, the file itself, its backup, and last nothing,
// which leaves the reader with defaults. Content found is put into the store in memory only; the
// file is rewritten by a later save.
void recover_settings_store(Store& store, const std::optional<fs::path>& path) {
  (void)store.reload();
  // A record already in memory wins even when the reload failed, so a file damaged while the
  // program runs does not displace good settings.
  if (store.has("settings") || !path) return;
  const fs::path backup = with_extension(*path, "json.bak");

  std::optional<std::string> content;
  // Only an empty file is read again, up to five reads with four waits of 60 ms, so 240 ms at
  // most. A missing file or one with content ends the loop at once.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) recovery_sleep(std::chrono::milliseconds(60));
    content = read_whole_file(*path);
    if (!content || !content->empty()) break;
  }
  // A file still empty after the retries counts as missing: there is nothing worth a snapshot, and
  // it is not moved aside below.
  if (content && content->empty()) content.reset();

  auto reinstate = [&](const Json& object) {
    // Restores every top-level entry of the file, not just "settings", so the sealed credentials
    // and the switches beside it come back too.
    for (const auto& [k, v] : object.items()) store.set(k, v);
  };
  if (content) {
    if (auto valid = valid_settings_object(*content)) {
      logging::error(kSettingsTarget, "Settings store was empty in memory but intact on disk — reinstated {} keys",
                     valid->size());
      reinstate(*valid);
      return;
    }
  }
  const std::optional<std::string> damaged = content;
  if (auto bak = read_whole_file(backup)) {
    if (auto valid = valid_settings_object(*bak)) {
      logging::error(kSettingsTarget, "Settings store unreadable — restored {} keys from {}", valid->size(),
                     backup.string());
      // The damaged text is saved first, because the next save replaces the file. That save does
      // not turn the damaged file into the backup either, since atomic_write_json backs up only
      // content that passes valid_settings_object.
      if (damaged) snapshot_unreadable_settings(*damaged, path->parent_path());
      reinstate(*valid);
      return;
    }
  }
  if (damaged) {
    snapshot_unreadable_settings(*damaged, path->parent_path());
    const fs::path aside = with_extension(*path, "json.unreadable-" + local_timestamp());
    std::error_code ec;
    fs::rename(*path, aside, ec);
    logging::error(kSettingsTarget,
                   "Settings store unreadable and no backup exists; moved it to {} and starting from defaults",
                   aside.string());
  }
}

namespace {
// Held across every read-change-write of the record: update_settings and the migration write of
// get_settings. Recursive, since update_settings reads through get_settings under it.
std::recursive_mutex& update_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::mutex g_read_hook_mutex;
std::function<void()> g_read_hook;

void run_read_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_read_hook_mutex);
    // Taking the hook out makes it run once. It is called after the mutex is released, so it may
    // set another hook or call get_settings itself without deadlock.
    hook = std::exchange(g_read_hook, nullptr);
  }
  if (hook) hook();
}

AppSettings read_settings();
}  // namespace

void set_next_read_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(g_read_hook_mutex);
  g_read_hook = std::move(hook);
}

AppSettings get_settings() {
  AppSettings record;
  {
    // A migration found here is written back: under the update lock, or an update saved meanwhile
    // would be overwritten by the record read before it.
    std::lock_guard lock(update_mutex());
    record = read_settings();
  }
  run_read_hook();
  return record;
}

namespace {
// Expects the caller to hold update_mutex, since it changes the shared stores and may write them.
// If a store cannot be obtained it returns defaults without writing anything.
AppSettings read_settings() {
  auto top_r = settings_store_at(kTopStoreName);
  if (!top_r) {
    logging::error(kSettingsTarget, "{}", top_r.error());
    return AppSettings::defaults();
  }
  Store& top = **top_r;
  recover_settings_store(top, top_store_path());
  const bool account = is_account_store_active();
  auto active_r = active_settings_store();
  if (!active_r) return AppSettings::defaults();
  Store& active = **active_r;
  // Without an account, `active` and `top` are the same Store object, because settings_store_at
  // keeps one per path, so one recovery covers both.
  if (account) recover_settings_store(active, account_store_path());

  const auto top_settings = top.get("settings");
  const Json t = top_settings.value_or(Json::object());
  const Json a = active.get("settings").value_or(Json::object());
  // True when the shared record still has credential fields although an account is active. That
  // alone forces the rewrite below, even if no migration changed the record.
  const bool leftover = account && t.is_object() && !secrets::extract_secret_fields(t).empty();
  const std::string slot = accounts::active_slot();
  const auto stored_secrets = active.get("secrets");
  // Points into `stored_secrets`, which must therefore live as long as `opened` is in use.
  const Json* sp = stored_secrets ? &*stored_secrets : nullptr;

  Json v;
  if (account) {
    // The shared record is the base and only listed keys are taken from the account. If both hold
    // "snippets", the account's value wins; if only the shared one does, it shows through; an
    // unlisted key in the account's record is ignored.
    v = t.is_object() ? t : Json::object();
    if (a.is_object())
      for (auto key : kAccountScopedKeys)
        if (auto it = a.find(key); it != a.end()) v[std::string(key)] = *it;
  } else {
    v = t;
  }

  // Opens the credentials of a copy of `value`: the sealed ones, then those held in memory.
  auto opened = [&](Json value, secrets::SealFlags& flags) {
    flags = secrets::open_secret_fields(value, sp, slot);
    if (secrets::fill_held_credentials(value, slot)) flags.unprotected = true;
    return value;
  };

  AppSettings record;
  secrets::SealFlags flags;
  bool salvaged_now = false;
  // An empty "settings" object in the shared store still counts as stored when no account is
  // active. With an account, one scoped key in its file is enough to take the parsing path even if
  // the shared store has no record.
  const bool nothing_stored = !top_settings && (!account || (v.is_object() && v.empty()));
  if (nothing_stored) {
    record = AppSettings::defaults();
    // The defaults go through JSON so that credentials which survived without a settings record
    // can still be filled in. If either conversion fails, the plain defaults stand.
    if (auto d = settings_to_value(record); d) {
      Json filled = opened(std::move(*d), flags);
      if (auto parsed = settings_from_value(filled)) record = std::move(*parsed);
    }
  } else {
    if (v.is_object()) {
      if (auto drift = settings_key_drift(v); !drift.empty()) {
        logging::warn(kSettingsTarget, "Settings schema drift detected; differing top-level keys: {}",
                      key_list_text(drift));
        // Snapshots are made from `v`, not from `filled`, so credentials just opened from their
        // sealed form do not end up in them.
        snapshot_settings(v, "schema-drift");
      }
    }
    Json filled = opened(v, flags);
    if (auto parsed = settings_from_value(filled)) {
      record = std::move(*parsed);
    } else {
      logging::warn(kSettingsTarget, "Failed to parse settings in get_settings, salvaging: {}", parsed.error());
      snapshot_settings(v, "parse-failure");
      // The flags of the first opening already describe this data, so those of the second are
      // dropped.
      secrets::SealFlags unused;
      Salvaged salvaged = salvage_settings(opened(v, unused));
      logging::warn(kSettingsTarget, "Salvaged settings; reset incompatible fields: {}",
                    key_list_text(salvaged.reset));
      record = std::move(salvaged.settings);
      // Written back below, so the next read finds a record that parses (the damaged one stays in
      // its snapshot): otherwise every read salvages and warns again.
      salvaged_now = true;
    }
  }

  bool changed = reconcile_post_process_providers(record) || salvaged_now;
  // The call stands left of `||` on purpose: the other way round, an earlier change would
  // short-circuit it and the migrations would be skipped. The same holds for the reconcile call
  // above.
  changed = run_migrations(record, top, active, flags, slot) || changed;
  secrets::set_secret_storage_status(flags);
  if (changed || leftover) {
    if (auto written = split_settings_by_scope(record, top, active); !written)
      logging::error(kSettingsTarget, "Failed to persist settings migration: {}", written.error());
  }
  // Runs after the write, because writing turns the previous file, which may predate sealing, into
  // the backup.
  seal_settings_backups(active, slot, flags);
  return record;
}
}  // namespace

// Changes the stores in memory before it writes, and does not undo that on error;
// save_settings_store does the rollback for its callers. Call it with update_mutex held.
std::expected<void, std::string> split_settings_by_scope(const AppSettings& settings, Store& top, Store& active) {
  auto value = settings_to_value(settings);
  if (!value) return std::unexpected(value.error());
  // Sealing starts from the entries already stored and has to come before the split, which moves
  // the values out of `value`.
  Json keys = collect_secret_keys(active);
  const auto flags = secrets::seal_secret_fields(*value, keys, accounts::active_slot());
  for (auto& [k, v] : keys.items()) active.set(k, v);
  secrets::set_secret_storage_status(flags);

  // Here `top` and `active` are one store, so a single write also carries the credential entries
  // set above.
  if (!is_account_store_active()) {
    top.set("settings", std::move(*value));
    return save_store(top);
  }
  // These switches sit beside "settings", not inside it. An account without its own value inherits
  // the shared one once; a value it already has is kept, so later shared changes do not reach it.
  for (const char* key : {"mcp_server_enabled", "mcp_full_archive", "mcp_actions_enabled"})
    if (!active.has(key))
      if (auto shared = top.get(key)) active.set(key, std::move(*shared));
  Json scoped = Json::object(), shared = Json::object();
  for (auto& [k, v] : value->items()) (is_account_scoped(k) ? scoped : shared)[k] = std::move(v);
  top.set("settings", std::move(shared));
  active.set("settings", std::move(scoped));

  // The account file first: should the second write fail, every key is still on disk somewhere.
  auto account_path = account_store_path();
  if (!account_path) return std::unexpected(std::string("No account settings directory"));
  if (auto written = write_store_file(active, *account_path); !written) return written;
  auto top_path = top_store_path();
  if (!top_path) return std::unexpected(std::string("No shared settings directory"));
  return write_store_file(top, *top_path);
}

std::expected<void, std::string> save_settings_store(AppSettings settings) {
  std::lock_guard lock(update_mutex());  // one writer of the stores at a time
  auto top_r = settings_store_at(kTopStoreName);
  if (!top_r) return std::unexpected(top_r.error());
  Store& top = **top_r;
  (void)top.reload();
  // Both stores are reloaded before they are changed, so keys another writer put on disk are
  // merged in instead of being overwritten with old values. The copies for the rollback are taken
  // after that and thus match the merged state.
  const bool account = is_account_store_active();
  auto active_r = active_settings_store();
  if (!active_r) return std::unexpected(active_r.error());
  Store& active = **active_r;
  if (account) (void)active.reload();

  const auto top_before = top.get("settings");
  const auto active_before = active.get("settings");
  const Json secrets_before = collect_secret_keys(active);
  const std::string slot = accounts::active_slot();
  auto held_before = secrets::held_credentials(slot);
  // Only an account save writes two files and can fail halfway, so only then are the previous
  // bytes kept for comparison.
  const auto account_path_before = account ? account_store_path() : std::nullopt;
  const std::optional<std::string> active_file_before =
      account_path_before ? read_whole_file(*account_path_before) : std::nullopt;

  auto result = split_settings_by_scope(settings, top, active);
  if (result) return result;
  // Credentials that could not be sealed are held in memory by the sealing: those of the change
  // that was not kept go again.
  secrets::restore_held_credentials(slot, std::move(held_before));
  // Sealing may have added a key that was not there before, so a key absent from the copy is
  // erased, not left with the rejected change.
  for (const char* key : {"secrets", "secrets_unreadable"}) {
    if (secrets_before.contains(key))
      active.set(key, secrets_before[key]);
    else
      active.erase(key);
  }
  auto restore = [](Store& store, const std::optional<Json>& before) {
    if (before)
      store.set("settings", *before);
    else
      store.erase("settings");
  };
  restore(top, top_before);
  if (account) {
    // Must precede the file repair below, which writes out what this store holds in memory.
    restore(active, active_before);
    // The account file is written first: when the computer-wide write failed after it, the account
    // file already holds the change the caller is told was not kept. It gets its previous content
    // back, so the next read finds what memory holds.
    if (auto account_path = account_store_path(); account_path && read_whole_file(*account_path) != active_file_before)
      if (auto reverted = write_store_file(active, *account_path); !reverted)
        logging::error(kSettingsTarget, "Failed to restore the account settings file: {}", reverted.error());
  }
  return result;
}

void write_settings(AppSettings settings) {
  if (auto saved = save_settings_store(std::move(settings)); !saved)
    logging::error(kSettingsTarget, "Failed to persist settings: {}", saved.error());
}

std::expected<void, std::string> update_settings(const std::function<void(AppSettings&)>& change) {
  std::lock_guard lock(update_mutex());
  AppSettings settings = get_settings();
  // Works on a private copy, so nothing is stored if `change` throws. A nested update_settings
  // would not deadlock, the mutex being recursive, but its result would be overwritten by this
  // older copy.
  change(settings);
  return save_settings_store(std::move(settings));
}

// Lets a caller make several reads and saves one unit; settings calls inside `work` simply take
// the lock again. `work` must not wait for another thread that needs settings, as that thread
// would be blocked here.
void with_update_lock(const std::function<void()>& work) {
  std::lock_guard lock(update_mutex());
  work();
}

std::expected<void, UpdateFailure> update_settings_checked(const CheckedChange& change) {
  std::lock_guard lock(update_mutex());
  AppSettings settings = get_settings();
  // A refusal discards the copy before any save, though the get_settings above may already have
  // written back a migration. The flag true marks a refusal, false a failed save.
  if (auto changed = change(settings); !changed) return std::unexpected(UpdateFailure{true, std::move(changed.error())});
  if (auto saved = save_settings_store(std::move(settings)); !saved)
    return std::unexpected(UpdateFailure{false, std::move(saved.error())});
  return {};
}

std::string persist_failure_text(std::string_view error) { return "Failed to persist settings: " + std::string(error); }

std::expected<void, std::string> store_settings(const std::function<void(AppSettings&)>& change) {
  auto saved = update_settings(change);
  if (saved) return {};
  std::string text = persist_failure_text(saved.error());
  logging::error(kSettingsTarget, "{}", text);
  return std::unexpected(std::move(text));
}

std::expected<void, std::string> store_settings_checked(const CheckedChange& change) {
  auto updated = update_settings_checked(change);
  if (updated) return {};
  // A refusal is an answer for the caller, not a storage error, so it is passed on without the
  // prefix and without logging.
  if (updated.error().declined) return std::unexpected(std::move(updated.error().message));
  std::string text = persist_failure_text(updated.error().message);
  logging::error(kSettingsTarget, "{}", text);
  return std::unexpected(std::move(text));
}

// The `settings::` qualifier is needed here and below: the bare name would find the member
// function itself and recurse without end.
AppSettings StoreSettingsAccess::get_settings() { return settings::get_settings(); }
void StoreSettingsAccess::write_settings(AppSettings settings) { settings::write_settings(std::move(settings)); }
std::expected<void, std::string> StoreSettingsAccess::update_settings(
    const std::function<void(AppSettings&)>& change) {
  return settings::update_settings(change);
}

void install_log_level_store() {
  logging::set_log_level_store([](logging::Level level) {
    // Goes through update_settings rather than writing a record held from earlier, so changing the
    // level does not undo settings saved in the meantime.
    auto saved = update_settings([level](AppSettings& s) { s.log_level = from_logging_level(level); });
    // The callback returns nothing, so the log is the only place a failed save shows up.
    if (!saved) logging::error(kSettingsTarget, "Failed to persist settings: {}", saved.error());
  });
}

}  // namespace orvalo::settings
