// History sync, the sync keys and the recovery code file in the real `orvalo`, headless: the
// page's calls go through the test route of the running instance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/keyring_session.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::eventually;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;

// One instance with its own directories and a record file that it writes and the test reads. env
// comes first because the paths are built from it, and because the instance must be destroyed
// before its directories.
struct Running {
  TempEnv env;
  fs::path record = env.root() / "headless-record.txt";
  fs::path code_file = env.root() / "kept" / "Orvalo recovery code.txt";
  std::unique_ptr<OrvaloInstance> app;

  // Without `session_bus` the instance finds no Secret Service.
  explicit Running(bool session_bus = false) {
    fs::create_directories(code_file.parent_path());
    // The save dialog's answers are scripted one per line and used up in order: the first call
    // gets a path, the second a cancel and the third an address that is not a local file.
    OrvaloInstance::Options options{.env = {{"ORVALO_SHELL", "headless"},
                                            {"ORVALO_HEADLESS_RECORD", record.string()},
                                            {"ORVALO_HEADLESS_SAVE_DIALOG", "path:" + code_file.string() + "\ncancel\nurl:sftp://h/x.txt"},
                                            {"DISPLAY", std::nullopt},
                                            {"ORVALO_TEST_HOOKS", "1"}}};
    // The bus address names a socket under the test's own root that nobody creates, so the
    // developer's real session bus is not reached.
    if (!session_bus) options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (env.root() / "no-bus").string();
    app = std::make_unique<OrvaloInstance>(env, std::move(options));
  }

  // Calls `command` and returns its record line's answer ("ok <json>" or "error <json>").
  std::string invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    // Count the earlier answers before launching. Without this, a repeated command would pick up
    // its previous line at once.
    const std::size_t before = orvalo::testing::count_of(read_file(record), "test-hook " + command + " ");
    auto r = app->second_launch({"orvalo://test-hook/invoke/" + command + "?" + args.dump()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string answer;
    EXPECT_TRUE(eventually([&] {
      const std::string text = read_file(record);
      if (orvalo::testing::count_of(text, "test-hook " + command + " ") <= before) return false;
      // The newest line for the command is the last one in the record.
      const auto at = text.rfind("test-hook " + command + " ");
      // The 11 is "test-hook " with its 10 characters plus the space after the command. For
      // e2e_load_keys, 13 characters long, the answer starts 24 characters into the line and runs
      // up to the newline.
      answer = text.substr(at + command.size() + 11, text.find('\n', at) - at - command.size() - 11);
      return true;
    })) << command << "\n" << read_file(record);
    return answer;
  }
};

// An entry as a restore delivers it. The text contains synced_from, so a test can tell from the
// history which entry was stored.
nlohmann::json restored(const std::string& synced_from, std::int64_t timestamp, const std::string& kind) {
  return {{"synced_from", synced_from}, {"file_name", "f"}, {"timestamp", timestamp}, {"saved", false},
          {"title", "t"},             {"transcription_text", "restored " + synced_from},
          {"is_agent", false},        {"kind", kind}};
}

TEST(SyncE2e, RestoreClaimAndReadBack) {
  Running r;
  ASSERT_TRUE(r.app->start());
  ASSERT_TRUE(r.app->wait_until_ready()) << r.app->output() << r.app->log();

  EXPECT_EQ(r.invoke("get_history_sync_id"), "ok null");
  // The first claim settles the id. The second candidate is not stored, and its caller is given
  // sync-1 to use instead.
  EXPECT_EQ(r.invoke("claim_history_sync_id", {{"candidate", "sync-1"}}), R"(ok "sync-1")");
  EXPECT_EQ(r.invoke("claim_history_sync_id", {{"candidate", "sync-2"}}), R"(ok "sync-1")");

  // Three entries but one import: the meeting is left out, and the second a:1 repeats an origin
  // that is already there.
  const nlohmann::json entries = nlohmann::json::array(
      {restored("a:1", 100, "dictation"), restored("a:2", 200, "meeting"), restored("a:1", 300, "read_aloud")});
  EXPECT_EQ(r.invoke("import_restored_history", {{"entries", entries}}), "ok 1");
  EXPECT_TRUE(eventually([&] { return read_file(r.record).find("event main history-updated") != std::string::npos; }));
  EXPECT_EQ(r.invoke("get_restored_history_ids"), "ok [1]");
  const std::string since = r.invoke("get_history_entries_since", {{"sinceTimestamp", 0}});
  EXPECT_NE(since.find(R"("transcription_text":"restored a:1")"), std::string::npos) << since;
  // A zero timestamp is turned down with an error rather than stored.
  EXPECT_EQ(r.invoke("insert_synced_history_entry",
                     {{"entry", {{"id", 5}, {"file_name", "f"}, {"timestamp", 0}, {"saved", false}, {"title", "t"},
                                 {"transcription_text", "x"}, {"is_agent", false}}}}),
            R"(error "Invalid timestamp")");
}

TEST(SyncE2e, RecoveryCodeFileAndKeysWithoutACredentialStore) {
  Running r;
  ASSERT_TRUE(r.app->start());
  ASSERT_TRUE(r.app->wait_until_ready()) << r.app->output() << r.app->log();

  // Takes the first scripted dialog answer, the path. The three saves in this test depend on being
  // made in this order.
  EXPECT_EQ(r.invoke("save_recovery_code_file", {{"contents", "ABCD-1234\n"}}), "ok true");
  EXPECT_EQ(read_file(r.code_file), "ABCD-1234\n");
  struct stat st {};
  ASSERT_EQ(::stat(r.code_file.c_str(), &st), 0);
  // The file holds a secret, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Cancelling the dialog is an ordinary outcome: false, not an error.
  EXPECT_EQ(r.invoke("save_recovery_code_file", {{"contents", "other"}}), "ok false");
  EXPECT_EQ(r.invoke("save_recovery_code_file", {{"contents", "other"}}),
            R"(error "Invalid save path: the address is not a local file: sftp://h/x.txt")");
  // Neither the cancelled nor the rejected save may have touched the first file.
  EXPECT_EQ(read_file(r.code_file), "ABCD-1234\n");
  EXPECT_NE(read_file(r.record).find("call save_dialog name=Orvalo recovery code.txt filters=Text:txt"), std::string::npos);

  // No Secret Service on this session: the keys cannot be kept, and the interface is told so.
  const std::string unlock =
      R"(error "Unlock your system credential store to use encrypted sync. Orvalo never keeps its encryption keys anywhere else.")";
  EXPECT_EQ(r.invoke("e2e_load_keys"), unlock);
  // The key length is checked before the store is used, so this error appears even though no store
  // can be reached.
  EXPECT_EQ(r.invoke("e2e_store_keys", {{"keys", {{"account_key", "short"}, {"recovery_key", "short"}}}}),
            R"(error "An encryption key must be 32 bytes.")");
  // Keys of the right length pass that check, and now the missing store decides the answer.
  EXPECT_EQ(r.invoke("e2e_store_keys", {{"keys",
                                         {{"account_key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
                                          {"recovery_key", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}}}}),
            unlock);
  // Nothing about a key reaches the log.
  EXPECT_EQ(r.app->log().find("AAAAAAAAAAAAAAAA"), std::string::npos);
}

TEST(SyncE2e, KeysKeptInTheSessionKeyring) {
  // Outside a keyring session the test runs itself again inside one and ends here. The name passed
  // on must match this test, or the inner run would not find it.
  if (!orvalo::testing::in_keyring_session())
    return orvalo::testing::run_in_keyring_session("SyncE2e.KeysKeptInTheSessionKeyring");
  const nlohmann::json keys = {{"account_key", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},
                               {"recovery_key", "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI="}};
  {
    Running r(true);
    ASSERT_TRUE(r.app->start());
    ASSERT_TRUE(r.app->wait_until_ready()) << r.app->output() << r.app->log();
    // A reachable store without keys answers null, unlike the error given when the store cannot be
    // used.
    EXPECT_EQ(r.invoke("e2e_load_keys"), "ok null");
    EXPECT_EQ(r.invoke("e2e_store_keys", {{"keys", keys}}), "ok null");
    // nlohmann::json sorts object keys, so the dump has a fixed order and can be compared as text.
    EXPECT_EQ(r.invoke("e2e_load_keys"), "ok " + keys.dump());
    EXPECT_EQ(r.app->log().find("AQEBAQEB"), std::string::npos);
    EXPECT_EQ(r.invoke("e2e_forget_keys"), "ok null");
    EXPECT_EQ(r.invoke("e2e_load_keys"), "ok null");
  }
}

// A locked login keyring: the keys are there but cannot be read, so the interface is told to
// unlock, and a forget leaves them in place rather than answering success. Unlocked, both work.
TEST(SyncE2e, LockedKeyringAnswersTheUnlockMessage) {
  // Runs in its own keyring session, because locking the login keyring would otherwise affect the
  // user's real one.
  if (!orvalo::testing::in_keyring_session())
    return orvalo::testing::run_in_keyring_session("SyncE2e.LockedKeyringAnswersTheUnlockMessage");
  const std::string unlock =
      R"(error "Unlock your system credential store to use encrypted sync. Orvalo never keeps its encryption keys anywhere else.")";
  const nlohmann::json keys = {{"account_key", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},
                               {"recovery_key", "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI="}};
  Running r(true);
  ASSERT_TRUE(r.app->start());
  ASSERT_TRUE(r.app->wait_until_ready()) << r.app->output() << r.app->log();
  // An ASSERT, since everything below relies on these keys being stored.
  ASSERT_EQ(r.invoke("e2e_store_keys", {{"keys", keys}}), "ok null");

  // The helper answers with an empty string on success; otherwise its text is shown in the
  // failure.
  ASSERT_EQ(orvalo::testing::lock_login_keyring(), "");
  EXPECT_EQ(r.invoke("e2e_load_keys"), unlock);
  EXPECT_EQ(r.invoke("e2e_forget_keys"), unlock);
  EXPECT_EQ(r.invoke("e2e_store_keys", {{"keys", keys}}), unlock);

  ASSERT_EQ(orvalo::testing::unlock_login_keyring(), "");
  EXPECT_EQ(r.invoke("e2e_load_keys"), "ok " + keys.dump());  // the forget above removed nothing
  EXPECT_EQ(r.invoke("e2e_forget_keys"), "ok null");
  // After the successful forget, null shows that the keys are really gone this time.
  EXPECT_EQ(r.invoke("e2e_load_keys"), "ok null");
}

}  // namespace
}  // namespace orvalo::app
