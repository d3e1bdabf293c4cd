// The system model's recap against a scripted bridge that counts the records it hands out and the
// ones given back: the points read from its answers, the chunking, the failed passes and the row.
#include "managers/meeting/on_device_recap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "logging/log.h"
#include "managers/history/database.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;

// One scripted answer: no record at all, a failure (with or without a message) or a response.
struct Scripted {
  bool record = true;
  int success = 1;
  std::optional<std::string> text;
};

class ScriptedBridge {
 public:
  bool available = true;
  std::deque<Scripted> answers;  // the last one repeats
  std::vector<std::string> contents;
  std::vector<std::string> instructions;
  std::set<AppleLLMResponse*> live;
  int made = 0;
  int freed = 0;
  int double_frees = 0;

  RecapBridge bridge() {
    return RecapBridge{.available = [this] { return available ? 1 : 0; },
                       .process = [this](const char* i, const char* c, std::int32_t tokens) -> AppleLLMResponse* {
                         EXPECT_EQ(tokens, 300);
                         instructions.emplace_back(i);
                         contents.emplace_back(c);
                         Scripted s = answers.empty() ? Scripted{} : answers.front();
                         if (answers.size() > 1) answers.pop_front();
                         if (!s.record) return nullptr;
                         auto* r = static_cast<AppleLLMResponse*>(std::calloc(1, sizeof(AppleLLMResponse)));
                         r->success = s.success;
                         char* t = s.text ? strdup(s.text->c_str()) : nullptr;
                         (s.success == 1 ? r->response : r->error_message) = t;
                         ++made;
                         live.insert(r);
                         return r;
                       },
                       .release = [this](AppleLLMResponse* r) {
                         if (!live.erase(r)) {
                           ++double_frees;
                           return;
                         }
                         ++freed;
                         std::free(r->response);
                         std::free(r->error_message);
                         std::free(r);
                       }};
  }
};

class OnDeviceRecap : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = env_.root() / "account";
    fs::create_directories(folder);
    ASSERT_TRUE(history::open_history_database(folder));
    db_path_ = history::database_path(folder);
    auto db = history::open_connection(db_path_).value();
    ASSERT_TRUE(db.execute(
        "INSERT INTO meetings (id, title, started_at, sections, action_items) VALUES ('m', 'T', 0, "
        "'[{\"id\":\"notes\",\"heading\":\"Notes\",\"body\":\"old\"}]', '[{\"text\":\"Keep\",\"done\":true}]')"));
  }
  void TearDown() override {
    EXPECT_EQ(fake_.made, fake_.freed) << "every record is freed";
    EXPECT_EQ(fake_.double_frees, 0);
  }
  void segment(std::int64_t start, const std::string& text) {
    auto db = history::open_connection(db_path_).value();
    ASSERT_TRUE(db.execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                           "VALUES ('m', 'you', ?1, ?1, ?2)",
                           start, text));
  }
  std::pair<std::string, std::string> row() {
    auto db = history::open_connection(db_path_).value();
    auto s = db.prepare("SELECT sections, action_items FROM meetings WHERE id = 'm'");
    EXPECT_TRUE(s && s->step().value_or(false));
    return {*s->get<std::string>(0), *s->get<std::string>(1)};
  }
  std::expected<RecapOutcome, std::string> run() { return write_on_device_recap(fake_.bridge(), db_path_, "m"); }
  static std::string sections_of(const std::string& body) {
    return R"([{"id":"recap","heading":"Recap","body":")" + body + R"("}])";
  }

  testing::TempEnv env_;
  fs::path db_path_;
  ScriptedBridge fake_;
  logging::LogCapture log_;
};

TEST(RecapPrompt, IsTheFixedText) {
  EXPECT_EQ(kRecapPrompt.size(), 614u);
  EXPECT_TRUE(kRecapPrompt.starts_with("Extract the key points from the meeting transcript.\n\nOutput format"));
  EXPECT_FALSE(kRecapPrompt.ends_with("\n"));
}

TEST(RecapPoints, FromAnswers) {
  struct Case {
    std::vector<std::string> answers;
    std::vector<std::string> points;
  };
  const std::vector<Case> cases = {
      {{"- Budget approved - Launch moved to May - Hiring paused"},
       {"Budget approved", "Launch moved to May", "Hiring paused"}},
      {{"- Budget"}, {}},
      {{"- Launch moved to May", "* Launch moved to May\n\u2022 Hiring is paused"}, {"Launch moved to May", "Hiring is paused"}},
      // Two non-blank lines are never split at " - ".
      {{"- Budget approved - Launch moved\n- Hiring paused - for now - maybe"},
       {"Budget approved - Launch moved", "Hiring paused - for now - maybe"}},
      // One separator only: not split.
      {{"Budget approved - Launch moved to May"}, {"Budget approved - Launch moved to May"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> points;
    for (const auto& a : c.answers) add_recap_points(a, points);
    EXPECT_EQ(points, c.points) << c.answers.front();
  }
}

TEST(TranscriptChunks, WholeLinesUpToTheLimit) {
  EXPECT_EQ(chunk_transcript("ab\r\ncd\nef", 6), (std::vector<std::string>{"ab\ncd\n", "ef\n"}));
  EXPECT_EQ(chunk_transcript("abcdefghij\nx", 4), (std::vector<std::string>{"abcdefghij\n", "x\n"}));
  EXPECT_EQ(chunk_transcript("abc\n   ", 4), (std::vector<std::string>{"abc\n"}));
  EXPECT_TRUE(chunk_transcript("", 4).empty());
}

TEST_F(OnDeviceRecap, UnavailableLeavesTheRowAndLogsTwoLines) {
  segment(0, "We approved the budget.");
  const auto before = row();
  fake_.available = false;
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, RecapOutcome::Unavailable);
  EXPECT_EQ(row(), before);
  EXPECT_TRUE(fake_.contents.empty());
  std::vector<std::string> info;
  for (auto& m : log_.messages(logging::Level::Info))
    if (m.starts_with("Meeting ")) info.push_back(m);
  EXPECT_EQ(info, (std::vector<std::string>{"Meeting m: on-device recap skipped (Apple Intelligence unavailable)",
                                            "Meeting m: on-device recap produced nothing"}));
}

TEST_F(OnDeviceRecap, ARecapReplacesTheSectionsAndKeepsTheActionItems) {
  segment(0, "We approved the budget.");
  fake_.answers = {{.text = "- Budget approved - Launch moved to May - Hiring paused"}};
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, RecapOutcome::Written);
  EXPECT_EQ(row().first, sections_of("- Budget approved\\n- Launch moved to May\\n- Hiring paused"));
  EXPECT_EQ(row().second, R"([{"text":"Keep","done":true}])");
  ASSERT_EQ(fake_.instructions.size(), 1u);
  EXPECT_EQ(fake_.instructions[0], kRecapPrompt);
  EXPECT_EQ(fake_.contents[0], "[You] We approved the budget.\n");
}

TEST_F(OnDeviceRecap, ThirtyChunksGiveTwentyFourPassesAndFailedPassesCostOnlyTheirChunk) {
  // Each segment makes a chunk of its own (3,000 bytes; two would pass the limit).
  for (int i = 0; i < 30; ++i) segment(i, std::string(3000, static_cast<char>('a' + i % 26)));
  fake_.answers = {{.record = false},
                   {.success = 0, .text = "model busy"},
                   {.success = 0, .text = std::nullopt},
                   {.text = "- Point one is here\n- Point two is here"},
                   {.text = "- Point two is here\n- Point three is here"}};
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(fake_.contents.size(), 24u);
  EXPECT_EQ(row().first, sections_of("- Point one is here\\n- Point two is here\\n- Point three is here"));
  const auto warn = log_.messages(logging::Level::Warn);
  ASSERT_GE(warn.size(), 3u);
  EXPECT_EQ(warn[0], "Meeting m: on-device recap pass 0 failed: Null response from Apple LLM");
  EXPECT_EQ(warn[1], "Meeting m: on-device recap pass 1 failed: model busy");
  EXPECT_EQ(warn[2], "Meeting m: on-device recap pass 2 failed: Unknown error");
  EXPECT_TRUE(log_.contains("Meeting m: on-device recap extracted 3 point(s) from 24 of 30 chunk(s)"));
}

TEST_F(OnDeviceRecap, NoPointsOrABlankTranscriptLeaveTheRow) {
  const auto before = row();
  auto blank = run();
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, RecapOutcome::BlankTranscript);
  EXPECT_TRUE(fake_.contents.empty());

  segment(0, "We approved the budget.");
  fake_.answers = {{.text = "- Budget"}};
  auto none = run();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, RecapOutcome::NothingFound);
  EXPECT_EQ(row(), before);
}

TEST_F(OnDeviceRecap, ANulInAChunkFailsThatPass) {
  segment(0, std::string("before\0after", 12));
  auto done = run();
  ASSERT_TRUE(done);
  EXPECT_TRUE(fake_.contents.empty());
  EXPECT_TRUE(log_.contains("pass 0 failed: nul byte found in provided data at position: 12")) << log_.messages(logging::Level::Warn).front();
}

}  // namespace
}  // namespace orvalo::managers::meeting
