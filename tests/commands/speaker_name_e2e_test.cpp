// Naming a meeting's speaker in the application as built: a headless instance with the test
// route on, the command called as the transcript page calls it, on the account's own history.db.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/sqlite.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

TEST(SpeakerNameE2e, ABlankNameUnnamesTheSpeakerAndAnUnknownMeetingChangesNothing) {
  testing::TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  std::optional<fs::path> db_path;
  ASSERT_TRUE(eventually([&] { return (db_path = testing::find_history_database(app.data_dir())).has_value(); }));
  {
    auto db = core::sqlite::Database::open(*db_path);
    ASSERT_TRUE(db);
    (void)db->set_busy_timeout(std::chrono::milliseconds(5000));
    ASSERT_TRUE(db->execute("INSERT INTO meetings (id, title, started_at, speaker_names, speaker_guesses) VALUES "
                            "('m1', 't', 1, '{\"them:1\":\"Bo\"}', '{\"them:1\":\"Guess\",\"them:2\":\"Cy\"}')"));
  }
  auto row = [&] {
    auto db = core::sqlite::Database::open(*db_path);
    auto v = db->query_value<std::string>("SELECT speaker_names || '|' || speaker_guesses FROM meetings WHERE id = 'm1'");
    return v.value_or("unreadable");
  };

  testing::HookInvoker hooks(app, record);
  EXPECT_EQ(hooks.invoke("set_meeting_speaker_name", R"({"id":"m1","speaker":"them:1","name":"   "})"), "ok null");
  EXPECT_EQ(row(), R"({}|{"them:2":"Cy"})");
  EXPECT_TRUE(eventually([&] { return testing::count_of(testing::read_file(record), "event main meetings-updated null\n") >= 1; }))
      << testing::read_file(record);

  EXPECT_EQ(hooks.invoke("set_meeting_speaker_name", R"({"id":"nope","speaker":"them:2","name":"Cy Dee"})"), "ok null");
  EXPECT_EQ(row(), R"({}|{"them:2":"Cy"})");
}

}  // namespace
}  // namespace orvalo::commands
