/*
 * Brings the data folder into the per-account layout and picks the account for this process. The
 * bootstrap runs its steps in a fixed order: load the registry, tighten modes, migrate unless that
 * is done, park a stray database, run pending deletions, make a first slot if none is listed, then
 * resolve and record the account. The steps pass along one Registry value, change it in memory and
 * write it back to disk. The outcome lives in a State guarded by a mutex, and the accessors hand
 * out copies of it.
 */
#include "accounts/bootstrap.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "accounts/active_account.h"
#include "core/expected.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "logging/log.h"

namespace orvalo::accounts {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::accounts";
// Suffixes SQLite adds to a database's name for its side files. A move has to take them along,
// since a -wal file can hold committed pages that are not in the database yet.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};
// Moved after the history database unit, in this order.
constexpr const char* kMovedNames[] = {"meetings", "recovery", "contacts", "tts-cache", "audit.log.jsonl",
                                       "auth_store.json"};
// Copied and not moved, so the data folder keeps its own settings and onboarding files next to the
// slot's.
constexpr const char* kCopiedNames[] = {"settings_store.json", "onboarding_store.json"};

// The mutex guards both fields. The record is taken once, by record_active_account, while the
// identity can be replaced at any time.
struct State {
  std::mutex mutex;
  std::optional<ActiveAccount> active;
  SignedInIdentity identity;
};
// Built on first use, so it does not depend on the order in which static objects of other units
// are initialised.
State& state() {
  static State s;
  return s;
}
// Stands outside State because it is a lone flag that has to agree with no other field.
std::atomic<bool> g_switching{false};

// Looks at the entry itself and not at what a link points to, so a dangling link counts as
// present.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Owner {
  std::optional<std::string> user_id, email, display_name;
};

// Searches the top-level keys of auth_store.json for a name that holds "auth-token" but not
// "code-verifier". The value is a string that is JSON in turn, so it is parsed a second time to
// reach its user object. The first session with a non-empty id or e-mail wins. Unreadable or
// malformed input gives nullopt, and migrate then goes on without an owner.
std::optional<Owner> find_legacy_owner(const fs::path& data_dir) {
  auto text = read_text(data_dir / "auth_store.json");
  if (!text) return std::nullopt;
  // The last argument turns parse exceptions off; bad JSON comes back as a discarded value.
  json store = json::parse(*text, nullptr, false);
  if (store.is_discarded() || !store.is_object()) return std::nullopt;
  // nlohmann's object keeps keys in ascending byte order.
  for (const auto& [key, value] : store.items()) {
    if (key.find("auth-token") == std::string::npos || key.find("code-verifier") != std::string::npos ||
        !value.is_string())
      continue;
    json session = json::parse(value.get<std::string>(), nullptr, false);
    if (session.is_discarded() || !session.is_object()) continue;
    auto user = session.find("user");
    if (user == session.end() || !user->is_object()) continue;
    Owner owner;
    auto nonempty = [&](const char* k) -> std::optional<std::string> {
      auto it = user->find(k);
      if (it != user->end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
      return std::nullopt;
    };
    owner.user_id = nonempty("id");
    owner.email = nonempty("email");
    // The key "name" is read only when the key "full_name" is absent.
    if (auto meta = user->find("user_metadata"); meta != user->end() && meta->is_object()) {
      if (auto full = meta->find("full_name"); full != meta->end()) {
        if (full->is_string()) owner.display_name = full->get<std::string>();
      } else if (auto name = meta->find("name"); name != meta->end() && name->is_string()) {
        owner.display_name = name->get<std::string>();
      }
    }
    // A display name alone does not identify anyone, so such a session is passed over.
    if (owner.user_id || owner.email) return owner;
  }
  return std::nullopt;
}

// Folds a write-ahead log into the database file so it can move as one file. Best effort: when the
// database cannot be opened the files still move together.
void checkpoint(const fs::path& db_path) {
  auto db = core::sqlite::Database::open(db_path, core::sqlite::kOpenReadWrite | core::sqlite::kOpenNoMutex);
  if (!db) return;
  auto done = db->exec("PRAGMA wal_checkpoint(TRUNCATE);");
  if (!done) logging::warn(kTarget, "history.db checkpoint before the move failed: {}", done.error().message);
}

// Renames `from` (a database) with its companions onto `to` (+ the same suffixes), as one unit:
// companions first, the database last; on a failure the parts already moved go back.
std::expected<void, std::string> move_database_unit(const fs::path& from, const fs::path& to) {
  // Has to run before the first rename, while the log still lies beside its database under the
  // matching name.
  checkpoint(from);
  // Holds the finished renames as (from, to) pairs. undo walks them backwards and drops its own
  // errors, so the caller gets the text of the failure that started it.
  std::vector<std::pair<fs::path, fs::path>> moved;
  auto undo = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      std::error_code ec;
      fs::rename(it->second, it->first, ec);
    }
  };
  for (const char* suffix : kCompanions) {
    // The suffix goes after the whole file name and does not replace the extension: history.db
    // becomes history.db-wal.
    fs::path src = from.string() + suffix, dst = to.string() + suffix;
    if (!present(src)) {
      // A stale companion at the target would be applied to the wrong database.
      std::error_code ec;
      if (present(dst)) fs::remove(dst, ec);
      continue;
    }
    if (auto done = core::rename_durably(src, dst); !done) {
      undo();
      return std::unexpected("move " + done.error());
    }
    moved.emplace_back(src, dst);
  }
  // When the target name appears, its log already lies beside it. migrate looks at this name alone
  // to decide whether the database still has to move.
  if (auto done = core::rename_durably(from, to); !done) {
    undo();
    return std::unexpected("move " + done.error());
  }
  return {};
}

// Points the stored audio paths at the new place of the meetings folder. Best effort: a database
// that does not open or an update that fails is not reported, and migrate goes on.
void rewrite_meeting_paths(const fs::path& data_dir, const fs::path& slot_folder) {
  auto db = core::sqlite::Database::open(slot_folder / "history.db",
                                         core::sqlite::kOpenReadWrite | core::sqlite::kOpenNoMutex);
  if (!db) return;
  // With data folder /d and slot s1 the old prefix is /d/meetings, 11 characters. substr counts
  // from 1, so it starts at 12 and keeps "/a.wav": /d/meetings/a.wav becomes
  // /d/accounts/s1/meetings/a.wav.
  std::string old_prefix = (data_dir / "meetings").string();
  std::string new_prefix = (slot_folder / "meetings").string();
  if (old_prefix == new_prefix) return;
  // substr counts characters: the prefixes are paths we built, counted as UTF-8 code points.
  std::int64_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte "é"
  // adds 1.
  for (unsigned char c : old_prefix)
    if ((c & 0xC0) != 0x80) ++chars;
  (void)db->execute("UPDATE meetings SET audio_path = ?1 || substr(audio_path, ?2) WHERE audio_path LIKE ?3",
                    new_prefix, chars + 1, old_prefix + "%");
}

// Local time to the second. Two calls within one second give the same text, which is why
// park_leftover_database tests its target before moving.
std::string local_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Both times come from one clock reading, so they are equal in a new entry. The caller fills in
// the identity fields.
AccountEntry fresh_entry(std::string slot) {
  AccountEntry e;
  e.slot = std::move(slot);
  e.created_at = now_rfc3339();
  e.last_used_at = e.created_at;
  return e;
}

// Step B. Answers an error text when the migration is postponed.
std::expected<void, std::string> migrate(const fs::path& data_dir, Registry& reg) {
  // Has to be read before anything moves: auth_store.json is one of kMovedNames and leaves the
  // data folder in the loop below.
  auto owner = find_legacy_owner(data_dir);
  // A registry that already lists accounts keeps its active slot as the target; otherwise a new id
  // is made.
  std::string slot = !reg.accounts.empty() && is_valid_slot_id(reg.active) ? reg.active : new_slot_id();
  fs::path folder = data_dir / "accounts" / slot;
  std::error_code ec;
  ORVALO_TRY_VOID(core::create_private_folders(folder));
  // If both places hold a database, the one in the data folder stays for now, and
  // park_leftover_database later moves it into the slot under another name.
  if (present(data_dir / "history.db") && !present(folder / "history.db")) {
    ORVALO_TRY_VOID(move_database_unit(data_dir / "history.db", folder / "history.db"));
  }
  // An entry the slot already has is not replaced; its namesake then stays in the data folder.
  for (const char* name : kMovedNames) {
    if (!present(data_dir / name) || present(folder / name)) continue;
    if (auto done = core::rename_durably(data_dir / name, folder / name); !done)
      return std::unexpected("move " + done.error());
  }
  // Each file gets two copies: a backup beside it, made only if there is none yet, and the slot's
  // own, which likewise never replaces one already there.
  for (const char* name : kCopiedNames) {
    if (!present(data_dir / name)) continue;
    std::string stem(name);
    // settings_store.json has 19 characters; without the last 5 it is settings_store, and the
    // backup is settings_store.pre-accounts.json.
    stem.resize(stem.size() - 5);  // ".json"
    fs::path backup = data_dir / fmt::format("{}.pre-accounts.json", stem);
    if (!present(backup)) fs::copy_file(data_dir / name, backup, ec);
    // A failed backup does not stop the migration, but a failed copy into the slot does.
    ec.clear();
    if (!present(folder / name)) {
      fs::copy_file(data_dir / name, folder / name, ec);
      if (ec) return std::unexpected(fmt::format("copy {}: {}", name, ec.message()));
      (void)core::tighten_file(folder / name);
    }
  }
  // The renames changed entries in both folders, so both are synced before the registry records
  // the migration as done.
  core::sync_folder(folder);
  core::sync_folder(data_dir);
  // Comes after the loop that moves the meetings folder, so the new paths lead to where the
  // recordings now are.
  if (present(folder / "history.db")) rewrite_meeting_paths(data_dir, folder);
  // A slot that is already listed keeps its entry unchanged; the owner found above is used only
  // for a new one.
  if (!reg.find(slot)) {
    AccountEntry e = fresh_entry(slot);
    if (owner) {
      e.user_id = owner->user_id;
      e.email = owner->email;
      e.display_name = owner->display_name;
    }
    // An e-mail alone names the owner but does not count as signed in; that takes a user id.
    e.signed_in = owner && owner->user_id.has_value();
    e.legacy_owner = true;
    reg.accounts.push_back(std::move(e));
  }
  // The done mark is set only after the files are in place, because bootstrap skips this whole
  // step once it sees the mark.
  reg.active = slot;
  reg.version = 1;
  reg.migration = {kMigrationDone, kMigrationFromVersion};
  ORVALO_TRY_VOID(write_registry(data_dir, reg));
  fs::remove(data_dir / "accounts" / ".migration.json", ec);
  return {};
}

// Step C.
void park_leftover_database(const fs::path& data_dir, const Registry& reg) {
  // Before the migration is done, a history.db in the data folder is the one in use and must stay
  // there.
  if (reg.migration.state != kMigrationDone || !present(data_dir / "history.db")) return;
  // The database came from the single-account layout, so it goes to the slot marked legacy_owner,
  // and to the active slot only if none is marked.
  std::string slot;
  for (const auto& e : reg.accounts)
    if (e.legacy_owner) {
      slot = e.slot;
      break;
    }
  if (slot.empty()) slot = reg.active;
  auto folder = slot_dir(data_dir, slot);
  if (!folder) return;
  (void)core::create_private_folders(*folder);
  fs::path target = *folder / fmt::format("history.recovered-{}.db", local_stamp());
  if (present(target)) return;  // tried again at the next start, under another name
  if (move_database_unit(data_dir / "history.db", target))
    logging::warn(kTarget, "Moved a leftover history.db out of the app data root to {}", target.string());
}

// Folders and credential files left readable by others (by an earlier version, or by a copy made
// with the user's umask) are made private: the data folder, accounts/, every listed slot folder and
// every auth_store.json and history database in them, and the registry (e-mail addresses and names). Links are never
// followed.
void tighten_account_files(const fs::path& data_dir, const Registry& reg) {
  if (!core::tighten_file(data_dir / "accounts.json"))
    logging::warn(kTarget, "Could not make {} private", (data_dir / "accounts.json").string());
  std::vector<fs::path> folders{data_dir, data_dir / "accounts"};
  // Ids that slot_dir refuses are passed over, so a bad id in the registry never turns into a
  // path.
  for (const auto& e : reg.accounts)
    if (auto dir = slot_dir(data_dir, e.slot)) folders.push_back(*dir);
  for (const auto& folder : folders) {
    if (!core::tighten_folder(folder)) logging::warn(kTarget, "Could not make {} private", folder.string());
    for (const char* file : {"auth_store.json", "history.db", "history.db-wal", "history.db-shm"})
      if (!core::tighten_file(folder / file))
        logging::warn(kTarget, "Could not make {} private", (folder / file).string());
  }
}

// Changes A to Z only and ignores the locale. Other bytes pass through, so "Ä" and "ä" stay
// different.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<ActiveAccount> active_account_record() {
  std::lock_guard lock(state().mutex);
  return state().active;
}

// The test and the set happen under one lock, so the first caller wins and a later one gets false.
// set_active_account takes its own mutex inside this one; nothing in that unit takes them the
// other way round, so the two cannot deadlock.
bool record_active_account(ActiveAccount account) {
  std::lock_guard lock(state().mutex);
  if (state().active) return false;
  // Has to come before the move below, after which the content of account.slot is unspecified.
  set_active_account(ActiveAccountContext{account.slot, account.legacy_layout});
  state().active = std::move(account);
  return true;
}

// Clears the record here and the context in active_account together, so that the two keep
// agreeing.
void reset_account_state_for_tests() {
  std::lock_guard lock(state().mutex);
  state().active.reset();
  state().identity = {};
  set_active_account(std::nullopt);
  g_switching = false;
}

// In the legacy layout account_dir is the data folder itself, so callers need no separate case for
// it.
std::expected<fs::path, std::string> app_data_folder() {
  if (auto a = active_account_record()) return a->account_dir;
  if (auto dir = core::app_support_dir()) return *dir;
  return std::unexpected(std::string("the application data folder cannot be determined"));
}

// The record's user id dates from start-up, so an identity bound later takes precedence. An active
// account without a user id also gives nullopt.
std::optional<std::string> active_account_key() {
  std::lock_guard lock(state().mutex);
  if (state().identity.user_id) return state().identity.user_id;
  if (state().active) return state().active->user_id;
  return std::nullopt;
}

// Replaces both parts under one lock, so a reader never sees one user's id with another's e-mail.
void set_signed_in_identity(std::optional<std::string> user_id, std::optional<std::string> email) {
  std::lock_guard lock(state().mutex);
  state().identity = {std::move(user_id), std::move(email)};
}

SignedInIdentity signed_in_identity() {
  std::lock_guard lock(state().mutex);
  return state().identity;
}

bool account_switch_in_progress() { return g_switching.load(); }
void set_account_switch_in_progress(bool value) { g_switching.store(value); }

std::optional<std::string> resolve_account_slot(const Registry& reg, const std::optional<std::string>& option) {
  if (option && !option->empty()) {
    // Ids are tried over the whole list before any e-mail, so an exact id wins even if an earlier
    // entry's e-mail matches too.
    for (const auto& e : reg.accounts)
      if (e.slot == *option) return e.slot;
    std::string wanted = ascii_lower(*option);
    for (const auto& e : reg.accounts)
      if (e.email && !e.email->empty() && ascii_lower(*e.email) == wanted) return e.slot;
    logging::warn(kTarget, "Relaunch --account {} matches no slot; using registry.active", *option);
  }
  if (reg.accounts.empty()) return std::nullopt;
  if (!reg.active.empty() && reg.find(reg.active)) return reg.active;
  return reg.accounts.front().slot;
}

std::expected<void, std::string> bootstrap(const fs::path& data_dir, const std::optional<std::string>& account_option,
                                           const SealingKeyRemover& remover) {
  Registry reg = ORVALO_TRY(load_registry_for_update(data_dir));
  // Comes before migrate, since a rename keeps a file's mode and the moved files arrive with the
  // tightened one.
  tighten_account_files(data_dir, reg);
  bool postponed = false;
  // A failed migration does not end the start. The process then works in the data folder itself,
  // with legacy_layout set.
  if (reg.migration.state != kMigrationDone) {
    if (auto migrated = migrate(data_dir, reg); !migrated) {
      logging::warn(kTarget, "Account migration postponed: {}", migrated.error());
      postponed = true;
    }
  }
  park_leftover_database(data_dir, reg);
  // Comes before the slot is resolved, so --account cannot choose an entry that is removed here.
  process_pending_deletions(data_dir, reg, remover);
  if (reg.accounts.empty()) {
    AccountEntry e = fresh_entry(new_slot_id());
    e.legacy_owner = true;
    reg.active = e.slot;
    reg.accounts.push_back(std::move(e));
    reg.migration = {kMigrationDone, kMigrationFromVersion};
    ORVALO_TRY_VOID(write_registry(data_dir, reg));
  }
  // At least one entry is listed by now, so resolve_account_slot does find a slot.
  auto slot = resolve_account_slot(reg, account_option).value_or(reg.active);
  const AccountEntry* entry = reg.find(slot);
  if (!entry) return std::unexpected(fmt::format("no account slot {}", slot));
  fs::path folder = data_dir;
  if (!postponed) {
    folder = ORVALO_TRY(slot_dir(data_dir, slot));
    ORVALO_TRY_VOID(core::create_private_folders(folder));
  }
  ActiveAccount account{slot, folder, entry->user_id, entry->email, entry->pending, postponed};
  // A slot chosen by --account becomes the default for later starts. A failed write is ignored, as
  // this process already has its account.
  if (slot != reg.active) {
    reg.active = slot;
    (void)write_registry(data_dir, reg);
  }
  // The answer is not needed: if a record is already set, it stands.
  record_active_account(std::move(account));
  return {};
}

}  // namespace orvalo::accounts
