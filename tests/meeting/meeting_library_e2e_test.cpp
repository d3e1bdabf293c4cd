// The meeting library in the real `orvalo`, headless: an Otter transcript imported through the
// page's command is listed by get_meetings, its segments come back from get_meeting_detail, and a
// title edit changes what the list answers next.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;

// The `n`-th answer (from 1) the hook recorded for `command`: "ok <json>" or "error <json>".
std::string nth_answer(const std::string& record, const std::string& command, std::size_t n) {
  // The trailing space ends the command name, so a command whose name is a prefix of another one's
  // does not count the longer one's lines.
  const std::string mark = "test-hook " + command + " ";
  std::size_t at = 0;
  // `at` steps one past each match before the next search, so no line is counted twice; with n = 2
  // the loop leaves on the second match.
  for (std::size_t seen = 0;; ++at) {
    at = record.find(mark, at);
    // Fewer than `n` answers so far gives an empty string, which the pollers below read as "not
    // yet".
    if (at == std::string::npos) return {};
    if (++seen == n) break;
  }
  const std::size_t start = at + mark.size();
  return record.substr(start, record.find('\n', start) - start);
}

TEST(MeetingLibraryE2e, ImportedTranscriptIsListedDetailedAndRenamed) {
  TempEnv env;
  // Alice speaks twice around Bob, so the check on segments can tell a returning speaker from a
  // new one.
  orvalo::testing::write_file(env.home() / "exports/Planning.txt",
                              "Planning\nRecorded on: Mar 05, 2024\n\nAlice 0:00\nfirst point\nBob 0:10\nsecond point\n"
                              "Alice 0:20\nthird point\n");
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  // Calls `command` with `args` and waits for its `n`-th recorded answer, which must be ok.
  auto invoke = [&](const std::string& command, const json& args, std::size_t n) -> json {
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + "?" + args.dump()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string answer;
    // The answer is assigned inside the polled condition, so the text that ended the wait is the
    // very text examined after it.
    EXPECT_TRUE(eventually([&] { return !(answer = nth_answer(read_file(record), command, n)).empty(); }))
        << command << "\n" << read_file(record);
    // Reached for an "error" answer and for a wait that ran out. The lambda returns a value, which
    // rules out ASSERT macros, so the failure is recorded and a null JSON lets the test go on.
    if (!answer.starts_with("ok ")) {
      ADD_FAILURE() << command << ": " << answer;
      return nullptr;
    }
    return json::parse(answer.substr(3));
  };

  // Starting from an empty list means the one meeting found later can only come from the import.
  EXPECT_EQ(invoke("get_meetings", json::object(), 1), json::array());
  // The path is the folder, not the file, and `selfName` is what turns Alice's lines into "you"
  // further down.
  EXPECT_EQ(invoke("import_meeting_file",
                   {{"source", "otter_txt"}, {"path", (env.home() / "exports").string()}, {"selfName", "Alice"}}, 1),
            json::parse(R"({"imported":1,"skipped":0,"total_found":1,"failed":0,"failure":null})"));

  // The record keeps earlier answers, so each repeat must ask for the next number: 1 here would
  // return the empty list from before the import at once.
  const json listed = invoke("get_meetings", json::object(), 2);
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const std::string id = listed[0]["id"];
  EXPECT_EQ(listed[0]["title"], "Planning");
  EXPECT_EQ(listed[0]["source"], "otter-import");

  const json detail = invoke("get_meeting_detail", {{"id", id}}, 1);
  EXPECT_EQ(detail["meeting"], listed[0]);
  EXPECT_EQ(detail["zoom_participants"], json::array());
  std::vector<std::string> lines;
  for (const auto& s : detail["segments"]) lines.push_back(s["speaker"].get<std::string>() + ": " + s["text"].get<std::string>());
  // Alice is "you" both times she speaks, and Bob, the first other voice, is "them:1".
  EXPECT_EQ(lines, (std::vector<std::string>{"you: first point", "them:1: second point", "you: third point"}))
      << detail.dump();

  // Counted before the rename, so events recorded by the earlier steps do not satisfy the wait for
  // exactly one more.
  const std::size_t updates = count_of(read_file(record), "event main meetings-updated null");
  // The command answers null on success. A failed `invoke` also returns null, but has marked the
  // test failed by then.
  EXPECT_TRUE(invoke("update_meeting_title", {{"id", id}, {"title", "Planning, renamed"}}, 1).is_null());
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main meetings-updated null") == updates + 1; }))
      << read_file(record);
  const json renamed = invoke("get_meetings", json::object(), 3);
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0]["title"], "Planning, renamed");
  EXPECT_EQ(renamed[0]["id"], id);

  // Launched directly because `invoke` treats any answer other than "ok" as a failure. It is the
  // second get_meeting_detail answer, after the successful one above.
  auto unknown = app.second_launch({"orvalo://test-hook/invoke/get_meeting_detail?{\"id\":\"nope\"}"});
  ASSERT_EQ(unknown.exit_code, 0) << unknown.err;
  EXPECT_TRUE(eventually([&] { return nth_answer(read_file(record), "get_meeting_detail", 2) == R"(error "Meeting not found: nope")"; }))
      << read_file(record);
}

}  // namespace
}  // namespace orvalo::managers::meeting
