// The bin, deletion and recording commands through the dispatcher, as the page calls them, on a
// meeting manager over a migrated history.db and the fake audio layer.
#include <gtest/gtest.h>

#include "command_harness.h"
#include "logging/log.h"
#include "meeting/bin_fixture.h"

namespace orvalo::managers::meeting::upload::test {
namespace {

using nlohmann::json;

class MeetingCommands : public ::testing::Test {
 protected:
  void SetUp() override { harness_.state.manage(account_.shared_manager()); }

  std::size_t entries(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  BinAccount account_;
  commands::harness::CommandHarness harness_;
};

TEST_F(MeetingCommands, IdsThatAreNotFolderNamesAreRefusedByAllThreeWithNothingTouched) {
  // Something for a bad id to reach: a meeting row, a folder above the meetings folder, an entry.
  account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('..', 'dots', 1), ('a/b', 'slash', 1);");
  orvalo::testing::write_file(account_.meetings_dir() / "a" / "b" / "keep.txt", "mine");
  orvalo::testing::write_file(account_.bin_dir() / "a" / "b" / "keep.txt", "mine");
  const auto meetings_before = account_.dump("meetings", "1");
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"", R"(not a meeting id: "")"},
      {"..", R"(not a meeting id: "..")"},
      {"a/b", R"(not a meeting id: "a/b")"},
      {"a\\b", R"(not a meeting id: "a\\b")"},
  };
  for (const char* command : {"bin_meeting", "erase_binned_meeting", "delete_meeting"}) {
    for (const auto& [id, error] : ids) {
      SCOPED_TRACE(std::string(command) + " " + id);
      EXPECT_EQ(harness_.error(command, {{"id", id}}), error);
    }
  }
  EXPECT_EQ(account_.dump("meetings", "1"), meetings_before);
  EXPECT_EQ(orvalo::testing::read_file(account_.meetings_dir() / "a" / "b" / "keep.txt"), "mine");
  EXPECT_EQ(orvalo::testing::read_file(account_.bin_dir() / "a" / "b" / "keep.txt"), "mine");
  EXPECT_EQ(entries(account_.bin_dir()), 1u);
  EXPECT_TRUE(account_.events("meetings-updated").empty());
  EXPECT_EQ(account_.history_events().count("history-updated"), 0u);
}

TEST_F(MeetingCommands, BinThenEraseAnswerNullAndEraseWithoutAnEntryLogsNothing) {
  account_.insert_import_row("mtg-1");
  EXPECT_EQ(harness_.ok("bin_meeting", {{"id", "mtg-1"}}), json(nullptr));
  EXPECT_TRUE(fs::exists(account_.entry("mtg-1") / "deleted-meeting.json"));
  EXPECT_EQ(harness_.ok("erase_binned_meeting", {{"id", "mtg-1"}}), json(nullptr));
  EXPECT_FALSE(fs::exists(account_.entry("mtg-1")));

  logging::LogCapture log;
  EXPECT_EQ(harness_.ok("erase_binned_meeting", {{"id", "mtg-1"}}), json(nullptr));
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(account_.events("meetings-updated").size(), 1u);  // the bin's only
}

TEST_F(MeetingCommands, EraseLeavesTheMeetingsTextNowhereInTheAccountFolder) {
  // Whether the meeting had already been copied from the log into the file before it was binned.
  for (const bool copied_first : {false, true}) {
    SCOPED_TRACE(copied_first ? "copied into the file first" : "only in the log");
    const std::string id = copied_first ? "mtg-copied" : "mtg-logged";
    const std::string title = "zq-title-" + id;
    const std::string said = "zq-said-" + id + "-" + std::string(6'000, 'w');  // overflow pages too
    account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('" + id + "', '" + title + "', 1);"
                  "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('" + id +
                  "', 'you', 0, 1, '" + said + "');"
                  "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, kind) "
                  "VALUES ('" + id + "', 1, 0, '" + title + "', '" + said + "', 'meeting');");
    fs::create_directories(account_.meetings_dir() / id);
    if (copied_first) account_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // Every file under the account folder whose bytes hold `text`.
    auto holding = [&](std::string_view text) {
      std::vector<std::string> found;
      for (const auto& f : fs::recursive_directory_iterator(account_.db_path().parent_path()))
        if (f.is_regular_file() && orvalo::testing::read_file(f.path()).find(text) != std::string::npos)
          found.push_back(f.path().filename().string());
      return found;
    };
    ASSERT_FALSE(holding("zq-said-" + id).empty());

    EXPECT_EQ(harness_.ok("bin_meeting", {{"id", id}}), json(nullptr));
    EXPECT_EQ(harness_.ok("erase_binned_meeting", {{"id", id}}), json(nullptr));
    EXPECT_EQ(holding("zq-said-" + id), std::vector<std::string>{});
    EXPECT_EQ(holding(title), std::vector<std::string>{});
  }
}

TEST_F(MeetingCommands, DeleteRemovesRowsHistoryEntryAndFolderThenAnnouncesHistoryBeforeMeetings) {
  account_.insert_import_row("mtg-2");
  orvalo::testing::write_file(account_.meetings_dir() / "mtg-2" / "meeting.wav", "RIFF");
  // When the history hears of it, the meetings list has not been told yet.
  std::optional<std::size_t> meetings_updates_at_history;
  account_.history_events().on_emit([&](const orvalo::testing::EmittedEvent& e) {
    if (e.event == "history-updated") meetings_updates_at_history = account_.events("meetings-updated").size();
  });
  EXPECT_EQ(harness_.ok("delete_meeting", {{"id", "mtg-2"}}), json(nullptr));
  account_.history_events().on_emit(nullptr);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-2'"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-2'"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM transcription_history WHERE file_name = 'mtg-2'"), 0);
  EXPECT_FALSE(fs::exists(account_.meetings_dir() / "mtg-2"));
  EXPECT_FALSE(fs::exists(account_.entry("mtg-2")));
  EXPECT_EQ(meetings_updates_at_history, std::optional<std::size_t>(0));
  EXPECT_EQ(account_.events("meetings-updated").size(), 1u);
}

TEST_F(MeetingCommands, DeleteAnswersTheDatabaseErrorBeforeAnyEvent) {
  account_.insert_import_row("mtg-3");
  account_.exec("CREATE TRIGGER keep BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'meetings are kept'); END;");
  EXPECT_EQ(harness_.error("delete_meeting", {{"id", "mtg-3"}}), "meetings are kept");
  EXPECT_TRUE(account_.events("meetings-updated").empty());
  EXPECT_TRUE(fs::exists(account_.meetings_dir() / "mtg-3"));
}

TEST_F(MeetingCommands, StartWithAnUnknownModeOverrideIsAnArgumentErrorAndRecordsNothing) {
  const std::string error = harness_.error("start_meeting", {{"title", "T"}, {"modeOverride", "x"}});
  EXPECT_TRUE(error.starts_with("invalid args `modeOverride` for command `start_meeting`: ")) << error;
  EXPECT_FALSE(account_.manager().is_recording());
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(entries(account_.meetings_dir()), 0u);
  EXPECT_EQ(account_.audio().open_inputs("mic"), 0);
}

TEST_F(MeetingCommands, AttendeesNullAndMissingStartTheSameMeeting) {
  std::vector<json> answers;
  for (const json& args : {json{{"title", "A"}, {"attendees", nullptr}}, json{{"title", "A"}}}) {
    auto started = harness_.ok("start_meeting", args);
    ASSERT_TRUE(started.is_object()) << started;
    EXPECT_TRUE(harness_.ok("is_meeting_recording").get<bool>());
    const std::string id = started["id"].get<std::string>();
    EXPECT_EQ(account_.db().query_value<std::string>("SELECT attendees FROM meetings WHERE id = ?1", id).value(), "[]");
    EXPECT_EQ(harness_.ok("cancel_meeting"), json(nullptr));
    started.erase("id");
    started.erase("started_at");
    started.erase("audio_path");
    answers.push_back(started);
    account_.clock().advance(std::chrono::seconds(1));
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0]["attendees"], json::array());
  EXPECT_FALSE(harness_.ok("is_meeting_recording").get<bool>());
}

TEST_F(MeetingCommands, SystemAudioIsAvailableOnlyWhenTheDefaultOutputHasAMonitor) {
  EXPECT_EQ(harness_.ok("meeting_system_audio_available"), json(true));
  account_.audio().set_output_monitor(false);
  EXPECT_EQ(harness_.ok("meeting_system_audio_available"), json(false));
  account_.audio().set_output_monitor(true);
  account_.audio().set_default_output(std::nullopt);
  EXPECT_EQ(harness_.ok("meeting_system_audio_available"), json(false));
}

}  // namespace
}  // namespace orvalo::managers::meeting::upload::test
