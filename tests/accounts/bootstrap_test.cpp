/*
 * Runs bootstrap against a temporary data folder and checks what it leaves behind: accounts.json,
 * the files on disk, and the active account record held in the process. Each test first lays out a
 * starting state, either as raw files or through write_registry, then starts the accounts through
 * run(), which takes the account lock first. The active record outlives a single start, so the
 * fixture clears it before and after each test, and a test that starts more than once clears it in
 * between.
 */
#include "accounts/bootstrap.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "logging/log.h"
#include "support/temp_env.h"

namespace orvalo::accounts {
namespace {

namespace fs = std::filesystem;
namespace sqlite = core::sqlite;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

// The member order matters: dir is computed from env, so env has to be declared, and therefore
// built, first.
struct Fixture : ::testing::Test {
  TempEnv env;
  fs::path dir = env.data_home() / "com.tesk.orvalo";
  // The folder has to exist up front because snapshot_with_wal copies straight into it, and
  // fs::copy_file creates no parent folders.
  void SetUp() override {
    reset_account_state_for_tests();
    fs::create_directories(dir);
  }
  void TearDown() override { reset_account_state_for_tests(); }
  // A failed read is recorded as a non-fatal failure and yields an empty Registry, so a test that
  // indexes accounts has to assert the size first.
  Registry registry() {
    auto r = read_registry(dir);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : Registry{};
  }
  // The lock is a local, so it stays held until bootstrap has returned. Leaving out the option
  // means that no account was asked for; an empty string is passed through as it is, and the
  // option test covers both. The callback answers nullopt for whatever name it is given.
  std::expected<void, std::string> run(std::optional<std::string> option = std::nullopt) {
    auto lock = lock_accounts(dir);
    EXPECT_TRUE(lock);
    return bootstrap(dir, option, [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  }
  // Marks the migration as done, so bootstrap treats the folder as an installation that already
  // has accounts and not as one to migrate. The ASSERT leaves only this helper, so the calling
  // test would go on after a failed write.
  void write_registry_of(std::vector<AccountEntry> entries, std::string active) {
    Registry r;
    r.active = std::move(active);
    r.accounts = std::move(entries);
    r.migration = {"done", "1.12.2"};
    ASSERT_TRUE(write_registry(dir, r));
  }
};

using AccountsBootstrap = Fixture;

// With nothing to migrate, the new slot is still the legacy owner, but it is not signed in because
// no auth store exists. The registry, the folder and the active record must agree on the one
// generated slot name.
TEST_F(AccountsBootstrap, FreshInstallGetsOneSlotAndTheMarker) {
  ASSERT_TRUE(run());
  auto reg = registry();
  ASSERT_EQ(reg.accounts.size(), 1u);
  const auto& e = reg.accounts[0];
  EXPECT_TRUE(e.slot.starts_with("s"));
  EXPECT_TRUE(e.legacy_owner);
  EXPECT_FALSE(e.signed_in);
  EXPECT_EQ(reg.active, e.slot);
  EXPECT_EQ(reg.migration, (MigrationState{"done", "1.12.2"}));
  EXPECT_TRUE(fs::is_directory(dir / "accounts" / e.slot));
  auto active = active_account_record();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->slot, e.slot);
  EXPECT_EQ(active->account_dir, dir / "accounts" / e.slot);
  EXPECT_FALSE(active->legacy_layout);
  EXPECT_EQ(*app_data_folder(), dir / "accounts" / e.slot);
}

TEST_F(AccountsBootstrap, SingleAccountInstallationIsMigrated) {
  // The first key is a decoy: it begins with the name of the real key and carries the user id
  // "wrong", so a lookup by prefix would pick it up. The real value is JSON stored as a string
  // inside JSON and has to be parsed a second time. It holds both full_name and name, and
  // full_name is expected to win.
  write_file(dir / "auth_store.json", R"({
    "sb-x-auth-token-code-verifier": "\"{\\\"user\\\":{\\\"id\\\":\\\"wrong\\\"}}\"",
    "sb-x-auth-token": "{\"access_token\":\"a\",\"user\":{\"id\":\"u1\",\"email\":\"me@x.org\",\"user_metadata\":{\"full_name\":\"Me Myself\",\"name\":\"me\"}}}"
  })");
  write_file(dir / "meetings/m1/audio.wav", "RIFF");
  write_file(dir / "recovery/last.wav", "x");
  write_file(dir / "audit.log.jsonl", "{}\n");
  write_file(dir / "settings_store.json", R"({"a":1})");
  write_file(dir / "onboarding_store.json", R"({"b":2})");
  {
    // The inner block closes this connection before bootstrap starts, so the database is moved
    // with no handle of the test still open on it.
    auto db = sqlite::Database::open(dir / "history.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE meetings (id TEXT, audio_path TEXT);"));
    std::string old_path = (dir / "meetings/m1/audio.wav").string();
    // Two rows for the two outcomes: m1 points into the data folder and must follow its file into
    // the slot, while m2 points elsewhere and must keep its path.
    ASSERT_TRUE(db->execute("INSERT INTO meetings VALUES ('m1', ?1), ('m2', '/elsewhere/a.wav')", old_path));
  }
  ASSERT_TRUE(run());
  auto reg = registry();
  ASSERT_EQ(reg.accounts.size(), 1u);
  const auto& e = reg.accounts[0];
  EXPECT_EQ(e.user_id, "u1");
  EXPECT_EQ(e.email, "me@x.org");
  EXPECT_EQ(e.display_name, "Me Myself");
  EXPECT_TRUE(e.signed_in);
  EXPECT_TRUE(e.legacy_owner);
  fs::path slot = dir / "accounts" / e.slot;
  // These belong to one account, so they must be gone from the root once they are in the slot.
  for (const char* moved : {"history.db", "meetings/m1/audio.wav", "recovery/last.wav", "audit.log.jsonl",
                            "auth_store.json"}) {
    EXPECT_TRUE(fs::exists(slot / moved)) << moved;
    EXPECT_FALSE(fs::exists(dir / moved)) << moved;
  }
  // The settings files are copied, not moved: root and slot hold the same text afterwards, and the
  // root also keeps a .pre-accounts copy of each.
  for (const char* copied : {"settings_store.json", "onboarding_store.json"}) {
    EXPECT_EQ(read_file(slot / copied), read_file(dir / copied)) << copied;
  }
  EXPECT_EQ(read_file(dir / "settings_store.pre-accounts.json"), R"({"a":1})");
  EXPECT_EQ(read_file(dir / "onboarding_store.pre-accounts.json"), R"({"b":2})");
  auto db = sqlite::Database::open(slot / "history.db");
  ASSERT_TRUE(db);
  auto stmt = db->prepare("SELECT audio_path FROM meetings ORDER BY id");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->get<std::string>(0), (slot / "meetings/m1/audio.wav").string());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->get<std::string>(0), "/elsewhere/a.wav");

  // A second start moves and copies nothing again.
  write_file(dir / "onboarding_store.json", R"({"b":3})");
  reset_account_state_for_tests();
  ASSERT_TRUE(run());
  // The root file now says 3, so a repeated copy would show up here as a changed slot file.
  EXPECT_EQ(read_file(slot / "onboarding_store.json"), R"({"b":2})");
  EXPECT_EQ(registry().accounts.size(), 1u);
}

// Copies into `dir` a database whose last 100 rows are still only in its write-ahead log.
void snapshot_with_wal(const fs::path& scratch, const fs::path& dir) {
  // The files are copied while db is still open on purpose. Closing the last connection would make
  // SQLite fold the log into the main file and delete it, and the copy would no longer test
  // anything.
  fs::create_directories(scratch);
  auto db = sqlite::Database::open(scratch / "history.db");
  ASSERT_TRUE(db);
  // Automatic checkpoints are turned off so that no insert can push the rows from the log into the
  // main file.
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (v INTEGER);"));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(db->execute("INSERT INTO t VALUES (?1)", i));
  ASSERT_GT(fs::file_size(scratch / "history.db-wal"), 0u);
  for (const char* name : {"history.db", "history.db-wal", "history.db-shm"})
    fs::copy_file(scratch / name, dir / name);
}

// Returns -1 when the database cannot be opened or queried, a value no real count can equal, so a
// lost table fails the comparison with 100.
std::int64_t row_count(const fs::path& db_path) {
  auto db = sqlite::Database::open(db_path);
  if (!db) return -1;
  auto stmt = db->prepare("SELECT count(*) FROM t");
  if (!stmt || !*stmt->step()) return -1;
  return *stmt->get<std::int64_t>(0);
}

// The rows exist only in the log, so moving history.db alone would lose them. The test accepts
// either way of keeping them, moving the log along or folding it in first, as long as the slot
// database counts 100.
TEST_F(AccountsBootstrap, UncheckpointedWalSurvivesTheMigration) {
  snapshot_with_wal(env.root() / "src", dir);
  ASSERT_TRUE(run());
  fs::path slot = dir / "accounts" / registry().active;
  EXPECT_FALSE(fs::exists(dir / "history.db-wal"));
  EXPECT_EQ(row_count(slot / "history.db"), 100);
}

// The slot already has a history.db, so the one in the root cannot take that name. It must end up
// beside it under a history.recovered- name, and the existing file, here plain text, must keep its
// content.
TEST_F(AccountsBootstrap, LeftoverDatabaseIsParkedWithAllItsRows) {
  write_registry_of({AccountEntry{.slot = "s1", .legacy_owner = true}}, "s1");
  write_file(dir / "accounts/s1/history.db", "current");
  snapshot_with_wal(env.root() / "src", dir);
  logging::LogCapture log;
  ASSERT_TRUE(run());
  EXPECT_TRUE(log.contains("Moved a leftover history.db out of the app data root to "));
  for (const char* name : {"history.db", "history.db-wal", "history.db-shm"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_EQ(read_file(dir / "accounts/s1/history.db"), "current");
  int parked = 0;
  for (const auto& item : fs::directory_iterator(dir / "accounts/s1")) {
    auto name = item.path().filename().string();
    // The .db ending leaves out any -wal or -shm file next to the parked database, which would
    // otherwise be counted as well.
    if (name.starts_with("history.recovered-") && name.ends_with(".db")) {
      ++parked;
      EXPECT_EQ(row_count(item.path()), 100);
    }
  }
  EXPECT_EQ(parked, 1);
}

TEST_F(AccountsBootstrap, AccountOptionBySlotOrEmailInAnyCase) {
  struct Case {
    std::optional<std::string> option;
    std::string opened;
    bool warns;
  } cases[] = {{"s2", "s2", false}, {"Two@Example.ORG", "s2", false}, {"nobody@x.org", "s1", true},
               {std::nullopt, "s1", false}, {"", "s1", false}};
  for (const auto& c : cases) {
    reset_account_state_for_tests();
    // Written again for every case, because the case before may have stored s2 as active.
    write_registry_of({AccountEntry{.slot = "s1", .email = "one@example.org"},
                       AccountEntry{.slot = "s2", .email = "two@example.org"}},
                      "s1");
    logging::LogCapture log;
    ASSERT_TRUE(run(c.option));
    EXPECT_EQ(active_account_record()->slot, c.opened) << c.option.value_or("<none>");
    EXPECT_EQ(registry().active, c.opened);
    EXPECT_EQ(log.contains("matches no slot; using registry.active"), c.warns);
  }
}

// Falling back to the first entry must also repair the stored file, so active changes from "gone"
// to s1.
TEST_F(AccountsBootstrap, ActiveNamingNoEntryOpensTheFirst) {
  write_registry_of({AccountEntry{.slot = "s1"}, AccountEntry{.slot = "s2"}}, "gone");
  ASSERT_TRUE(run());
  EXPECT_EQ(active_account_record()->slot, "s1");
  EXPECT_EQ(registry().active, "s1");
}

// Both slots are listed for deletion, but s1 is the one being opened: its folder and its place in
// the list stay, while s2 loses both.
TEST_F(AccountsBootstrap, PendingDeletionOfTheActiveSlotIsKept) {
  Registry r;
  r.active = "s1";
  r.accounts = {AccountEntry{.slot = "s1"}, AccountEntry{.slot = "s2"}};
  r.pending_deletions = {"s1", "s2"};
  r.migration = {"done", "1.12.2"};
  ASSERT_TRUE(write_registry(dir, r));
  write_file(dir / "accounts/s1/keep", "x");
  write_file(dir / "accounts/s2/drop", "x");
  ASSERT_TRUE(run());
  auto reg = registry();
  EXPECT_EQ(reg.pending_deletions, std::vector<std::string>{"s1"});
  EXPECT_TRUE(fs::exists(dir / "accounts/s1/keep"));
  EXPECT_FALSE(fs::exists(dir / "accounts/s2"));
  EXPECT_EQ(active_account_record()->slot, "s1");
}

// There are no account folders to rebuild from here, so the result is a single new slot, with the
// damaged file kept under another name.
TEST_F(AccountsBootstrap, UnreadableRegistryIsKeptBeforeBeingReplaced) {
  write_file(dir / "accounts.json", "{\"version\": 1, \"active\": \"s1\", \"accounts\": [");
  ASSERT_TRUE(run());
  bool kept = false;
  for (const auto& item : fs::directory_iterator(dir))
    kept = kept || item.path().filename().string().starts_with("accounts.json.corrupt-");
  EXPECT_TRUE(kept);
  EXPECT_EQ(registry().accounts.size(), 1u);
}

// A damaged registry is rebuilt from the account folders on disk: every slot listed again, the one
// used last active, and the rebuilt file written in its place. Hidden folders, plain files and
// links under accounts/ are no accounts.
TEST_F(AccountsBootstrap, UnreadableRegistryIsRebuiltFromTheAccountFolders) {
  write_file(dir / "accounts/s100/history.db", "older");
  write_file(dir / "accounts/s200/history.db", "newer");
  write_file(dir / "accounts/s300/settings_store.json", "{}");
  write_file(dir / "accounts/.trash/x", "x");
  write_file(dir / "accounts/stray-file", "x");
  fs::create_directory_symlink(dir / "accounts/s100", dir / "accounts/s400");
  // The times are set only after all files are written, since creating a file in a folder
  // refreshes that folder's own time.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir / "accounts/s100/history.db", now - std::chrono::hours(48));
  fs::last_write_time(dir / "accounts/s100", now - std::chrono::hours(48));
  // The s200 folder looks older than s300, 24 hours against 5, but its database was written 1 hour
  // ago. Judging by folder times alone would make s300 active.
  fs::last_write_time(dir / "accounts/s200", now - std::chrono::hours(24));
  fs::last_write_time(dir / "accounts/s200/history.db", now - std::chrono::hours(1));  // used last
  fs::last_write_time(dir / "accounts/s300/settings_store.json", now - std::chrono::hours(5));
  fs::last_write_time(dir / "accounts/s300", now - std::chrono::hours(5));
  write_file(dir / "accounts.json", "{\"version\": 1, \"active\": \"s200\", \"accounts\": [");
  ASSERT_TRUE(run());

  auto written = read_registry(dir);
  ASSERT_TRUE(written) << written.error().message;
  std::vector<std::string> slots;
  for (const auto& e : written->accounts) slots.push_back(e.slot);
  EXPECT_EQ(slots, (std::vector<std::string>{"s100", "s200", "s300"}));
  EXPECT_EQ(written->active, "s200");
  EXPECT_EQ(written->migration.state, "done");
  EXPECT_EQ(active_account_record()->slot, "s200");
  EXPECT_EQ(read_file(dir / "accounts/s200/history.db"), "newer");
  EXPECT_LT(written->find("s100")->last_used_at, written->find("s200")->last_used_at);
}

// Joined to the accounts folder, ".." would be the data folder itself, "." the accounts folder and
// "a/b" a nested one. Bootstrap must return an error and set no active record instead of opening
// any of them.
TEST_F(AccountsBootstrap, HostileActiveSlotNeverBecomesAPath) {
  write_file(dir / "precious", "x");
  for (std::string hostile : {"..", "a/b", "."}) {
    reset_account_state_for_tests();
    write_registry_of({AccountEntry{.slot = hostile}}, hostile);
    auto result = run();
    EXPECT_FALSE(result) << hostile;
    EXPECT_FALSE(active_account_record()) << hostile;
    EXPECT_TRUE(fs::exists(dir / "precious"));
  }
}

// A migration that cannot be carried out must not stop the start: bootstrap succeeds, and the
// account works directly in the data folder with legacy_layout set.
TEST_F(AccountsBootstrap, PostponedMigrationOnEmptyRegistryUsesTheDataFolder) {
  write_file(dir / "meetings/x", "x");
  // A file where the accounts folder belongs: no slot folder can be made (as root too, where
  // folder permissions do not bind).
  write_file(dir / "accounts", "not a folder");
  logging::LogCapture log;
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(log.contains("Account migration postponed: "));
  EXPECT_TRUE(active_account_record()->legacy_layout);
  EXPECT_EQ(active_account_record()->account_dir, dir);
  EXPECT_EQ(registry().migration.state, "done");
  EXPECT_TRUE(fs::exists(dir / "meetings/x"));
}

// The user id stored in the registry counts only until an identity is bound at run time. The last
// step opens a slot without a user, so nullopt there also shows that the reset dropped u-bound.
TEST_F(AccountsBootstrap, ActiveAccountKeyPrefersTheBoundUser) {
  write_registry_of({AccountEntry{.slot = "s1", .user_id = "u-start"}, AccountEntry{.slot = "p", .pending = true, .created_at = "", .last_used_at = ""}},
                    "s1");
  ASSERT_TRUE(run());
  EXPECT_EQ(active_account_key(), "u-start");
  set_signed_in_identity("u-bound", std::nullopt);
  EXPECT_EQ(active_account_key(), "u-bound");
  reset_account_state_for_tests();
  ASSERT_TRUE(run("p"));
  EXPECT_EQ(active_account_key(), std::nullopt);
}

}  // namespace
}  // namespace orvalo::accounts
