// The on-device notes against the fake llama-server (which records every request) with a stand-in
// pack, a scripted system model for the recap, and a transcription manager holding a test engine:
// the preconditions, the chunk requests, the merged sections, the reconcile pass, the action items
// and the failures when nothing could be written. The merge and reconcile rules as tables.
#include "managers/meeting/on_device_notes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/transcription_fakes.h"
#include "support/on_device_model.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
namespace tx = managers::transcription;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(NotesMerge, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::vector<MeetingSection> sections;
  };
  const std::vector<Case> cases = {
      {"text before the first heading is dropped", {"Here are the notes:\n## Notes\n- A point"}, {{"notes", "Notes", "- A point"}}},
      {"a reply without a heading gives nothing", {"- A point\n- Another"}, {}},
      {"a ### line is not a heading", {"## Notes\n### Detail\n- A point"}, {{"notes", "Notes", "### Detail\n- A point"}}},
      {"placeholders only: the section goes",
       {"## Notes\n- A point\n\n## Key decisions\n- Nothing recorded.\n  - Nothing recorded.  \n"},
       {{"notes", "Notes", "- A point"}}},
      {"two chunks' Notes in one section",
       {"## Notes\r\n- First   \r\n## Key decisions\n- Ship", "## Notes\n- Second"},
       {{"notes", "Notes", "- First\n- Second"}, {"key-decisions", "Key decisions", "- Ship"}}},
      {"headings compare byte for byte", {"## Key decisions\n- A\n##   Key Decisions  \n- B"},
       {{"key-decisions", "Key decisions", "- A"}, {"key-decisions", "Key Decisions", "- B"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_note_sections(c.replies), c.sections) << c.name;
}

TEST(NotesReconcile, Table) {
  const std::string five = "- One\n- Two\n  * Three\nA remark\n- Four\n- Five";
  const std::string four = "- One\n- Two\n- Three\n- Four";
  struct Case {
    std::string body;
    std::string reply;
    std::optional<std::string> result;
  };
  const std::vector<Case> cases = {
      {five, "2, 4", "- One\n  * Three\nA remark\n- Five"},
      {four, "2 and 3", std::nullopt},  // 2 of 4: half is too many
      {five, "5", std::nullopt},        // the last one is never dropped
      {five, " None ", std::nullopt},
      {five, "none.", std::nullopt},
      {five, "0, 99999999999999999999999, 7", std::nullopt},
      {five, "2, 2, 2", "- One\n  * Three\nA remark\n- Four\n- Five"},
  };
  for (const auto& c : cases) {
    auto got = reconcile_decisions(c.body, c.reply);
    EXPECT_EQ(got ? std::optional(got->body) : std::nullopt, c.result) << c.reply;
  }
  EXPECT_EQ(decision_texts("- One\n  *- Two \n-x\n* \nplain"), (std::vector<std::string>{"One", ""}));
}

TEST(NotesPrompts, FixedTexts) {
  EXPECT_EQ(kReconcilePrompt.size(), 486u);
  EXPECT_TRUE(kOnDeviceNotesPrompt.ends_with(kReportNotJudgeParagraph));
  EXPECT_NE(kReportNotJudgeParagraph.find("asks you to. If a heading calls for a Positive signalsConcernsRed flagsFit"),
            std::string_view::npos);
  EXPECT_NE(kReportNotJudgeParagraph.find("attributed to who said them, and nothing more. If you are asked outright"),
            std::string_view::npos);
  EXPECT_FALSE(kOnDeviceNotesPrompt.ends_with("\n"));
  EXPECT_EQ(notes_chunk_message("[You] hi\n", 1, 1), std::string(kNotesSectionsLine) + "\n\n[You] hi\n");
  EXPECT_EQ(notes_chunk_message("[You] hi\n", 2, 3),
            std::string(kNotesSectionsLine) + "\n\nThis is part 2 of 3 of the transcript.\n\n[You] hi\n");
}

constexpr const char* kChunkAnswer =
    "## Notes\n- Talked about the launch\n## Key decisions\n- Ship in May\n- Ship in June\n"
    "## Action items\n- [x] Send the deck.\n* None.\n- N/A\n- No action items\nCall Sam";

class OnDeviceNotes : public ::testing::Test {
 protected:
  testing::TempEnv env;
  testing::OnDeviceModel model{env};
  logging::LogCapture log;
  fs::path db_path;
  bool recap_available = false;
  int recap_calls = 0;

  void SetUp() override {
    const fs::path folder = env.root() / "account";
    fs::create_directories(folder);
    ASSERT_TRUE(history::open_history_database(folder));
    db_path = history::database_path(folder);
    ASSERT_TRUE(db().execute("INSERT INTO meetings (id, title, started_at, action_items) VALUES ('m', 'T', 0, "
                             "'[{\"text\":\"Old\",\"done\":true}]')"));
  }
  core::sqlite::Database db() { return std::move(history::open_connection(db_path).value()); }
  void segment(std::int64_t start, const std::string& text) {
    ASSERT_TRUE(db().execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                             "VALUES ('m', 'you', ?1, ?1, ?2)",
                             start, text));
  }
  std::expected<void, std::string> run() {
    RecapBridge recap{.available = [this] {
                        ++recap_calls;
                        return recap_available ? 1 : 0;
                      },
                      .process = [](const char*, const char*, std::int32_t) -> AppleLLMResponse* { return nullptr; },
                      .release = [](AppleLLMResponse*) {}};
    return write_on_device_notes({.transcription = model.transcription, .recap = recap}, db_path, "m");
  }
  // The bodies of the requests whose system message is `prompt`.
  std::vector<json> bodies(std::string_view prompt) const {
    std::vector<json> out;
    for (const auto& r : model.fake.requests()) {
      auto body = json::parse(r["body"].get<std::string>());
      if (body["messages"][0]["content"] == prompt) out.push_back(std::move(body));
    }
    return out;
  }
  std::string column(const std::string& name) {
    return db().query_value<std::string>("SELECT " + name + " FROM meetings WHERE id = 'm'").value();
  }
};

TEST_F(OnDeviceNotes, WithoutThePackNothingIsAskedAndTheReasonIsTheError) {
  segment(0, "We ship in May.");
  auto done = run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the on-device intelligence pack is not installed");
  EXPECT_TRUE(model.fake.requests().empty());
  EXPECT_EQ(recap_calls, 1);
  EXPECT_FALSE(log.contains("on-device notes"));
  // With the system model there, the recap decides: nothing found is success.
  recap_available = true;
  EXPECT_TRUE(run());
}

TEST_F(OnDeviceNotes, TooLittleMemorySkipsTheNotes) {
  model.install_pack();
  segment(0, "We ship in May.");
  model.memory_message = local_llm::memory_check_for(8L * 1024 * 1024 * 1024 / 4096, 4096);
  ASSERT_TRUE(model.memory_message);
  auto done = run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), *model.memory_message);
  EXPECT_TRUE(log.contains("Meeting m: on-device notes skipped (On-device intelligence needs about 16 GB of memory, "
                           "and this computer has 8 GB. Cloud Mode can still polish your dictation.)"));
  EXPECT_TRUE(model.fake.requests().empty());
}

TEST_F(OnDeviceNotes, ABlankTranscriptIsNotAFailure) {
  model.install_pack();
  EXPECT_TRUE(run());  // a meeting without segments
  EXPECT_TRUE(model.fake.requests().empty());
}

TEST_F(OnDeviceNotes, OneChunkTheEngineUnloadedFirstAndTheRowWritten) {
  model.install_pack();
  ASSERT_TRUE(model.transcription->load_model("tiny"));
  segment(0, "We ship in May.");
  model.answers({kChunkAnswer});
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(model.engine_loaded_at_request, std::vector<bool>{false});
  EXPECT_TRUE(log.contains("Meeting m: unloading the STT engine before on-device notes"));

  const auto chunks = bodies(kOnDeviceNotesPrompt);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]["messages"][1]["content"], std::string(kNotesSectionsLine) + "\n\n[You] We ship in May.\n");
  EXPECT_EQ(chunks[0]["max_tokens"], 1536);
  EXPECT_NEAR(chunks[0]["temperature"].get<double>(), 0.3, 1e-6);
  EXPECT_TRUE(bodies(kReconcilePrompt).empty());

  EXPECT_EQ(column("sections"),
            R"([{"id":"notes","heading":"Notes","body":"- Talked about the launch"},)"
            R"({"id":"key-decisions","heading":"Key decisions","body":"- Ship in May\n- Ship in June"}])");
  EXPECT_EQ(column("action_items"), R"([{"text":"Send the deck.","done":false}])");
  EXPECT_TRUE(log.contains("Meeting m: on-device notes written (2 sections from 1 chunk(s))"));
  EXPECT_EQ(recap_calls, 0);
}

TEST_F(OnDeviceNotes, ThirteenChunksTwelveCallsThenTheReconcilePass) {
  model.install_pack();
  for (int i = 0; i < 13; ++i) segment(i, std::to_string(i) + std::string(11'000, 'w'));
  std::vector<std::string> replies(12, "## Notes\n- Part\n## Key decisions\n- Ship in May\n- Ship in June");
  replies.push_back("1, 3");
  model.answers(replies);
  auto done = run();
  ASSERT_TRUE(done) << done.error();
  const auto chunks = bodies(kOnDeviceNotesPrompt);
  ASSERT_EQ(chunks.size(), 12u);
  for (int p = 1; p <= 12; ++p) {
    const std::string content = chunks[p - 1]["messages"][1]["content"];
    EXPECT_NE(content.find("This is part " + std::to_string(p) + " of 12 of the transcript.\n\n[You] " +
                           std::to_string(p - 1) + "w"),
              std::string::npos)
        << p;
  }
  const auto reconcile = bodies(kReconcilePrompt);
  ASSERT_EQ(reconcile.size(), 1u);
  const std::string list = reconcile[0]["messages"][1]["content"];
  EXPECT_TRUE(list.starts_with("1. Ship in May\n2. Ship in June\n3. Ship in May\n"));
  EXPECT_TRUE(list.ends_with("24. Ship in June"));
  EXPECT_EQ(reconcile[0]["max_tokens"], 64);
  EXPECT_EQ(reconcile[0]["temperature"], 0.0);
  EXPECT_TRUE(log.contains("Meeting m: reconcile dropped 2 decision(s) a later one overruled"));
  const auto sections = json::parse(column("sections"));
  EXPECT_EQ(sections[1]["body"].get<std::string>().find("- Ship in June\n- Ship in June\n- Ship in May"), 0u);
  EXPECT_EQ(column("action_items"), "[]");  // no action section: the old items go
  EXPECT_TRUE(log.contains("on-device notes written (2 sections from 12 chunk(s))"));
}

TEST_F(OnDeviceNotes, ALongLineIsSentWhole) {
  model.install_pack();
  const std::string line(20'000, 'x');
  segment(0, line);
  model.answers({"## Notes\n- Long"});
  ASSERT_TRUE(run());
  const auto chunks = bodies(kOnDeviceNotesPrompt);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(chunks[0]["messages"][1]["content"].get<std::string>().ends_with("[You] " + line + "\n"));
}

TEST_F(OnDeviceNotes, UnusableAnswersFallBackToTheRecap) {
  model.install_pack();
  segment(0, "We ship in May.");
  model.answers({"Just some prose without headings."});
  auto done = run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), std::string(kNoNotesWritten));
  EXPECT_EQ(recap_calls, 1);
  EXPECT_EQ(column("action_items"), R"([{"text":"Old","done":true}])");
}

}  // namespace
}  // namespace orvalo::managers::meeting
