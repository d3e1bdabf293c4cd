// The meeting imports in the real `orvalo`, headless: an Otter export, the Granola cache and the
// Wispr Flow database placed under the instance's HOME are imported through the page's commands
// into the history.db the instance created, and the main window hears of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "core/sqlite.h"
#include "managers/history/database.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
namespace sqlite = ::orvalo::core::sqlite;
using orvalo::testing::find_history_database;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;

TEST(MeetingImportE2e, ExportsAndOtherApplicationsDataThroughTheRunningInstance) {
  TempEnv env;
  const fs::path home = env.home();
  orvalo::testing::write_file(home / "exports/Weekly sync.txt",
                              "Weekly sync\nRecorded on: Mar 05, 2024\n\nAlice 0:00\nhello\nBob 0:10\nreply\n");
  orvalo::testing::write_file(
      home / "Library/Application Support/Granola/cache-v2.json",
      R"({"cache": "{\"state\": {\"documents\": {\"g1\": {\"title\": \"From Granola\", \"notes_plain\": \"n\"}},)"
      R"( \"transcripts\": {\"g1\": [{\"text\": \"hi\", \"start_timestamp\": 5, \"source\": \"mic\"}]}}}"})");
  const fs::path wispr = home / "Library/Application Support/Wispr Flow/flow.sqlite";
  fs::create_directories(wispr.parent_path());
  {
    auto db = sqlite::Database::open(wispr).value();
    ASSERT_TRUE(db.exec(
        "CREATE TABLE Meetings (id TEXT, title TEXT, createdAt TEXT, endedAt INTEGER, participantNames TEXT, "
        "summary TEXT, notes TEXT, isDeleted INTEGER, isTourDemo INTEGER);"
        "INSERT INTO Meetings VALUES ('w1', 'From Wispr', '2024-05-02 14:03:27.512 +0200', NULL, '[\"Ana\"]', "
        "'Sum', 'mine', 0, 0);"));
  }

  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path) << "no history.db under " << app.data_dir();

  auto invoke = [&](const std::string& call, const std::string& answer) {
    const std::string command = call.substr(0, call.find('?'));
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string line = "test-hook " + command + " " + answer + "\n";
    EXPECT_TRUE(eventually([&] { return read_file(record).find(line) != std::string::npos; }))
        << line << "\n" << read_file(record);
  };
  const std::string otter_call = "import_meeting_file?{\"source\":\"otter_txt\",\"path\":\"" +
                                 (home / "exports").string() + "\",\"selfName\":\"Alice\"}";
  invoke(otter_call, R"(ok {"imported":1,"skipped":0,"total_found":1,"failed":0,"failure":null})");
  invoke("import_granola_meetings", R"(ok {"imported":1,"skipped":0,"total_found":1,"failed":0,"failure":null})");
  invoke("wispr_library_found", "ok true");
  invoke("import_wispr_meetings", R"(ok {"imported":1,"skipped":0,"total_found":1,"failed":0,"failure":null})");
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main meetings-updated null") == 3; }))
      << read_file(record);

  {
    auto db = history::open_connection(*db_path).value();
    auto ids = db.prepare("SELECT id || '|' || source || '|' || title FROM meetings ORDER BY id").value();
    std::vector<std::string> rows;
    // A transcript's id is its file stem and a digest of its text.
    static const std::regex digest("-[0-9a-f]{16}\\|");
    while (ids.step().value()) rows.push_back(std::regex_replace(ids.get<std::string>(0).value(), digest, "-<digest>|"));
    EXPECT_EQ(rows, (std::vector<std::string>{"granola-g1|granola-import|From Granola",
                                              "otter-Weekly sync-<digest>|otter-import|Weekly sync",
                                              "wispr-w1|wispr-import|From Wispr"}));
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM meeting_segments").value(), 3);
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM transcription_history WHERE kind = 'meeting'").value(), 3);
  }

  // Again: everything is present, nothing new is announced.
  const std::size_t line_count_before = count_of(read_file(record), "\n");
  invoke("import_granola_meetings", R"(ok {"imported":0,"skipped":1,"total_found":1,"failed":0,"failure":null})");
  invoke(otter_call, R"(ok {"imported":0,"skipped":1,"total_found":1,"failed":0,"failure":null})");
  EXPECT_GT(count_of(read_file(record), "\n"), line_count_before);
  EXPECT_EQ(count_of(read_file(record), "event main meetings-updated"), 3u);

  // An export that is not what it claims: the error text, nothing written.
  orvalo::testing::write_file(home / "exports/broken.zip", "not a zip");
  auto r = app.second_launch({"orvalo://test-hook/invoke/import_meeting_file?{\"source\":\"otter_txt\",\"path\":\"" +
                              (home / "exports/broken.zip").string() + "\"}"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(eventually([&] { return read_file(record).find("test-hook import_meeting_file error \"zip_unreadable: ") != std::string::npos; }))
      << read_file(record);
}

// What the user meets with a FIFO named like an archive, and with a CSV whose stray quote
// swallowed two rows: the FIFO is refused at once (four of them do not hold the background pool:
// a real import after them still answers), and the CSV's unreadable row is counted in the answer.
TEST(MeetingImportE2e, AFifoIsRefusedAndAnUnreadableRowIsCounted) {
  TempEnv env;
  const fs::path home = env.home();
  const fs::path fifo = home / "exports/pipe.zip";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  orvalo::testing::write_file(home / "exports/stray.csv", "title,summary\nA,one\nB,\"oops two\nC,three\nD,\"four\"\n");

  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  auto send = [&](const std::string& call) {
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  const std::string fifo_args = "{\"source\":\"otter_txt\",\"path\":\"" + fifo.string() + "\"}";
  for (int i = 0; i < 2; ++i) {
    send("import_meeting_file?" + fifo_args);
    send("preview_meeting_import?" + fifo_args);
  }
  EXPECT_TRUE(eventually([&] {
    const std::string r = read_file(record);
    return count_of(r, "test-hook import_meeting_file error \"not a regular file\"") == 2 &&
           count_of(r, "test-hook preview_meeting_import error \"not a regular file\"") == 2;
  })) << read_file(record);

  send("import_meeting_file?{\"source\":\"granola_csv\",\"path\":\"" + (home / "exports/stray.csv").string() + "\"}");
  EXPECT_TRUE(eventually([&] {
    return read_file(record).find(R"(test-hook import_meeting_file ok {"imported":3,"skipped":1,"total_found":4,"failed":0,"failure":null})") !=
           std::string::npos;
  })) << read_file(record);
  // Should a reader still wait on the FIFO, its other end lets it go before the instance stops.
  for (int i = 0; i < 4; ++i) {
    if (const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); w >= 0) ::close(w);
  }
}

}  // namespace
}  // namespace orvalo::managers::meeting
