/*
 * Drives the account commands by name through a real dispatcher and checks both the JSON they
 * answer and the registry they leave on disk. Each test writes a registry, opens one slot as the
 * process's account, and then issues commands that may change the registry, delete or mark slots,
 * and ask for a relaunch. The relaunch goes to a fake that records it, so the test process keeps
 * running. Which account is open is state of the whole process and must be reset around each test
 * and before another slot is opened.
 */
#include "commands/accounts_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "accounts/bootstrap.h"
#include "accounts/registry.h"
#include "commands/app_commands.h"
#include "commands/dispatch/dispatcher.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
namespace acc = orvalo::accounts;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Runs each task on the calling thread before returning, so a command has finished by the time the
// dispatcher gives back control.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Records relaunch requests instead of starting the waiter.
struct FakeRelauncher final : Relauncher {
  bool is_recording = false;
  // When set, relaunching fails with this text. The request is still recorded first, so a test can
  // see that it was made.
  std::optional<std::string> fail_with;
  std::vector<std::vector<std::string>> requests;
  std::vector<std::string> steps;  // "cancel" and "relaunch", in the order they came
  bool recording() override { return is_recording; }
  void cancel_current_operation() override { steps.push_back("cancel"); }
  std::expected<void, std::string> relaunch_via_waiter(std::vector<std::string> args) override {
    steps.push_back("relaunch");
    requests.push_back(std::move(args));
    if (fail_with) return std::unexpected(*fail_with);
    return {};
  }
};

// Builds the smallest session that can be stored: both tokens and a user id that must match the
// account. An empty refresh token makes one that is refused. The same arguments give the same
// text, so tests can compare stored sessions as strings.
std::string session_for(const std::string& user, const std::string& refresh = "r") {
  return json{{"access_token", "a"}, {"refresh_token", refresh}, {"user", {{"id", user}}}}.dump();
}

class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The open account and the switch flag belong to the process and not to the fixture, so a
    // previous test could otherwise leave them set.
    acc::reset_account_state_for_tests();
    // env_ is a member and so exists before SetUp runs, which means the temporary environment is
    // in place when the directory is looked up.
    dir_ = *core::app_support_dir();
    fs::create_directories(dir_);
    // The state map and the fixture share one object, so a test can change is_recording or
    // fail_with between calls and the commands will see it.
    state_.manage(std::shared_ptr<Relauncher>(relauncher_));
  }
  void TearDown() override { acc::reset_account_state_for_tests(); }

  // Writes a registry and opens `open` as this process's account.
  void accounts(std::vector<acc::AccountEntry> entries, const std::string& open) {
    acc::Registry reg;
    reg.active = open;
    reg.accounts = std::move(entries);
    reg.migration = {"done", "1.12.2"};
    // The registry has to be on disk before bootstrap opens a slot from it. A failing ASSERT in
    // here ends only this helper and not the test, but the test is still marked as failed.
    ASSERT_TRUE(acc::write_registry(dir_, reg));
    auto lock = acc::lock_accounts(dir_);
    ASSERT_TRUE(acc::bootstrap(dir_, open));
  }
  // Reads the file again on each call, so tests see what a command really saved. The result is a
  // temporary, and an entry needed later must be copied out of it.
  acc::Registry registry() { return acc::read_registry_or_empty(dir_); }

  // Sends one command and returns its answer. The answer is JSON text, so an error string arrives
  // with its quotes, as in "\"recording\"". Each call makes a new dispatcher, but state_ is shared
  // and carries over.
  shell::InvokeResult call(const std::string& name, const json& args = json::object()) {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state_, executor_, nullptr);
    // The callback writes to a local variable by reference. That works because the inline executor
    // runs the command before handle returns.
    EXPECT_TRUE(dispatcher.handle(Call{name, args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  // Gives the slot a history database with one meeting that is still processing. Use it once for
  // each slot, since CREATE TABLE fails if the table already exists.
  void processing_meeting(const std::string& slot) {
    auto db = core::sqlite::Database::open(dir_ / "accounts" / slot / "history.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE meetings (id TEXT, status TEXT); INSERT INTO meetings VALUES ('m', 'processing');"));
  }

  testing::TempEnv env_;
  fs::path dir_;
  shell::StateMap state_;
  InlineExecutor executor_;
  std::shared_ptr<FakeRelauncher> relauncher_ = std::make_shared<FakeRelauncher>();
};

TEST_F(AccountCommands, ReadinessBlockersAndWarnings) {
  accounts({{.slot = "s1"}, {.slot = "s2"}}, "s1");
  EXPECT_EQ(call("switch_readiness").json, R"({"blockers":[],"warnings":[]})");
  processing_meeting("s1");
  relauncher_->is_recording = true;
  EXPECT_EQ(call("switch_readiness").json, R"({"blockers":["recording"],"warnings":["processing"]})");
  // Force does not get past a blocker. It only overrides warnings, as the calls below show once
  // the recording has ended.
  auto r = call("switch_account", {{"slot", "s2"}, {"force", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"recording\"");
  relauncher_->is_recording = false;
  r = call("switch_account", {{"slot", "s2"}, {"force", false}});
  EXPECT_EQ(r.json, "\"warn:processing\"");
  EXPECT_TRUE(relauncher_->requests.empty());
  EXPECT_TRUE(relauncher_->steps.empty()) << "a refused switch cancels nothing";
  r = call("switch_account", {{"slot", "s2"}, {"force", true}});
  EXPECT_TRUE(r.ok) << r.json;
  ASSERT_EQ(relauncher_->requests.size(), 1u);
  EXPECT_EQ(relauncher_->requests[0], (std::vector<std::string>{"--account", "s2"}));
  // The running operation is cancelled before the relaunch is asked for, and the order is part of
  // what is checked.
  EXPECT_EQ(relauncher_->steps, (std::vector<std::string>{"cancel", "relaunch"}));
  EXPECT_EQ(registry().active, "s2");
  // The flag stays set after a successful switch, because the process is about to be replaced.
  EXPECT_TRUE(acc::account_switch_in_progress());
}

TEST_F(AccountCommands, SwitchingToTheCurrentSlotIsANoOp) {
  accounts({{.slot = "s1"}, {.slot = "s2"}}, "s1");
  processing_meeting("s1");
  auto before = read_file(dir_ / "accounts.json");
  auto r = call("switch_account", {{"slot", "s1"}, {"force", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_TRUE(relauncher_->requests.empty());
  // Comparing the whole file shows that nothing was rewritten, not even the time of last use.
  EXPECT_EQ(read_file(dir_ / "accounts.json"), before);
  EXPECT_EQ(call("switch_account", {{"slot", "nope"}, {"force", true}}).json, "\"no account slot nope\"");
}

// A slot that is not open can be deleted on the spot, so its folder is gone, nothing is left in
// pending_deletions and no relaunch is needed. Removing the open slot does depend on the
// recording, as the last line shows.
TEST_F(AccountCommands, RemovingAnotherAccountDeletesIt) {
  accounts({{.slot = "s1"}, {.slot = "s2", .signed_in = true}}, "s1");
  write_file(dir_ / "accounts/s2/history.db", "x");
  relauncher_->is_recording = true;  // does not stop removing another account
  auto r = call("remove_account", {{"slot", "s2"}});
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_FALSE(fs::exists(dir_ / "accounts/s2"));
  auto reg = registry();
  ASSERT_EQ(reg.accounts.size(), 1u);
  EXPECT_TRUE(reg.pending_deletions.empty());
  EXPECT_TRUE(relauncher_->requests.empty());
  EXPECT_EQ(call("remove_account", {{"slot", "s1"}}).json, "\"recording\"");
}

TEST_F(AccountCommands, RemovingTheOnlyAccountMakesAPendingSlotAndRelaunches) {
  accounts({{.slot = "s1", .signed_in = true}}, "s1");
  auto r = call("remove_account", {{"slot", "s1"}});
  EXPECT_TRUE(r.ok) << r.json;
  auto reg = registry();
  // The removed slot is still listed next to the new one. It is the open slot, so it is only
  // marked for deletion while the process goes on using it.
  ASSERT_EQ(reg.accounts.size(), 2u);
  const auto& fresh = reg.accounts[1];
  EXPECT_TRUE(fresh.pending);
  EXPECT_EQ(reg.active, fresh.slot);
  EXPECT_EQ(reg.pending_deletions, std::vector<std::string>{"s1"});
  ASSERT_EQ(relauncher_->requests.size(), 1u);
  // Index 1 is the slot, after the --account switch at index 0.
  EXPECT_EQ(relauncher_->requests[0][1], fresh.slot);
  EXPECT_TRUE(fs::exists(dir_ / "accounts/s1"));  // deleted by the next start-up
}

TEST_F(AccountCommands, CancelPendingFallsBackByLastUse) {
  // The most recent slot that can still be used wins. p is the newest but is the one being given
  // up, and listed is next but already marked for deletion, so June's new is chosen over January's
  // old.
  accounts({{.slot = "old", .last_used_at = "2026-01-01T00:00:00+00:00"},
            {.slot = "new", .last_used_at = "2026-06-01T00:00:00+00:00"},
            {.slot = "listed", .last_used_at = "2026-12-01T00:00:00+00:00"},
            {.slot = "p", .pending = true, .last_used_at = "2027-01-01T00:00:00+00:00"}},
           "p");
  {
    // The lock is held only for this edit and released at the end of the block, before the command
    // is called.
    auto lock = acc::lock_accounts(dir_);
    auto reg = registry();
    reg.pending_deletions = {"listed"};
    ASSERT_TRUE(acc::write_registry(dir_, reg));
  }
  auto r = call("cancel_pending_account");
  EXPECT_TRUE(r.ok) << r.json;
  auto reg = registry();
  EXPECT_EQ(reg.active, "new");
  // The abandoned slot is added after the existing entry, which must not be lost.
  EXPECT_EQ(reg.pending_deletions, (std::vector<std::string>{"listed", "p"}));
  ASSERT_EQ(relauncher_->requests.size(), 1u);
  EXPECT_EQ(relauncher_->requests[0][1], "new");
}

TEST_F(AccountCommands, CancelPendingRefusals) {
  accounts({{.slot = "s1"}}, "s1");
  EXPECT_EQ(call("cancel_pending_account").json, "\"this account is already set up\"");
  // Forgets s1 as the open account so that p can be opened in the same process.
  acc::reset_account_state_for_tests();
  accounts({{.slot = "p", .pending = true}}, "p");
  auto before = read_file(dir_ / "accounts.json");
  EXPECT_EQ(call("cancel_pending_account").json, "\"no other account to go back to\"");
  EXPECT_EQ(read_file(dir_ / "accounts.json"), before);
  acc::reset_account_state_for_tests();
  // The file still names p as active, but the reset process has no open account, and that is what
  // the command goes by.
  EXPECT_EQ(call("cancel_pending_account").json, "\"no active account\"");
}

TEST_F(AccountCommands, ProfileSignOutListAndActive) {
  accounts({{.slot = "s1", .user_id = "u1", .email = "a@x.org", .plan_label = "old", .signed_in = true},
            {.slot = "s2"}, {.slot = "gone"}}, "s1");
  {
    auto reg = registry();
    reg.pending_deletions = {"gone"};
    ASSERT_TRUE(acc::write_registry(dir_, reg));
  }
  // A null email means no change, so the stored address stays while the plan label is replaced.
  EXPECT_TRUE(call("update_account_profile", {{"planLabel", "Pro"}, {"email", nullptr}}).ok);
  // The entry is copied here because the registry it comes from is destroyed at the end of this
  // statement.
  auto e = *registry().find("s1");
  EXPECT_EQ(e.plan_label, "Pro");
  EXPECT_EQ(e.email, "a@x.org");
  EXPECT_TRUE(call("mark_account_signed_out").ok);
  EXPECT_FALSE(registry().find("s1")->signed_in);
  auto list = json::parse(call("list_accounts").json);
  // Three slots are registered, but the one waiting for deletion is left out of the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["active"], true);
  EXPECT_EQ(list[1]["active"], false);
  EXPECT_EQ(list[0]["meeting_count"], 0);
  EXPECT_EQ(json::parse(call("get_active_account").json),
            json::parse(R"({"slot":"s1","user_id":"u1","email":"a@x.org","pending":false,"legacy_layout":false})"));
  acc::reset_account_state_for_tests();
  EXPECT_EQ(call("get_active_account").json, "null");
}

TEST_F(AccountCommands, StoreSessionErrorTable) {
  fs::path store = env_.root() / "slot/auth_store.json";
  const std::string key = "sb-x-auth-token";
  // A session is accepted only if its user id is a string equal to the account's, it has a refresh
  // token that is not empty, and the key starts with sb- and ends with -auth-token. The numeric id
  // 7 fails although it would read the same as "7".
  struct Case {
    std::string session, user, key, error;
  } cases[] = {
      {"not json", "u1", key, "Invalid sign-in session"},
      {session_for("u2"), "u1", key, "Sign-in session does not match the account"},
      {session_for("u1", ""), "u1", key, "Sign-in session does not match the account"},
      {R"({"access_token":"a","user":{"id":"u1"}})", "u1", key, "Sign-in session does not match the account"},
      {R"({"access_token":"a","refresh_token":"r","user":{"id":7}})", "7", key,
       "Sign-in session does not match the account"},
      {session_for("u1"), "u1", "sb-x-token", "Sign-in session does not match the account"},
      {session_for("u1"), "u1", "x-auth-token", "Sign-in session does not match the account"},
  };
  for (const auto& c : cases) {
    auto r = store_session_in_slot(store, c.session, c.user, c.key);
    ASSERT_FALSE(r) << c.session;
    EXPECT_EQ(r.error(), c.error) << c.session;
    // A refused session must not leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(store));
  }
  // A damaged store is never overwritten.
  for (std::string damaged : {"", "[1]", "{broken"}) {
    write_file(store, damaged);
    auto r = store_session_in_slot(store, session_for("u1"), "u1", key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Could not read saved account credentials");
    EXPECT_EQ(read_file(store), damaged);
  }
  // Other members stay; the named one is replaced by the session text.
  write_file(store, R"({"other":"keep","sb-x-auth-token":"old"})");
  ASSERT_TRUE(store_session_in_slot(store, session_for("u1"), "u1", key));
  auto doc = json::parse(read_file(store));
  EXPECT_EQ(doc["other"], "keep");
  // The session is saved as a string inside the store, not as a nested object.
  EXPECT_EQ(doc[key], session_for("u1"));
}

TEST_F(AccountCommands, BindAccountFillsThePendingSlotOrMovesToTheUsersSlot) {
  accounts({{.slot = "mine", .user_id = "u9", .email = "u9@x.org"}, {.slot = "p", .pending = true}}, "p");
  auto r = call("bind_account", {{"userId", "u1"}, {"email", "u1@x.org"}, {"planLabel", "Free"},
                                 {"sessionJson", session_for("u1")}, {"storageKey", "sb-x-auth-token"}});
  // Null means the open slot took the account and the process can carry on, so no relaunch
  // follows.
  EXPECT_EQ(r.json, "null");
  auto e = *registry().find("p");
  EXPECT_EQ(e.user_id, "u1");
  EXPECT_EQ(e.plan_label, "Free");
  EXPECT_FALSE(e.pending);
  EXPECT_TRUE(relauncher_->requests.empty());
  EXPECT_EQ(acc::active_account_key(), "u1");

  r = call("bind_account", {{"userId", "u9"}, {"sessionJson", session_for("u9")}, {"storageKey", "sb-x-auth-token"}});
  // u9 already has a slot, so the command answers with that slot's name, saves the session there
  // and relaunches into it instead of binding the same user twice.
  EXPECT_EQ(r.json, "\"mine\"");
  EXPECT_EQ(registry().active, "mine");
  EXPECT_TRUE(fs::exists(dir_ / "accounts/mine/auth_store.json"));
  ASSERT_EQ(relauncher_->requests.size(), 1u);
  EXPECT_TRUE(registry().pending_deletions.empty());  // p is no longer pending
}

TEST_F(AccountCommands, AdoptSessionMakesASignedInSlotAndRelaunches) {
  accounts({{.slot = "s1", .user_id = "u1", .signed_in = true}}, "s1");
  auto r = call("adopt_session_into", {{"userId", "u2"}, {"email", "b@x.org"}, {"sessionJson", session_for("u2")},
                                      {"storageKey", "sb-x-auth-token"}});
  EXPECT_TRUE(r.ok) << r.json;
  auto reg = registry();
  ASSERT_EQ(reg.accounts.size(), 2u);
  // The account that was open is marked as signed out but stays in the registry, next to the slot
  // made for the new user.
  EXPECT_FALSE(reg.find("s1")->signed_in);
  const auto& created = reg.accounts[1];
  EXPECT_TRUE(created.signed_in);
  EXPECT_EQ(reg.active, created.slot);
  EXPECT_TRUE(fs::exists(dir_ / "accounts" / created.slot / "auth_store.json"));
  ASSERT_EQ(relauncher_->requests.size(), 1u);
  EXPECT_EQ(relauncher_->requests[0][1], created.slot);
  // A bad session changes nothing.
  auto before = read_file(dir_ / "accounts.json");
  r = call("adopt_session_into", {{"userId", "u3"}, {"sessionJson", "x"}, {"storageKey", "sb-x-auth-token"}});
  EXPECT_EQ(r.json, "\"Invalid sign-in session\"");
  // The session is checked before the registry is touched, so the file is the same byte for byte.
  EXPECT_EQ(read_file(dir_ / "accounts.json"), before);
}

TEST_F(AccountCommands, FailedRelaunchClearsTheSwitchFlag) {
  accounts({{.slot = "s1"}, {.slot = "s2"}}, "s1");
  relauncher_->fail_with = "could not start the relaunch waiter (x): y";
  auto r = call("switch_account", {{"slot", "s2"}, {"force", false}});
  EXPECT_EQ(r.json, "\"could not start the relaunch waiter (x): y\"");
  // The process lives on after a failed relaunch, so the flag must be cleared or it would keep
  // reporting a switch that is not happening.
  EXPECT_FALSE(acc::account_switch_in_progress());
  // The new choice is saved before the relaunch is tried and is not rolled back when that fails.
  EXPECT_EQ(registry().active, "s2");
}

}  // namespace
}  // namespace orvalo::commands
