/*
 * Carries out the account commands: listing, adding, switching, removing and signing in to
 * accounts, each with its own slot. Registry changes are made in memory under the accounts lock
 * and written back before it is released, so an error before the write leaves the registry file as
 * it was. The process works for one slot; moving to another means saving the new active slot,
 * letting go of the lock and then calling relaunch_into_slot. Switching, adding and removing
 * consult check_switch_readiness first; the other commands that relaunch do not.
 */
#include "commands/accounts_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "accounts/bootstrap.h"
#include "accounts/registry.h"
#include "commands/app_commands.h"
#include "commands/dispatch/dispatcher.h"
#include "core/expected.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "logging/log.h"

namespace orvalo::commands {

namespace fs = std::filesystem;
using nlohmann::json;
namespace acc = orvalo::accounts;

template <>
inline constexpr std::string_view state_name<Relauncher> = "relauncher";

namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::commands::accounts";

std::expected<fs::path, std::string> data_folder() {
  if (auto dir = core::app_support_dir()) return *dir;
  return std::unexpected(std::string("no app data dir: the application data folder cannot be determined"));
}

// Empty when there is no active record. The registry updates that use it then look up an empty
// slot name, and finding no entry is not an error for them.
std::string current_slot() {
  auto a = acc::active_account_record();
  return a ? a->slot : std::string();
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Expects a query whose first column is an integer. A missing file, a failed open, a missing table
// and an empty result all give nullopt, which both callers treat like a count of zero, so an
// unreadable history never blocks a command.
std::optional<std::int64_t> count(const fs::path& db_path, const char* sql) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) return std::nullopt;
  auto db = core::sqlite::Database::open(db_path, core::sqlite::kOpenReadOnly | core::sqlite::kOpenNoMutex);
  if (!db) return std::nullopt;
  auto stmt = db->prepare(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto v = stmt->get<std::int64_t>(0);
  if (!v) return std::nullopt;
  return *v;
}

// The entry with the greatest last_used_at among those not `except` and not listed; later wins a tie.
const acc::AccountEntry* most_recent_other(const acc::Registry& reg, const std::string& except) {
  // The result points into reg.accounts, so copy what is needed before adding an entry there. It
  // stays null when each entry is either `except` or waiting for deletion.
  const acc::AccountEntry* best = nullptr;
  for (const auto& e : reg.accounts) {
    if (e.slot == except) continue;
    if (std::find(reg.pending_deletions.begin(), reg.pending_deletions.end(), e.slot) != reg.pending_deletions.end())
      continue;
    // The comparison is >= and not >, which is what lets the later of two equal entries win.
    if (!best || e.last_used_at >= best->last_used_at) best = &e;
  }
  return best;
}

// Both times come from one clock reading, so a new entry starts with last_used_at equal to
// created_at.
acc::AccountEntry new_entry(std::string slot, bool pending) {
  acc::AccountEntry e;
  e.slot = std::move(slot);
  e.pending = pending;
  e.created_at = acc::now_rfc3339();
  e.last_used_at = e.created_at;
  return e;
}

std::expected<fs::path, std::string> store_path_of(const fs::path& data_dir, const std::string& slot) {
  auto dir = ORVALO_TRY(acc::slot_dir(data_dir, slot));
  return dir / "auth_store.json";
}

}  // namespace

// Puts a session into the credentials file of a slot, which need not be the one this process runs
// for. The session is checked in full before the file is touched: it must name user_id and carry
// both tokens. Other keys already in the file are kept.
std::expected<void, std::string> store_session_in_slot(const fs::path& store_path, const std::string& session_json,
                                                       const std::string& user_id, const std::string& storage_key) {
  json session = json::parse(session_json, nullptr, false);
  if (session.is_discarded()) return std::unexpected(std::string("Invalid sign-in session"));
  const std::string mismatch = "Sign-in session does not match the account";
  const json* id = nullptr;
  try {
    // at() throws when "user" or "id" is absent or the session is not an object. The exception is
    // swallowed, id stays null, and the next check reports it as a mismatch.
    id = &session.at(json::json_pointer("/user/id"));
  } catch (const json::exception&) {
  }
  if (!id || !id->is_string() || id->get<std::string>() != user_id) return std::unexpected(mismatch);
  auto nonempty = [&](const char* k) {
    auto it = session.find(k);
    return it != session.end() && it->is_string() && !it->get<std::string>().empty();
  };
  // The key must have the form "sb-abc-auth-token"; any other name is refused with the same
  // message as a foreign session, so nothing is stored under an unexpected key.
  if (!session.is_object() || !nonempty("access_token") || !nonempty("refresh_token") ||
      !storage_key.starts_with("sb-") || !storage_key.ends_with("-auth-token"))
    return std::unexpected(mismatch);

  // Starts as an empty object, which is what gets extended when the file does not exist yet.
  json store = json::object();
  std::ifstream in(store_path, std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string("Could not read saved account credentials"));
    // A file that is not a JSON object is an error and is not replaced, since overwriting it would
    // drop whatever other credentials it holds.
    store = json::parse(ss.str(), nullptr, false);
    if (store.is_discarded() || !store.is_object())
      return std::unexpected(std::string("Could not read saved account credentials"));
  } else {
    struct stat st;
    // Only "no such file" and "a parent is not a folder" count as missing. If the file exists but
    // cannot be opened, or stat fails for another reason such as permissions, the function stops;
    // carrying on would write a file with the new key alone.
    bool missing = ::stat(store_path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    if (!missing) return std::unexpected(std::string("Could not read saved account credentials"));
  }
  // The session is stored as its original text, so the value is a JSON string containing JSON and
  // not a nested object. An earlier session under the same key is replaced.
  store[storage_key] = session_json;
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8. The session text has passed the parser, but
    // only the two ends of storage_key were checked.
    text = store.dump(2);  // nlohmann's object keeps keys in ascending order
  } catch (const json::exception&) {
    return std::unexpected(std::string("Could not save sign-in session"));
  }
  return acc::write_json_atomically(store_path, text);
}

// Blockers stop a switch outright, while warnings can be overridden with `force`. A null
// relauncher means the recording check is skipped, and a history that cannot be counted gives no
// warning.
SwitchReadiness check_switch_readiness(Relauncher* relauncher) {
  SwitchReadiness r;
  if (relauncher && relauncher->recording()) r.blockers.push_back("recording");
  if (auto folder = acc::app_data_folder()) {
    auto n = count(*folder / "history.db", "SELECT COUNT(*) FROM meetings WHERE status = 'processing'");
    if (n && *n > 0) r.warnings.push_back("processing");
  }
  return r;
}

// Call this only after the registry has been saved and the accounts lock released. The in-progress
// flag goes up before the current operation is cancelled and stays up on success, as this process
// is about to be replaced.
std::expected<void, std::string> relaunch_into_slot(Relauncher& relauncher, const std::string& slot) {
  acc::set_account_switch_in_progress(true);
  relauncher.cancel_current_operation();
  logging::info(kTarget, "Relaunching into account slot {}", slot);
  auto started = relauncher.relaunch_via_waiter({"--account", slot});
  if (!started) {
    // The process carries on after a failed start, so the flag must come down again. The cancelled
    // operation is not resumed, and the active slot the caller saved is not put back.
    acc::set_account_switch_in_progress(false);
    return std::unexpected(started.error());
  }
  return {};
}

namespace {

std::expected<std::string, std::string> get_app_dir_path() {
  auto dir = core::app_support_dir();
  if (!dir) return std::unexpected(std::string("Failed to get app data directory: no home folder"));
  return dir->string();
}

std::optional<ActiveAccountInfo> get_active_account() {
  auto a = acc::active_account_record();
  if (!a) return std::nullopt;
  auto identity = acc::signed_in_identity();
  ActiveAccountInfo info{a->slot, acc::active_account_key(), a->email, a->pending, a->legacy_layout};
  // The signed-in identity's email replaces the recorded one only when the identity has both a
  // user id and an email; otherwise the record's email stands.
  if (identity.user_id && identity.email) info.email = identity.email;
  return info;
}

std::expected<std::vector<AccountListItem>, std::string> list_accounts() {
  auto dir = ORVALO_TRY(data_folder());
  // Read without the accounts lock, as nothing is written back. Slots waiting for deletion are
  // left out below, so a removed account disappears from the list even while its entry still
  // exists.
  auto reg = acc::read_registry_or_empty(dir);
  auto cur = current_slot();
  std::vector<AccountListItem> out;
  for (const auto& e : reg.accounts) {
    if (std::find(reg.pending_deletions.begin(), reg.pending_deletions.end(), e.slot) != reg.pending_deletions.end())
      continue;
    // Stays 0 when the slot has no usable folder or its history cannot be read, so one damaged
    // account does not fail the whole list.
    std::uint32_t meetings = 0;
    if (auto folder = acc::slot_dir(dir, e.slot))
      meetings = static_cast<std::uint32_t>(count(*folder / "history.db", "SELECT COUNT(*) FROM meetings").value_or(0));
    out.push_back({e.slot, e.user_id, e.email, e.display_name, e.avatar_url, e.plan_label, e.workspace_name,
                   e.signed_in, e.pending, e.slot == cur, meetings});
  }
  return out;
}

// Runs `change` on the registry under the lock and writes it.
template <typename F>
auto locked_update(const fs::path& dir, F&& change) -> decltype(change(std::declval<acc::Registry&>())) {
  // The lock is held from the load to the return, so changes by two processes cannot overwrite
  // each other. By the time a caller goes on to relaunch, it has been released.
  auto lock = ORVALO_TRY(acc::lock_accounts(dir));
  auto reg = ORVALO_TRY(acc::load_registry_for_update(dir));
  auto result = change(reg);
  // A refused change returns here before the write, and edits already made to `reg` are thrown
  // away. Callbacks may therefore modify first and check later.
  if (!result) return result;
  ORVALO_TRY_VOID(acc::write_registry(dir, reg));
  return result;
}

std::expected<void, std::string> mark_account_signed_out() {
  auto dir = ORVALO_TRY(data_folder());
  auto cur = current_slot();
  return locked_update(dir, [&](acc::Registry& reg) -> std::expected<void, std::string> {
    if (auto* e = reg.find(cur)) e->signed_in = false;
    return {};
  });
}

// An absent argument leaves its field as it is, so this command can change a value but cannot
// remove one. bind_account differs: there an absent value clears the field.
std::expected<void, std::string> update_account_profile(std::optional<std::string> display_name,
                                                        std::optional<std::string> avatar_url,
                                                        std::optional<std::string> plan_label,
                                                        std::optional<std::string> workspace_name,
                                                        std::optional<std::string> email) {
  auto dir = ORVALO_TRY(data_folder());
  auto cur = current_slot();
  return locked_update(dir, [&](acc::Registry& reg) -> std::expected<void, std::string> {
    if (auto* e = reg.find(cur)) {
      if (display_name) e->display_name = display_name;
      if (avatar_url) e->avatar_url = avatar_url;
      if (plan_label) e->plan_label = plan_label;
      if (workspace_name) e->workspace_name = workspace_name;
      if (email) e->email = email;
    }
    return {};
  });
}

std::expected<void, std::string> switch_account(Relauncher& relauncher, std::string slot, bool force) {
  auto ready = check_switch_readiness(&relauncher);
  // The error text is the list itself, for example "recording". Warnings come back as
  // "warn:processing", and the prefix tells the caller that repeating the command with `force`
  // will get past them.
  if (!ready.blockers.empty()) return std::unexpected(joined(ready.blockers));
  if (!force && !ready.warnings.empty()) return std::unexpected("warn:" + joined(ready.warnings));
  // Tested after readiness, so asking for the current slot during a recording still returns the
  // blocker. Otherwise it succeeds without a registry write or a relaunch.
  if (slot == current_slot()) return {};
  auto dir = ORVALO_TRY(data_folder());
  ORVALO_TRY_VOID(locked_update(dir, [&](acc::Registry& reg) -> std::expected<void, std::string> {
    auto* e = reg.find(slot);
    if (!e) return std::unexpected(fmt::format("no account slot {}", slot));
    reg.active = slot;
    e->last_used_at = acc::now_rfc3339();
    return {};
  }));
  return relaunch_into_slot(relauncher, slot);
}

// Only blockers matter here; meetings still being processed do not hold up a new account.
std::expected<void, std::string> add_account(Relauncher& relauncher) {
  auto ready = check_switch_readiness(&relauncher);
  if (!ready.blockers.empty()) return std::unexpected(joined(ready.blockers));
  auto dir = ORVALO_TRY(data_folder());
  std::string slot = acc::new_slot_id();
  ORVALO_TRY_VOID(locked_update(dir, [&](acc::Registry& reg) -> std::expected<void, std::string> {
    // The folder comes before the entry, so a failure to create it ends the update with no
    // registry entry pointing at a missing folder.
    ORVALO_TRY_VOID(core::create_private_folders(dir / "accounts" / slot));
    // Pending until a sign-in is bound to the slot; cancel_pending_account accepts only slots in
    // this state.
    reg.accounts.push_back(new_entry(slot, true));
    reg.active = slot;
    return {};
  }));
  return relaunch_into_slot(relauncher, slot);
}

std::expected<void, std::string> cancel_pending_account(Relauncher& relauncher) {
  auto a = acc::active_account_record();
  if (!a) return std::unexpected(std::string("no active account"));
  if (!a->pending) return std::unexpected(std::string("this account is already set up"));
  auto dir = ORVALO_TRY(data_folder());
  std::string target;
  ORVALO_TRY_VOID(locked_update(dir, [&](acc::Registry& reg) -> std::expected<void, std::string> {
    // The slot is only queued for deletion, because this process is still running in it. If there
    // is no account to return to, the error below skips the write and the queued deletion is
    // dropped with it.
    reg.pending_deletions.push_back(a->slot);
    const auto* back = most_recent_other(reg, a->slot);
    if (!back) return std::unexpected(std::string("no other account to go back to"));
    target = back->slot;
    reg.active = target;
    return {};
  }));
  return relaunch_into_slot(relauncher, target);
}

std::expected<void, std::string> remove_account(Relauncher& relauncher, std::string slot) {
  auto ready = check_switch_readiness(&relauncher);
  auto cur = current_slot();
  // A recording blocks only the removal of the slot in use. Another account can be removed while
  // one is running.
  if (slot == cur && !ready.blockers.empty()) return std::unexpected(joined(ready.blockers));
  auto dir = ORVALO_TRY(data_folder());
  std::string target;
  // Takes the lock itself instead of using locked_update, because for another slot the pending
  // deletions are also processed while it is held.
  auto lock = ORVALO_TRY(acc::lock_accounts(dir));
  auto reg = ORVALO_TRY(acc::load_registry_for_update(dir));
  if (!reg.find(slot)) return std::unexpected(fmt::format("no account slot {}", slot));
  // Removing a slot that is already queued must not list it twice.
  if (std::find(reg.pending_deletions.begin(), reg.pending_deletions.end(), slot) == reg.pending_deletions.end())
    reg.pending_deletions.push_back(slot);
  // Nothing in this process uses another slot, so its deletion is attempted at once and no
  // relaunch follows. The current slot is only queued.
  if (slot != cur) {
    acc::process_pending_deletions(dir, reg);
    return acc::write_registry(dir, reg);
  }
  if (const auto* back = most_recent_other(reg, slot)) {
    // Copied as a string, since `back` points into the registry's own list.
    target = back->slot;
  } else {
    // With no other account left, a fresh pending slot is added so that the relaunch has somewhere
    // to go.
    target = acc::new_slot_id();
    reg.accounts.push_back(new_entry(target, true));
  }
  reg.active = target;
  ORVALO_TRY_VOID(acc::write_registry(dir, reg));
  lock = acc::AccountsLock(-1);  // released before the relaunch
  return relaunch_into_slot(relauncher, target);
}

// Ties a completed sign-in to a slot and has two outcomes. If the user already has another slot,
// the session is stored there, the process relaunches into it and its name is returned. Otherwise
// the current slot takes on the user's details, nothing is relaunched and the answer is empty;
// session_json and storage_key are not used in that case.
std::expected<std::optional<std::string>, std::string> bind_account(
    Relauncher& relauncher, std::string user_id, std::optional<std::string> email,
    std::optional<std::string> display_name, std::optional<std::string> avatar_url,
    std::optional<std::string> plan_label, std::optional<std::string> workspace_name, std::string session_json,
    std::string storage_key) {
  auto a = acc::active_account_record();
  if (!a) return std::unexpected(std::string("no active account"));
  auto dir = ORVALO_TRY(data_folder());
  std::optional<std::string> target;
  {
    auto lock = ORVALO_TRY(acc::lock_accounts(dir));
    auto reg = ORVALO_TRY(acc::load_registry_for_update(dir));
    acc::AccountEntry* other = nullptr;
    for (auto& e : reg.accounts)
      if (e.user_id && *e.user_id == user_id && e.slot != a->slot) {
        other = &e;
        break;
      }
    if (other) {
      // Stored before the registry is written, so a rejected session leaves the registry file
      // unchanged and the active slot where it was.
      ORVALO_TRY_VOID(store_session_in_slot(ORVALO_TRY(store_path_of(dir, other->slot)), session_json, user_id,
                                            storage_key));
      other->signed_in = true;
      other->pending = false;
      other->last_used_at = acc::now_rfc3339();
      target = other->slot;
      // A pending current slot has no further use once the user turns out to have another one, so
      // it is queued for deletion. A slot that was already set up is kept.
      if (auto* cur = reg.find(a->slot); cur && cur->pending) reg.pending_deletions.push_back(a->slot);
      reg.active = *target;
    } else if (auto* cur = reg.find(a->slot)) {
      cur->user_id = user_id;
      cur->email = email;
      cur->display_name = display_name;
      cur->avatar_url = avatar_url;
      cur->plan_label = plan_label;
      cur->workspace_name = workspace_name;
      cur->signed_in = true;
      cur->pending = false;
      cur->last_used_at = acc::now_rfc3339();
    }
    // Written inside the block so that the lock ends with it, ahead of the relaunch below.
    ORVALO_TRY_VOID(acc::write_registry(dir, reg));
  }
  // Reached only after the registry write succeeded, so the process never reports an identity that
  // was not saved.
  acc::set_signed_in_identity(user_id, email);
  if (!target) return std::optional<std::string>();
  ORVALO_TRY_VOID(relaunch_into_slot(relauncher, *target));
  return target;
}

// Moves to the user's slot, creating one if needed. Unlike bind_account, it also accepts the
// current slot as a match and relaunches even then, so the session stored on disk is the one the
// new process starts with.
std::expected<void, std::string> adopt_session_into(Relauncher& relauncher, std::string user_id,
                                                    std::optional<std::string> email, std::string session_json,
                                                    std::string storage_key) {
  auto a = acc::active_account_record();
  if (!a) return std::unexpected(std::string("no active account"));
  auto dir = ORVALO_TRY(data_folder());
  std::string target;
  {
    auto lock = ORVALO_TRY(acc::lock_accounts(dir));
    auto reg = ORVALO_TRY(acc::load_registry_for_update(dir));
    acc::AccountEntry* entry = nullptr;
    for (auto& e : reg.accounts)
      if (e.user_id && *e.user_id == user_id) {
        entry = &e;
        break;
      }
    if (!entry) {
      // Not pending, because the user is already known and the session is stored below.
      auto e = new_entry(acc::new_slot_id(), false);
      e.user_id = user_id;
      e.email = email;
      e.signed_in = true;
      reg.accounts.push_back(std::move(e));
      // The pointer is taken after push_back, which may move the whole list and would leave an
      // earlier one dangling.
      entry = &reg.accounts.back();
    }
    target = entry->slot;
    ORVALO_TRY_VOID(store_session_in_slot(ORVALO_TRY(store_path_of(dir, target)), session_json, user_id, storage_key));
    entry->signed_in = true;
    entry->pending = false;
    entry->email = email;
    entry->last_used_at = acc::now_rfc3339();
    // When the user changes, the account being left is marked signed out. Without this test, a
    // match on the current slot would undo the signed_in set just above.
    if (target != a->slot)
      if (auto* cur = reg.find(a->slot)) cur->signed_in = false;
    reg.active = target;
    ORVALO_TRY_VOID(acc::write_registry(dir, reg));
  }
  return relaunch_into_slot(relauncher, target);
}

}  // namespace

void register_account_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::get_app_dir_path>(&get_app_dir_path);
  bodies.bind<CommandId::get_active_account>(&get_active_account);
  bodies.bind<CommandId::list_accounts>(&list_accounts);
  // Uses try_get so that the command still answers when no Relauncher is registered; the pointer
  // is then null and only the processing warning can appear.
  bodies.bind<CommandId::switch_readiness>([](CommandContext& ctx) {
    auto relauncher = ctx.state.try_get<Relauncher>();
    return check_switch_readiness(relauncher.get());
  });
  bodies.bind<CommandId::mark_account_signed_out>(&mark_account_signed_out);
  bodies.bind<CommandId::update_account_profile>(&update_account_profile);
  bodies.bind<CommandId::switch_account>(
      [](State<Relauncher> r, std::string slot, bool force) { return switch_account(*r, std::move(slot), force); });
  bodies.bind<CommandId::add_account>([](State<Relauncher> r) { return add_account(*r); });
  bodies.bind<CommandId::cancel_pending_account>([](State<Relauncher> r) { return cancel_pending_account(*r); });
  bodies.bind<CommandId::remove_account>([](State<Relauncher> r, std::string slot) {
    return remove_account(*r, std::move(slot));
  });
  bodies.bind<CommandId::bind_account>([](State<Relauncher> r, std::string user_id, std::optional<std::string> email,
                                          std::optional<std::string> display_name,
                                          std::optional<std::string> avatar_url,
                                          std::optional<std::string> plan_label,
                                          std::optional<std::string> workspace_name, std::string session_json,
                                          std::string storage_key) {
    return bind_account(*r, std::move(user_id), std::move(email), std::move(display_name), std::move(avatar_url),
                        std::move(plan_label), std::move(workspace_name), std::move(session_json),
                        std::move(storage_key));
  });
  bodies.bind<CommandId::adopt_session_into>([](State<Relauncher> r, std::string user_id,
                                                std::optional<std::string> email, std::string session_json,
                                                std::string storage_key) {
    return adopt_session_into(*r, std::move(user_id), std::move(email), std::move(session_json),
                              std::move(storage_key));
  });
}

}  // namespace orvalo::commands
