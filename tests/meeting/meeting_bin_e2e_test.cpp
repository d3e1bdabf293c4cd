// The Recently-deleted bin in the real `orvalo`, headless with its test hooks: a meeting imported
// through the page's command is binned into the account's meetings-bin folder, and another is
// deleted outright, the history hearing of it before the meeting list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/sqlite.h"
#include "managers/history/database.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::find_history_database;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;

// Two meetings are imported so that one can be binned and the other deleted outright in the same
// instance. The steps depend on each other: the final count of zero meetings needs both removals,
// and the last check needs the snapshot written by the first.
TEST(MeetingBinE2e, BinningAnImportedMeetingLeavesItsSnapshotInTheAccountsBin) {
  TempEnv env;
  const fs::path home = env.home();
  orvalo::testing::write_file(home / "exports/Standup.txt", "Standup\nRecorded on: Mar 05, 2024\n\nAlice 0:00\nhello\n");
  orvalo::testing::write_file(home / "exports/Retro.txt", "Retro\nRecorded on: Mar 06, 2024\n\nBob 0:00\nbye\n");

  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  // Looked up only once the instance is ready, because the search expects a history.db that
  // already exists under the data folder.
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path) << "no history.db under " << app.data_dir();

  // Runs a page command in the running instance through a second launch and waits for its answer
  // in the record file. The launch's exit code does not carry the answer, so both are checked.
  auto invoke = [&](const std::string& call, const std::string& answer) {
    // The command name is what precedes '?'. For a call without arguments find gives npos and
    // substr keeps the whole string.
    const std::string command = call.substr(0, call.find('?'));
    const std::string line = "test-hook " + command + " " + answer + "\n";
    // Has to be counted before the launch. Both imports answer with the same line, so the second
    // call starts from 1 and waits for 2; a plain search would be satisfied by the first answer.
    const std::size_t before = count_of(read_file(record), line);  // two calls may answer alike
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(eventually([&] { return count_of(read_file(record), line) > before; }))
        << line << "\n" << read_file(record);
  };
  for (const char* name : {"Standup.txt", "Retro.txt"})
    invoke("import_meeting_file?{\"source\":\"otter_txt\",\"path\":\"" + (home / "exports" / name).string() + "\"}",
           R"(ok {"imported":1,"skipped":0,"total_found":1,"failed":0,"failure":null})");
  // The import answers only with counts, so the generated id is read back by title. A failed
  // lookup is reported here and gives an empty id.
  auto id_of = [&](const std::string& title) {
    auto db = history::open_connection(*db_path).value();
    auto id = db.query_value<std::string>("SELECT id FROM meetings WHERE title = ?1", title);
    EXPECT_TRUE(id) << title << ": " << id.error().message;
    return id.value_or("");
  };
  const std::string standup = id_of("Standup");
  const std::string retro = id_of("Retro");

  invoke("bin_meeting?{\"id\":\"" + standup + "\"}", "ok null");
  // The bin lies beside history.db, with one folder per meeting id.
  const fs::path snapshot = db_path->parent_path() / "meetings-bin" / standup / "deleted-meeting.json";
  ASSERT_TRUE(fs::exists(snapshot));
  // The time of binning varies from run to run, so only the key that opens the file is compared.
  EXPECT_TRUE(read_file(snapshot).starts_with("{\"binned_at_ms\":")) << read_file(snapshot);
  EXPECT_NE(read_file(snapshot).find("[\"title\",{\"Text\":\"Standup\"}]"), std::string::npos) << read_file(snapshot);
  {
    auto db = history::open_connection(*db_path).value();
    // Binning has to clear the meeting row, its segments and its history entry, which carries the
    // meeting id in file_name.
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM meetings WHERE id = ?1", standup).value(), 0);
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = ?1", standup).value(), 0);
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM transcription_history WHERE file_name = ?1", standup).value(), 0);
  }
  // Polled, since the log line may reach the file after the command's answer.
  EXPECT_TRUE(eventually([&] { return app.log_count("Meeting " + standup + ": moved to Recently deleted") == 1; })) << app.log();

  // Deleted outright: no entry; the history is told before the meeting list.
  const std::size_t mark = read_file(record).size();
  invoke("delete_meeting?{\"id\":\"" + retro + "\"}", "ok null");
  EXPECT_FALSE(fs::exists(db_path->parent_path() / "meetings-bin" / retro));
  std::string after;
  // Waits for the event expected last. The record grows at its end, so once that event is there an
  // earlier history event is in the same text, and the offsets can be compared.
  ASSERT_TRUE(eventually([&] {
    after = read_file(record).substr(mark);
    return after.find("event main meetings-updated") != std::string::npos;
  })) << read_file(record);
  const auto history_at = after.find("event main history-updated");
  ASSERT_NE(history_at, std::string::npos) << after;
  EXPECT_LT(history_at, after.find("event main meetings-updated")) << after;
  {
    auto db = history::open_connection(*db_path).value();
    // Counts the whole table: Standup went to the bin and Retro was deleted, so no row may remain.
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM meetings").value(), 0);
  }

  // A bad id through the real dispatcher.
  invoke("erase_binned_meeting?{\"id\":\"..\"}", R"(error "not a meeting id: \"..\"")");
  // As a path component, ".." under meetings-bin would mean the account's folder itself. The id is
  // refused, and the snapshot binned earlier is still in place.
  EXPECT_TRUE(fs::exists(snapshot));
}

}  // namespace
}  // namespace orvalo::managers::meeting
