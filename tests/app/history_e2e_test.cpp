// The history commands in the real `orvalo`, headless: the page's calls go through the test route
// of the running instance to the history manager it created at start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "core/paths.h"
#include "managers/history/database.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::find_history_database;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::TempEnv;

TEST(HistoryE2e, CountAndClearThroughTheRunningInstance) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path) << "no history.db under " << app.data_dir();
  {
    auto db = managers::history::open_connection(*db_path);
    ASSERT_TRUE(db) << db.error().message;
    for (const char* kind : {"dictation", "dictation", "dictation", "meeting", "meeting"}) {
      auto n = db->execute(
          "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, kind) "
          "VALUES ('e2e', 100, 0, 't', 'words', ?1)",
          std::string(kind));
      ASSERT_TRUE(n) << n.error().message;
    }
  }

  auto invoke = [&](const std::string& command, const std::string& answer) {
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + command});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Answers go only to the record file, never to the log.
    const std::string line = "test-hook " + command + " " + answer + "\n";
    EXPECT_TRUE(eventually([&] { return orvalo::testing::read_file(record).find(line) != std::string::npos; }))
        << line << "\n" << orvalo::testing::read_file(record);
  };
  invoke("count_dictations", "ok 3");
  invoke("clear_history", "ok 3");
  invoke("count_dictations", "ok 0");

  auto db = managers::history::open_connection(*db_path);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->query_value<std::int64_t>("SELECT COUNT(*) FROM transcription_history WHERE kind = 'meeting'").value(), 2);
  EXPECT_EQ(db->query_value<std::int64_t>("SELECT COUNT(*) FROM transcription_history").value(), 2);
  EXPECT_TRUE(eventually([&] { return orvalo::testing::read_file(record).find("event main history-updated") != std::string::npos; }))
      << orvalo::testing::read_file(record);
}

TEST(HistoryE2e, ClearThroughTheRunningInstanceLeavesTheTextInNoFileOfTheDatabase) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path) << "no history.db under " << app.data_dir();
  const std::string secret = "zq-e2e-cleared-dictation-0815";
  {
    auto db = managers::history::open_connection(*db_path);
    ASSERT_TRUE(db) << db.error().message;
    auto n = db->execute(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, kind) "
        "VALUES ('e2e', 100, 0, 't', ?1, 'dictation')",
        secret);
    ASSERT_TRUE(n) << n.error().message;
  }
  auto holding = [&] {
    std::vector<std::string> found;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      if (orvalo::testing::read_file(db_path->string() + suffix).find(secret) != std::string::npos)
        found.push_back(db_path->filename().string() + suffix);
    return found;
  };
  ASSERT_FALSE(holding().empty());

  auto r = app.second_launch({"orvalo://test-hook/invoke/clear_history"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string line = "test-hook clear_history ok 1\n";
  ASSERT_TRUE(eventually([&] { return orvalo::testing::read_file(record).find(line) != std::string::npos; }))
      << orvalo::testing::read_file(record);
  EXPECT_EQ(holding(), std::vector<std::string>{});
}

// The answer of `command` (with `args`) through the instance's test route: "ok <json>" or
// "error <json>", the newest record line for it.
std::string answer_of(const OrvaloInstance& app, const fs::path& record, const std::string& command,
                      const std::string& args = "{}") {
  const std::string prefix = "test-hook " + command + " ";
  const std::size_t before = orvalo::testing::count_of(orvalo::testing::read_file(record), prefix);
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + "?" + args});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string answer;
  EXPECT_TRUE(eventually([&] {
    const std::string text = orvalo::testing::read_file(record);
    if (orvalo::testing::count_of(text, prefix) <= before) return false;
    const auto at = text.rfind(prefix) + prefix.size();
    answer = text.substr(at, text.find('\n', at) - at);
    return true;
  })) << command;
  return answer;
}

// A damaged accounts.json does not cost the user their account: the next start lists the slot
// that was there, opens it, and its history is still shown.
TEST(HistoryE2e, AStartAfterADamagedRegistryOpensTheOldSlotWithItsHistory) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  std::string slot;
  {
    OrvaloInstance app(env, headless_with_hooks(record));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
    auto db_path = find_history_database(app.data_dir());
    ASSERT_TRUE(db_path);
    slot = db_path->parent_path().filename().string();
    auto db = managers::history::open_connection(*db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
                            "kind) VALUES ('e2e', 100, 0, 't', 'kept words', 'dictation')"));
    app.stop();
  }
  // Nothing may answer at the hand-off socket any more, or the next start hands over to it.
  const auto socket = core::handoff_socket_path();
  ASSERT_TRUE(socket);
  ASSERT_TRUE(eventually([&] { return !another_instance_listens(*socket); }));
  // The readiness of the next start is read from its log and runtime state: not the first one's.
  fs::remove(env.data_home() / "com.tesk.orvalo" / "logs" / "orvalo.log");
  fs::remove(env.data_home() / "com.tesk.orvalo" / "runtime-state.json");
  orvalo::testing::write_file(env.data_home() / "com.tesk.orvalo" / "accounts.json", "{\"version\": 1, \"active\": ");

  OrvaloInstance again(env, headless_with_hooks(record));
  ASSERT_TRUE(again.start());
  ASSERT_TRUE(again.wait_until_ready()) << again.output() << again.log();
  const std::string accounts = answer_of(again, record, "list_accounts");
  ASSERT_FALSE(accounts.empty()) << again.log() << again.output();
  EXPECT_NE(accounts.find("\"" + slot + "\""), std::string::npos) << accounts;
  EXPECT_EQ(orvalo::testing::count_of(accounts, "\"slot\""), 1u) << accounts;  // no new, empty slot beside it
  EXPECT_EQ(answer_of(again, record, "count_dictations"), "ok 1");
  EXPECT_NE(answer_of(again, record, "get_history_entries").find("kept words"), std::string::npos);
  bool kept = false;
  for (const auto& item : fs::directory_iterator(again.data_dir()))
    kept = kept || item.path().filename().string().starts_with("accounts.json.corrupt-");
  EXPECT_TRUE(kept);
}

// Everything a plain start leaves under the data folder is for this user alone: folders 0700,
// files 0600, whatever made them.
TEST(HistoryE2e, EverythingUnderTheDataFolderIsPrivateAfterAStart) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  EXPECT_EQ(answer_of(app, record, "count_dictations"), "ok 0");  // the history database is open
  app.stop();
  std::vector<std::string> open_to_others;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(app.data_dir(), ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode)) continue;
    if ((st.st_mode & 077) != 0)
      open_to_others.push_back(fs::relative(it->path(), app.data_dir()).string() + " " +
                               std::to_string(st.st_mode & 0777));
  }
  EXPECT_EQ(open_to_others, std::vector<std::string>{});
}

}  // namespace
}  // namespace orvalo::app
