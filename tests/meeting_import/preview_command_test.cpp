// preview_meeting_import through the dispatcher with the application's own command bodies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs each task on the calling thread before execute returns, which lets call() read the answer
// without waiting.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

class PreviewCommand : public ::testing::Test {
 protected:
  shell::InvokeResult call(const json& args) {
    std::optional<shell::InvokeResult> answer;
    // Each call gets a new dispatcher, while state_ and executor_ last for the whole test.
    Dispatcher dispatcher(default_command_bodies(), state_, executor_, nullptr);
    EXPECT_TRUE(dispatcher.handle(
        Call{"preview_meeting_import", args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    // There is no wait here, so the callback must have run by now. The check is non-fatal, hence
    // the default result below when no answer came.
    EXPECT_TRUE(answer);
    return answer.value_or(shell::InvokeResult{});
  }
  fs::path dir_ = testing::make_temp_folder("preview-command");
  shell::StateMap state_;
  InlineExecutor executor_;
};

TEST_F(PreviewCommand, AnswersCountsAndSamplesAndWritesNothing) {
  testing::write_file(dir_ / "Standup.txt", "Standup\nRecorded on: Mar 05, 2024\nAlice 0:01\nhéllo\nBob 0:03\nhi\n");
  // Counts directory entries, so a file added to or removed from dir_ would show.
  const auto before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  auto r = call({{"source", "otter_txt"}, {"path", (dir_ / "Standup.txt").string()}, {"selfName", "alice"}});
  ASSERT_TRUE(r.ok) << r.json;
  // Comparing parsed JSON ignores key order and spacing. Mar 05, 2024 becomes 1709596800000,
  // midnight UTC in milliseconds, and the two speaker turns give segment_count 2.
  EXPECT_EQ(json::parse(r.json),
            json::parse(R"({"total":1,"with_transcripts":1,"sample":[{"title":"Standup","started_at":1709596800000,"notes_chars":0,"segment_count":2}]})"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), before);
}

TEST_F(PreviewCommand, ParserErrorsAndBadArguments) {
  testing::write_file(dir_ / "only-notes.csv", "notes,date\nx,2024-03-05\n");
  auto unrecognized = call({{"source", "granola_csv"}, {"path", (dir_ / "only-notes.csv").string()}});
  EXPECT_FALSE(unrecognized.ok);
  EXPECT_EQ(json::parse(unrecognized.json), "csv_unrecognized");

  // The null selfName must pass as if absent, since the expected error comes from opening the
  // file.
  auto missing = call({{"source", "granola_csv"}, {"path", (dir_ / "gone.csv").string()}, {"selfName", nullptr}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(json::parse(missing.json), "No such file or directory (os error 2)");

  // The path need not exist: the expected message lists the accepted sources, not a file error.
  auto bad_source = call({{"source", "zoom_txt"}, {"path", "x"}});
  EXPECT_FALSE(bad_source.ok);
  const std::string text = json::parse(bad_source.json).get<std::string>();
  EXPECT_NE(text.find("granola_csv"), std::string::npos) << text;
  EXPECT_NE(text.find("otter_txt"), std::string::npos) << text;

  // selfName is left out too, yet the error names just path.
  auto no_path = call({{"source", "otter_txt"}});
  EXPECT_FALSE(no_path.ok);
  EXPECT_EQ(json::parse(no_path.json), "command preview_meeting_import missing required key path");
}

}  // namespace
}  // namespace orvalo::commands
