// regenerate_meeting_summary through the dispatcher on a real history.db (the notes step runs on
// the caller's thread here: the test manager has no application and so no runtime), and the
// processing-meeting test of the automatic-update check.
#include "commands/meetings/regenerate_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/command_harness.h"
#include "managers/history/database.h"
#include "managers/meeting/manager.h"
#include "platform/audio_fake.h"

namespace orvalo::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace mm = managers::meeting;

// The base fixture is built first, so its `folder` and `emitter` exist when these members use
// them. Members are then built in the order written: `state` and `tasks` must stay above
// `dispatcher`, which is constructed from both.
struct Regenerate : orvalo::testing::HistoryFixture {
  shell::StateMap state;
  harness::QueueExecutor tasks;
  Dispatcher dispatcher{default_command_bodies(), state, tasks, emitter.get()};
  fs::path db_path = managers::history::database_path(folder);

  Regenerate() {
    mm::MeetingManagerDeps d;
    d.db_path = db_path;
    d.meetings_dir = folder / "meetings";
    d.bin_dir = folder / "meetings-bin";
    d.audio = std::make_shared<platform::FakeAudioSystem>();
    d.settings = [] { return settings::AppSettings::defaults(); };
    state.manage(std::make_shared<mm::MeetingManager>(std::move(d)));
  }
  // Runs one command to its end and hands back its result. The callback writes into the local
  // `answer` by reference, so it has to fire before this returns; draining the queue runs whatever
  // the command posted there. A command that never answers yields a default InvokeResult.
  shell::InvokeResult call(const std::string& name, const json& args) {
    std::optional<shell::InvokeResult> answer;
    EXPECT_TRUE(dispatcher.handle(Call{name, args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    tasks.drain();
    return answer.value_or(shell::InvokeResult{});
  }
};

TEST(HasProcessingMeeting, OnlyTheExactStatusCounts) {
  auto with = [](std::vector<std::string> statuses) {
    std::vector<mm::Meeting> list;
    for (auto& s : statuses) {
      mm::Meeting m;
      m.status = s;
      list.push_back(std::move(m));
    }
    return list;
  };
  EXPECT_FALSE(has_processing_meeting({}));
  // "Processing" with a capital does not match: the comparison is case-sensitive.
  EXPECT_FALSE(has_processing_meeting(with({"recording", "ready", "Processing"})));
  // The same list with one exact "processing" at its end flips the answer, so one match in any
  // position is enough.
  EXPECT_TRUE(has_processing_meeting(with({"recording", "ready", "Processing", "processing"})));
}

TEST(RegenerateCommand, AnUnknownIdAnswersNull) {
  Regenerate f;
  auto r = f.call("regenerate_meeting_summary", {{"id", "nope"}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
}

TEST(RegenerateCommand, ADeviceMeetingIsWrittenAgainAndEndsReady) {
  Regenerate f;
  auto db = managers::history::open_connection(f.db_path).value();
  // The row starts as 'processing', so reading 'ready' afterwards shows that the command itself
  // moved the status on.
  ASSERT_TRUE(db.execute("INSERT INTO meetings (id, title, started_at, status, captured_mode) "
                         "VALUES ('m', 'T', 0, 'processing', 'device')"));
  ASSERT_TRUE(db.execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                         "VALUES ('m', 'you', 0, 0, 'We ship in May.')"));
  auto r = f.call("regenerate_meeting_summary", {{"id", "m"}});
  ASSERT_TRUE(r.ok) << r.json;
  // Read straight after the call without waiting, since the notes step has finished by then. A
  // recap that could not be written still ends in "ready", with the reason kept in
  // `summary_error`.
  EXPECT_EQ(db.query_value<std::string>("SELECT status FROM meetings WHERE id = 'm'").value(), "ready");
  // Linux has no system model for the recap: the reason the notes were not written is stored.
  EXPECT_EQ(db.query_value<std::string>("SELECT summary_error FROM meetings WHERE id = 'm'").value(),
            "the on-device intelligence pack is not installed");
}

}  // namespace
}  // namespace orvalo::commands
