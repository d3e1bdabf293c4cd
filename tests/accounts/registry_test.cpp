/*
 * Checks the account registry below the level of bootstrap: parsing and writing accounts.json,
 * validating slot names, deleting slots that are waiting for it, and locking between processes.
 * Most tests build a Registry in memory, send it through the file in a temporary folder, and
 * compare what comes back. The deletion tests look at three results together: the folders, the
 * Registry that was passed in, and the key names handed to the callback. For the lock, the test
 * binary starts copies of itself that run one helper test.
 */
#include "accounts/registry.h"

#include <spawn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/temp_env.h"

// POSIX leaves this declaration to the program; the lock test uses it to hand its own environment
// on to its children.
extern char** environ;

namespace orvalo::accounts {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempEnv;
using testing::write_file;

// The unknown key "extra" must be ignored, and an entry that gives only its slot must equal one
// built in code with nothing else set.
TEST(AccountsRegistry, MissingOptionalKeysTakeDefaults) {
  auto reg = parse_registry(R"({"version":1,"active":"s1","accounts":[{"slot":"s1"}],"extra":3})");
  ASSERT_TRUE(reg) << reg.error();
  EXPECT_EQ(reg->active, "s1");
  ASSERT_EQ(reg->accounts.size(), 1u);
  EXPECT_EQ(reg->accounts[0], AccountEntry{.slot = "s1"});
  EXPECT_TRUE(reg->pending_deletions.empty());
  EXPECT_EQ(reg->migration, MigrationState{});
}

TEST(AccountsRegistry, RequiredKeysDuplicatesAndBadJsonFail) {
  // In order: no version, no active, an entry without a slot, a repeated key, a negative version,
  // a cut-off object and empty text. Each error must also say where it happened, even for the
  // empty text.
  for (const char* text : {R"({"active":""})", R"({"version":1})", R"({"version":1,"active":"","accounts":[{}]})",
                           R"({"version":1,"version":2,"active":""})", R"({"version":-1,"active":""})", "{", ""}) {
    auto reg = parse_registry(text);
    ASSERT_FALSE(reg) << text;
    EXPECT_NE(reg.error().find(" at line "), std::string::npos) << reg.error();
  }
}

TEST(AccountsRegistry, RoundTripWritesNullsAndTableOrder) {
  TempEnv env;
  fs::path dir = env.data_home() / "app";
  Registry reg;
  reg.active = "s2";
  AccountEntry a{.slot = "s1", .email = "a@x.org", .signed_in = true, .created_at = now_rfc3339()};
  reg.accounts = {a, AccountEntry{.slot = "s2", .pending = true}};
  reg.pending_deletions = {"s1"};
  reg.migration = {"done", "1.12.2"};
  ASSERT_TRUE(write_registry(dir, reg));
  auto text = read_file(dir / "accounts.json");
  // An unset optional is written as null and not left out.
  EXPECT_NE(text.find("\"user_id\": null"), std::string::npos);
  // Offset 4 fixes the layout: an opening brace, a line break and two spaces come before the first
  // key.
  EXPECT_EQ(text.find("\"version\""), 4u);
  EXPECT_LT(text.find("\"active\""), text.find("\"accounts\""));
  EXPECT_LT(text.find("\"pending_deletions\""), text.find("\"migration\""));
  EXPECT_NE(text.back(), '\n');
  auto back = read_registry(dir);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, reg);
}

// A write that was interrupted can leave a half-written .tmp file; reading must look at
// accounts.json alone.
TEST(AccountsRegistry, LeftoverTemporaryFileDoesNotDisturbRead) {
  TempEnv env;
  fs::path dir = env.data_home();
  Registry reg;
  reg.active = "s1";
  reg.accounts = {AccountEntry{.slot = "s1"}};
  ASSERT_TRUE(write_registry(dir, reg));
  write_file(dir / "accounts.json.tmp", "{half");
  auto back = read_registry(dir);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->active, "s1");
}

// A missing file and a damaged one both let load_registry_for_update succeed, but they must not be
// confused: the damaged one may still hold account data, so its bytes are kept first.
TEST(AccountsRegistry, MissingAndUnreadableAreToldApart) {
  TempEnv env;
  fs::path dir = env.data_home();
  fs::create_directories(dir);
  auto missing = read_registry(dir);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing());
  auto empty = load_registry_for_update(dir);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->accounts.empty());

  const std::string damaged = R"({"version":1,"active":"s1","accounts":[{"slot":"s1")";
  write_file(dir / "accounts.json", damaged);
  auto unreadable = read_registry(dir);
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(unreadable.error().missing());
  ASSERT_TRUE(load_registry_for_update(dir));
  int copies = 0;
  for (const auto& item : fs::directory_iterator(dir)) {
    if (item.path().filename().string().starts_with("accounts.json.corrupt-")) {
      ++copies;
      EXPECT_EQ(read_file(item.path()), damaged);
    }
  }
  // The plain read and the load for update both met the damaged file, and together they may leave
  // only one copy.
  EXPECT_EQ(copies, 1);
}

TEST(AccountsRegistry, TimesAndSlotIds) {
  auto t = now_rfc3339();
  EXPECT_TRUE(t.ends_with("+00:00")) << t;
  EXPECT_EQ(t[10], 'T');
  auto fraction = t.find('.');
  if (fraction != std::string::npos) {
    // Takes off the six characters of "+00:00" and the dot. For a 29-character time with its dot
    // at 19, that is 29 - 6 - 19 - 1 = 3 digits.
    auto digits = t.size() - 6 - fraction - 1;
    EXPECT_TRUE(digits == 3 || digits == 6 || digits == 9) << t;
  }
  auto s = new_slot_id();
  ASSERT_GT(s.size(), 10u);
  EXPECT_EQ(s[0], 's');
  // A slot id is an s followed by decimal digits only, and the number has no leading zero.
  EXPECT_NE(s[1], '0');
  EXPECT_EQ(s.find_first_not_of("0123456789", 1), std::string::npos);
}

// Only the exact names "." and ".." are refused for their dots; "..a" is an ordinary folder name
// and stays valid. slot_dir applies the same check, so it gives no path for a refused name.
TEST(AccountsRegistry, SlotIdsMustBeOnePathComponent) {
  struct Case {
    const char* slot;
    bool valid;
  } cases[] = {{"s123", true}, {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/", false},
               {"..a", true}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_slot_id(c.slot), c.valid) << c.slot;
  EXPECT_FALSE(slot_dir("/d", "..").has_value());
}

TEST(AccountsRegistry, SealingKeyIdsFromBothSettingsFiles) {
  TempEnv env;
  fs::path f = env.root() / "slot";
  // Gives k1 and k2. The entry "other" lacks the prefix and 3 is not a string, so both are passed
  // over without spoiling the rest.
  write_file(f / "settings_store.json",
             R"({"secrets":"orvalo-secrets-v1:k1:abc","secrets_unreadable":["orvalo-secrets-v1:k2:x","other",3]})");
  // "nocolon" has nothing after it to end the key id, so it yields none. k1 is here a second time
  // and must be listed once, and k3 is new.
  write_file(f / "settings_store.json.bak",
             R"({"secrets":"orvalo-secrets-v1:nocolon","secrets_unreadable":["orvalo-secrets-v1:k1:y","orvalo-secrets-v1:k3:z"]})");
  EXPECT_EQ(sealing_key_ids(f), (std::vector<std::string>{"k1", "k2", "k3"}));
  // One unreadable file must not hide the other: k2 was named only in the main file and
  // disappears, while k1 and k3 still come from the backup.
  write_file(f / "settings_store.json", "not json");
  EXPECT_EQ(sealing_key_ids(f), (std::vector<std::string>{"k1", "k3"}));
}

// The callback receives slot and key id joined by a dot, here s2.key2. The key id is found in the
// slot's settings file, so it has to be read before the folder is deleted. The active s1 stays
// listed, and s3 is deleted although no entry describes it.
TEST(AccountsRegistry, PendingDeletionsKeepActiveAndDeleteOthers) {
  TempEnv env;
  fs::path dir = env.data_home();
  write_file(dir / "accounts/s1/history.db", "x");
  write_file(dir / "accounts/s2/settings_store.json", R"({"secrets":"orvalo-secrets-v1:key2:blob"})");
  write_file(dir / "accounts/s3/file", "x");  // listed, without an entry
  Registry reg;
  reg.active = "s1";
  reg.accounts = {AccountEntry{.slot = "s1"}, AccountEntry{.slot = "s2"}};
  reg.pending_deletions = {"s1", "s2", "s3"};
  std::vector<std::string> removed;
  process_pending_deletions(dir, reg, [&](const std::string& name) -> std::optional<std::string> {
    removed.push_back(name);
    return std::nullopt;
  });
  EXPECT_TRUE(fs::exists(dir / "accounts/s1/history.db"));
  EXPECT_FALSE(fs::exists(dir / "accounts/s2"));
  EXPECT_FALSE(fs::exists(dir / "accounts/s3"));
  EXPECT_EQ(reg.pending_deletions, std::vector<std::string>{"s1"});
  ASSERT_EQ(reg.accounts.size(), 1u);
  EXPECT_EQ(reg.accounts[0].slot, "s1");
  EXPECT_EQ(removed, std::vector<std::string>{"s2.key2"});
  // process_pending_deletions saves the changed registry itself, so the file must already match
  // the one in memory.
  auto stored = read_registry(dir);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, reg);
}

TEST(AccountsRegistry, HostileSlotIdsNeverReachADelete) {
  TempEnv env;
  fs::path dir = env.data_home() / "app";
  write_file(dir / "accounts/keep/file", "x");
  // This file and "outside" are markers: ".." resolves to the folder holding the first, "../.." to
  // the folder holding the second.
  write_file(dir / "precious", "x");
  write_file(env.data_home() / "outside", "x");
  // A symbolic link inside accounts/ that leads out of it.
  fs::create_directories(env.root() / "elsewhere");
  write_file(env.root() / "elsewhere/file", "x");
  fs::create_symlink(env.root() / "elsewhere", dir / "accounts/link");
  Registry reg;
  reg.active = "keep";
  reg.accounts = {AccountEntry{.slot = "keep"}, AccountEntry{.slot = ".."}};
  // Names that are refused are dropped from the list as well, or they would be tried again at
  // every start. "link" is a valid name and passes that check, so here the handling of links
  // decides.
  reg.pending_deletions = {"..", "", "a/b", ".", "../..", "link"};
  process_pending_deletions(dir, reg, [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  EXPECT_TRUE(fs::exists(dir / "precious"));
  EXPECT_TRUE(fs::exists(dir / "accounts/keep/file"));
  EXPECT_TRUE(fs::exists(env.data_home() / "outside"));
  EXPECT_TRUE(fs::exists(env.root() / "elsewhere/file"));
  // The link itself went (its target stayed), so nothing waits for deletion any more.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "accounts/link")));
  EXPECT_TRUE(reg.pending_deletions.empty());
}

// Whatever accounts/gone is, only that one directory entry may go. Following the link would delete
// the sibling's data, the whole accounts folder or, through the sibling's settings file, its key.
TEST(AccountsRegistry, PendingSlotThatIsALinkRemovesOnlyTheLink) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& accounts)> make;  // puts something at accounts/gone
  };
  const Case cases[] = {
      {"link to the active sibling", [](const fs::path& a) { fs::create_directory_symlink(a / "active", a / "gone"); }},
      {"link to the sibling's database",
       [](const fs::path& a) { fs::create_symlink(a / "active" / "history.db", a / "gone"); }},
      {"link to the accounts folder", [](const fs::path& a) { fs::create_directory_symlink(a, a / "gone"); }},
      {"dangling link", [](const fs::path& a) { fs::create_symlink(a / "nowhere", a / "gone"); }},
      {"a plain file", [](const fs::path& a) { write_file(a / "gone", "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempEnv env;
    const fs::path dir = env.data_home();
    const fs::path accounts = dir / "accounts";
    write_file(accounts / "active/history.db", "active history");
    write_file(accounts / "active/settings_store.json", R"({"secrets":"orvalo-secrets-v1:activekey:blob"})");
    c.make(accounts);
    Registry reg;
    reg.active = "active";
    reg.accounts = {AccountEntry{.slot = "active"}, AccountEntry{.slot = "gone"}};
    reg.pending_deletions = {"gone"};
    std::vector<std::string> removed;
    process_pending_deletions(dir, reg, [&](const std::string& name) -> std::optional<std::string> {
      removed.push_back(name);
      return std::nullopt;
    });
    EXPECT_EQ(read_file(accounts / "active/history.db"), "active history");
    EXPECT_TRUE(fs::exists(accounts / "active/settings_store.json"));
    // symlink_status looks at the link itself. A plain exists() follows it and would report a
    // dangling link as absent even if it were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(accounts / "gone")));
    // front() is evaluated only when the expectation fails, which means the list is not empty.
    EXPECT_TRUE(removed.empty()) << removed.front();  // never the sibling's sealing key
    EXPECT_TRUE(reg.pending_deletions.empty());
    ASSERT_EQ(reg.accounts.size(), 1u);
    EXPECT_EQ(reg.accounts[0].slot, "active");
  }
}

TEST(AccountsRegistry, RegistryAndCredentialFilesArePrivate) {
  TempEnv env;
  // Under this mask, files and folders made with the usual modes would be readable by others, so
  // the private modes must come from the code under test.
  const mode_t old = ::umask(022);
  const fs::path file = env.data_home() / "new" / "accounts" / "s1" / "auth_store.json";
  ASSERT_TRUE(write_json_atomically(file, "{}"));
  ::umask(old);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& folder : {file.parent_path(), file.parent_path().parent_path(), env.data_home() / "new"})
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
}

// Each entry except "ok" fails exactly one condition: cur is the current slot, pend is pending,
// out is not signed in, and gone waits for deletion.
TEST(AccountsRegistry, OtherAccountDirsLeavesOutCurrentPendingSignedOutAndListed) {
  Registry reg;
  reg.accounts = {AccountEntry{.slot = "cur", .signed_in = true}, AccountEntry{.slot = "ok", .signed_in = true},
                  AccountEntry{.slot = "pend", .signed_in = true, .pending = true}, AccountEntry{.slot = "out"},
                  AccountEntry{.slot = "gone", .signed_in = true}};
  reg.pending_deletions = {"gone"};
  auto dirs = other_account_dirs(reg, "/d", "cur");
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].first, "ok");
  EXPECT_EQ(dirs[0].second, fs::path("/d/accounts/ok"));
}

// Helper process: increments a counter file 50 times, each a read-modify-write under the lock.
TEST(AccountsLockHelper, IncrementCounter) {
  const char* dir = std::getenv("ORVALO_ACCOUNTS_LOCK_DIR");
  if (!dir) GTEST_SKIP() << "helper process only";
  for (int i = 0; i < 50; ++i) {
    auto lock = lock_accounts(dir);
    ASSERT_TRUE(lock) << lock.error();
    auto text = read_file(fs::path(dir) / "counter");
    int value = text.empty() ? 0 : std::stoi(text);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the lock is released at the end of the round.
    std::ofstream(fs::path(dir) / "counter", std::ios::trunc) << (value + 1);
  }
}

// Three children with 50 increments each must reach 150. An update made outside the lock could
// overwrite another one and leave a lower number.
TEST(AccountsLock, TwoProcessesContend) {
  TempEnv env;
  fs::path dir = env.data_home();
  fs::create_directories(dir);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=AccountsLockHelper.IncrementCounter";
  std::string var = "ORVALO_ACCOUNTS_LOCK_DIR=" + dir.string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  // envp holds bare pointers, so var must stay alive and unchanged until the last child has been
  // spawned.
  envp.push_back(var.data());
  envp.push_back(nullptr);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A skipped helper also exits with 0, so this check alone does not show that the increments
    // ran; the counter does.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_file(dir / "counter"), "150");
  // Within one process a second open file description is refused while the lock is held.
  auto held = lock_accounts(dir);
  ASSERT_TRUE(held);
  // flock ties a lock to the open file description, so a second open conflicts even within one
  // process. LOCK_NB turns the wait into an immediate failure.
  int fd = ::open((dir / "accounts.lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

// A failure to lock comes back as an error that names the lock file, not as an exception or an
// endless wait.
TEST(AccountsLock, UnopenableLockFileGivesItsText) {
  auto lock = lock_accounts("/nonexistent-folder-for-test");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().starts_with("accounts.lock: ")) << lock.error();
}

}  // namespace
}  // namespace orvalo::accounts
