// One meeting's chat answered on this computer: a meeting captured in on-device mode goes to the
// fake llama-server (which records every request) with a stand-in pack and a transcription manager
// holding a test engine, never to the fake cloud worker beside it. The preconditions, the messages
// (system prompt, the last 12 turns, the question), the transcript or its excerpt, the cleaned
// reply and the wrapped failures.
#include "commands/meetings/meeting_chat.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_llm/pack.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/on_device_notes.h"
#include "meeting/fake_meeting_cloud.h"
#include "support/on_device_model.h"
#include "support/temp_env.h"

namespace orvalo::commands::meetings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

template <typename T>
std::string err(const std::expected<T, std::string>& r) {
  return r ? std::string("<succeeded>") : r.error();
}

TEST(MeetingChatPrompt, FourParagraphsEndingWithTheReportNotJudgeParagraph) {
  const std::string prompt(kMeetingChatPrompt);
  EXPECT_TRUE(prompt.starts_with("You answer questions about a meeting using ONLY the transcript given to you."));
  EXPECT_NE(prompt.find("\n\nIf the transcript does not contain the answer, say so plainly \u2014 \"That did not come "
                        "up in this meeting\" \u2014 and stop. Never fill a gap"),
            std::string::npos);
  EXPECT_NE(prompt.find("\n\nAnswer in a few sentences, in plain prose. No headings, no bullet lists unless the question "
                        "asks for a list, no preamble, no code fences.\n\n"),
            std::string::npos);
  EXPECT_TRUE(prompt.ends_with("\n\n" + std::string(managers::meeting::kReportNotJudgeParagraph)));
  std::size_t paragraphs = 1;
  for (std::size_t at = prompt.find("\n\n"); at != std::string::npos; at = prompt.find("\n\n", at + 2)) ++paragraphs;
  EXPECT_EQ(paragraphs, 4u);
  EXPECT_EQ(chat_system_message("Weekly", "[You] hi\n"),
            prompt + "\n\nMeeting: Weekly\n\nTranscript:\n[You] hi\n");
}

class OnDeviceChat : public testing::FakeMeetingCloud {
 protected:
  testing::TempEnv env;
  testing::OnDeviceModel model{env};
  logging::LogCapture log;
  fs::path db_path;

  void SetUp() override {
    // Every path of the worker answers, so that a request sent anywhere would be seen.
    server_.route("POST", ".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"answer":"From the cloud."})", "application/json");
    });
    FakeMeetingCloud::SetUp();
    const fs::path folder = env.root() / "account";
    fs::create_directories(folder);
    ASSERT_TRUE(managers::history::open_history_database(folder));
    db_path = managers::history::database_path(folder);
    ASSERT_TRUE(db().execute(
        "INSERT INTO meetings (id, title, started_at, status, captured_mode) VALUES ('m', 'Weekly', 0, 'ready', 'device')"));
  }
  void TearDown() override {
    // Nothing of an on-device meeting ever reached the worker.
    EXPECT_EQ(server_.request_count(), 0u);
    FakeMeetingCloud::TearDown();
  }
  core::sqlite::Database db() { return std::move(managers::history::open_connection(db_path).value()); }
  void segment(std::int64_t start, const std::string& text) {
    ASSERT_TRUE(db().execute("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) "
                             "VALUES ('m', 'you', ?1, ?1, ?2)",
                             start, text));
  }
  std::expected<std::string, std::string> ask(const std::string& question, const std::vector<MeetingChatTurn>& turns = {}) {
    // The settings would refuse a cloud meeting: only the on-device path may answer.
    settings::AppSettings local;
    local.meetings_transcription_mode = settings::TranscriptionMode::Local;
    return meeting_chat(
        AskContext{.db_path = db_path, .auth = &auth_, .settings = [local] { return local; }, .transcription = model.transcription},
        "m", question, turns);
  }
  // The chat requests the model server received.
  std::vector<json> chats() const {
    std::vector<json> out;
    for (const auto& r : model.fake.requests()) {
      auto body = json::parse(r["body"].get<std::string>());
      const auto& first = body["messages"][0]["content"];
      if (first.is_string() && first.get<std::string>().starts_with(kMeetingChatPrompt)) out.push_back(std::move(body));
    }
    return out;
  }
};

TEST_F(OnDeviceChat, WithoutThePackTheContentsStayHere) {
  segment(0, "We ship Friday.");
  EXPECT_EQ(err(ask("When?")), "This meeting was recorded on this computer, so its contents stay here");
  EXPECT_TRUE(model.fake.requests().empty());
}

TEST_F(OnDeviceChat, TooLittleMemoryIsLoggedAndRefused) {
  model.install_pack();
  segment(0, "We ship Friday.");
  model.memory_message = local_llm::memory_check_for(8L * 1024 * 1024 * 1024 / 4096, 4096);
  ASSERT_TRUE(model.memory_message);
  EXPECT_EQ(err(ask("When?")), kContentsStayHere);
  EXPECT_TRUE(log.contains("Meeting m: on-device answer skipped (On-device intelligence needs about 16 GB of memory, "
                           "and this computer has 8 GB. Cloud Mode can still polish your dictation.)"));
  EXPECT_TRUE(model.fake.requests().empty());
}

TEST_F(OnDeviceChat, NoSegmentsIsTheWrappedFailure) {
  model.install_pack();
  EXPECT_EQ(err(ask("When?")),
            "Could not answer that on this computer. The meeting is still here \u2014 This meeting has no transcript to "
            "ask about");
  EXPECT_TRUE(log.contains("Meeting m: on-device answer failed: This meeting has no transcript to ask about"));
  EXPECT_TRUE(model.fake.requests().empty());
}

TEST_F(OnDeviceChat, TheLastTwelveTurnsBetweenSystemMessageAndQuestion) {
  model.install_pack();
  ASSERT_TRUE(model.transcription->load_model("tiny"));
  segment(0, "When do we ship?");
  segment(1000, "Friday.");
  std::vector<MeetingChatTurn> turns;
  for (int i = 1; i <= 15; ++i) turns.push_back({i % 2 ? "user" : "assistant", "turn " + std::to_string(i)});
  model.answers({"```\nWe ship on Friday.\n```"});
  auto answer = ask(" When do we ship? ", turns);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "We ship on Friday.");
  EXPECT_EQ(model.engine_loaded_at_request, std::vector<bool>{false});  // the speech engine went first

  const auto sent = chats();
  ASSERT_EQ(sent.size(), 1u);
  const auto& messages = sent[0]["messages"];
  ASSERT_EQ(messages.size(), 14u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"], chat_system_message("Weekly", "[You] When do we ship?\n[You] Friday."));
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(messages[i]["content"], "turn " + std::to_string(i + 3));
    EXPECT_EQ(messages[i]["role"], (i + 3) % 2 ? "user" : "assistant");
  }
  EXPECT_EQ(messages[13], (json{{"content", " When do we ship? "}, {"role", "user"}}));
  EXPECT_EQ(sent[0]["max_tokens"], 600);
  EXPECT_NEAR(sent[0]["temperature"].get<double>(), 0.3, 1e-6);
}

TEST_F(OnDeviceChat, ALongTranscriptIsExcerptedForALongQuestion) {
  model.install_pack();
  // 170 segments: lines "[You] " + 93 bytes = 100 bytes with the line feed, 16,999 bytes joined.
  for (int i = 0; i < 170; ++i) {
    std::string text = fmt::format("S{:03} ", i);
    if (i == 40) text += "budget ";
    text.resize(93, '.');
    segment(i * 1000, text);
  }
  model.answers({"Short answer.", "Another answer."});

  // A 10-byte question: B = 17,990, the whole transcript.
  ASSERT_TRUE(ask("budget ok?"));
  // A 5,000-byte question: B = 13,000, the excerpt with line 41 (index 40) and its neighbours.
  const std::string long_question = "budget" + std::string(4'994, '?');
  ASSERT_TRUE(ask(long_question));
  const auto sent = chats();
  ASSERT_EQ(sent.size(), 2u);
  const std::string whole = sent[0]["messages"][0]["content"];
  const std::string excerpted = sent[1]["messages"][0]["content"];
  const std::string head = chat_system_message("Weekly", "");
  EXPECT_EQ(whole.size() - head.size(), 16'999u);
  EXPECT_EQ(whole.find("[\u2026]"), std::string::npos);
  const std::string excerpt = excerpted.substr(head.size());
  EXPECT_NE(excerpt.find("[\u2026]\n"), std::string::npos);
  EXPECT_NE(excerpt.find("S040 budget"), std::string::npos);
  EXPECT_TRUE(excerpt.ends_with(fmt::format("[You] S169 {}\n", std::string(88, '.'))));
  EXPECT_LE(excerpt.size(), 13'000u + 2 * 6);
  EXPECT_EQ(sent[1]["messages"].back()["content"], long_question);
}

TEST_F(OnDeviceChat, AnEmptyReplyIsTheWrappedFailure) {
  model.install_pack();
  segment(0, "We ship Friday.");
  model.answers({"```\n\n```"});
  const auto answer = ask("When?");
  EXPECT_TRUE(err(answer).ends_with("\u2014 the on-device model returned nothing")) << err(answer);
  EXPECT_TRUE(log.contains("Meeting m: on-device answer failed: the on-device model returned nothing"));
}

}  // namespace
}  // namespace orvalo::commands::meetings
