// The cloud-mirror restore and the folder command in the real `orvalo`, headless with its test
// hooks: a folder row and a mirror meeting land in the account's history.db, and a binned meeting
// the mirror still lists comes back from the account's meetings-bin.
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

TEST(MeetingRestoreE2e, FolderAndMirrorMeetingsGoIntoTheAccountsHistoryDatabase) {
  TempEnv env;
  const fs::path home = env.home();
  orvalo::testing::write_file(home / "exports/Standup.txt", "Standup\nRecorded on: Mar 05, 2024\n\nAlice 0:00\nhello\n");
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path) << "no history.db under " << app.data_dir();

  auto invoke = [&](const std::string& call, const std::string& answer) {
    const std::string command = call.substr(0, call.find('?'));
    const std::string line = "test-hook " + command + " " + answer + "\n";
    const std::size_t before = count_of(read_file(record), line);
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(eventually([&] { return count_of(read_file(record), line) > before; }))
        << line << "\n" << read_file(record);
  };
  auto count = [&](const std::string& sql) {
    auto db = history::open_connection(*db_path).value();
    return db.query_value<std::int64_t>(sql).value();
  };

  invoke(R"(create_meeting_folder?{"name":"Clients"})", "ok null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_folders WHERE name = 'Clients'"), 1);

  invoke(R"(import_cloud_meetings?{"meetings":[{"id":"mirror-1","title":"Roadmap","source":null,"started_at":1700000000000,)"
         R"("duration_ms":60000,"status":null,"folder":"Clients","company_domain":null,"captured_mode":null,)"
         R"("segments":[{"speaker":"you","start_ms":0,"text":"hi"}]}]})",
         "ok 1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = 'mirror-1' AND title = 'Roadmap' AND folder = 'Clients' "
                  "AND status = 'ready'"), 1);
  EXPECT_EQ(count("SELECT end_ms FROM meeting_segments WHERE meeting_id = 'mirror-1'"), 5000);

  // The same name between no-break or ideographic spaces is that folder, not a second one that
  // looks the same: making it again keeps one row, and a meeting filed under it lands in it.
  invoke(R"(create_meeting_folder?{"name":"\u00a0Clients\u00a0"})", "ok null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_folders"), 1);
  invoke(R"(set_meeting_folder?{"id":"mirror-1","folder":null})", "ok null");
  invoke(R"(set_meeting_folder?{"id":"mirror-1","folder":"\u3000Clients\u00a0"})", "ok null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = 'mirror-1' AND folder = 'Clients'"), 1);
  invoke("get_meeting_folders", R"(ok ["Business","Personal","Clients"])");

  // A binned meeting the mirror still lists comes back from the bin, renamed as in the mirror.
  invoke("import_meeting_file?{\"source\":\"otter_txt\",\"path\":\"" + (home / "exports/Standup.txt").string() + "\"}",
         R"(ok {"imported":1,"skipped":0,"total_found":1,"failed":0,"failure":null})");
  std::string id;
  {
    auto db = history::open_connection(*db_path).value();
    id = db.query_value<std::string>("SELECT id FROM meetings WHERE title = 'Standup'").value();
  }
  invoke("bin_meeting?{\"id\":\"" + id + "\"}", "ok null");
  const fs::path entry = db_path->parent_path() / "meetings-bin" / id;
  ASSERT_TRUE(fs::exists(entry / "deleted-meeting.json"));
  invoke(R"(import_cloud_meetings?{"meetings":[{"id":")" + id +
             R"(","title":"Standup-renamed","source":null,"started_at":1,"duration_ms":1,"status":null,"folder":null,)"
             R"("company_domain":null,"captured_mode":null}]})",
         "ok 1");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = '" + id + "' AND title = 'Standup-renamed' AND title_custom = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = '" + id + "' AND text = 'hello'"), 1);
  EXPECT_TRUE(eventually([&] { return app.log_count("Meeting " + id + ": restored from Recently deleted") == 1; })) << app.log();
}

}  // namespace
}  // namespace orvalo::managers::meeting
