// The history commands in the real `orvalo`, headless: the page's calls go through the test route
// of the running instance to the history manager it created at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace orvalo::app
