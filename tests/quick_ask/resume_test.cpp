// Going back to an earlier Quick Ask conversation on a real history.db: the spoken request, the
// offer of the stored conversations, and the resume of one into the open conversation, with the
// agent panel, the spoken line (scripted speech) and the coordinator's channel as the user sees
// and hears them.
#include "quick_ask/resume.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "agent_cli/session.h"
#include "history/history_fixture.h"
#include "logging/log.h"
#include "managers/coordinator/coordinator.h"
#include "quick_ask/agent_panel.h"
#include "quick_ask/session.h"
#include "shell/headless_backend.h"
#include "headless_app.h"
#include "voice_rig.h"

namespace orvalo::quick_ask {
namespace {

using nlohmann::json;
using managers::coordinator::CoordinatorCommand;

TEST(QuickAskResumeRequest, TheEdgeCases) {
  const std::pair<const char*, bool> cases[] = {
      {"go back to my last conversation", true},
      {"continue our chat", true},
      {"Reopen the previous session.", true},
      {"bring up yesterday's discussion", true},
      {"what did my mother say in the chat I should reopen", true},  // "other" inside "mother"
      {"resume the old thread", true},
      {"pick up my chat", true},
      {"continue", false},
      {"open the chat", false},               // no qualifier
      {"go back to the last one", false},     // no noun
      {"what was my last conversation about", false},  // no verb
      {"open a chat", false},
      {"please could you go back to my last conversation with me now", true},  // 12 words
      {"please could you go back to my last conversation with me right now", false},  // 13 words
      {"", false},
  };
  for (auto [question, resume] : cases) EXPECT_EQ(is_resume_request(question), resume) << '"' << question << '"';
}

TEST(QuickAskResumeTranscript, TheLastThreeTurnsCutToTheirLimits) {
  std::vector<StoredTurn> turns = {{"q1", "a1"}, {"q2", "a2"}, {std::string(301, 'q'), std::string(1000, 'a')},
                                   {"q4", std::string(400, 'b')}};
  EXPECT_EQ(resume_transcript(turns), "User: q2\nYou: a2\nUser: " + std::string(300, 'q') + "…\nYou: " +
                                          std::string(400, 'a') + "…\nUser: q4\nYou: " + std::string(400, 'b'));
  EXPECT_EQ(resume_transcript({}), "");
  // Characters, not bytes: 300 two-byte letters stay whole, 301 lose one.
  std::string e300;
  for (int i = 0; i < 300; ++i) e300 += "é";
  EXPECT_EQ(resume_transcript({{e300, "a"}}), "User: " + e300 + "\nYou: a");
  EXPECT_EQ(resume_transcript({{e300 + "é", "a"}}), "User: " + e300 + "…\nYou: a");
}

TEST(QuickAskStoredTurns, MalformedOrMissingValuesReadAsEmpty) {
  EXPECT_TRUE(parse_stored_turns(std::nullopt).empty());
  EXPECT_TRUE(parse_stored_turns("not json").empty());
  EXPECT_TRUE(parse_stored_turns(R"({"question":"q"})").empty());
  EXPECT_EQ(parse_stored_turns(R"([{"question":"q","answer":7},{"answer":"a"},3])"),
            (std::vector<StoredTurn>{{"q", ""}, {"", "a"}, {"", ""}}));
}

class QuickAskResume : public ::testing::Test {
 protected:
  orvalo::testing::HistoryFixture fixture;
  VoiceRig rig;
  std::unique_ptr<shell::App> app = testing::headless_app({"recording_overlay"});
  std::shared_ptr<QuickAskConversation> conversation = std::make_shared<QuickAskConversation>();
  std::shared_ptr<QuickAskHistoryId> history_id = std::make_shared<QuickAskHistoryId>();
  std::optional<core::Receiver<CoordinatorCommand>> coordinator;
  std::vector<std::string> trays;
  std::optional<actions::ScopedEnvironment> scoped;
  logging::LogCapture log;

  void SetUp() override {
    ASSERT_TRUE(app);
    {
      std::lock_guard lock(rig.mutex);
      rig.release_playback = true;
    }
    app->manage(fixture.history);
    app->manage(conversation);
    app->manage(history_id);
    auto [handle, receiver] = managers::coordinator::TranscriptionCoordinator::create();
    app->manage(handle);
    coordinator.emplace(std::move(receiver));
    auto env = actions::environment();
    env.settings = [] { return settings::AppSettings{}; };
    env.overlay_show_state = [](shell::App&, std::string_view) {};
    env.overlay_set_mode = [](shell::App&, bool, std::string_view, double) {};
    env.set_tray = [this](shell::App&, tray::TrayState state) {
      trays.push_back(state == tray::TrayState::Idle ? "idle" : "other");
    };
    scoped.emplace(env);
    AGENT_PANEL_SEQ = 0;
    agent_cli::clear_agent_session();
    set_pending_quick_ask(std::nullopt);
    FRESH_AGENT_SESSION = false;
    std::lock_guard lock(pending_agent_transcript().mutex);
    pending_agent_transcript().value.reset();
  }
  void TearDown() override {
    agent_cli::clear_agent_session();
    set_pending_quick_ask(std::nullopt);
  }

  std::int64_t store(std::int64_t timestamp, const std::string& question, std::optional<std::string> response,
                     std::optional<std::string> session = std::nullopt, bool is_agent = true) {
    auto db = fixture.db();
    auto n = db.execute(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, is_agent, "
        "agent_response, agent_session) VALUES ('agent-1', ?1, 0, 't', ?2, ?3, ?4, ?5)",
        timestamp, question, is_agent, response, session);
    EXPECT_TRUE(n) << n.error().message;
    return db.last_insert_rowid();
  }
  static std::string turns_json(int n, const std::string& last_answer = "") {
    json list = json::array();
    for (int i = 1; i <= n; ++i)
      list.push_back({{"question", "question " + std::to_string(i)},
                      {"answer", i == n && !last_answer.empty() ? last_answer : "answer " + std::to_string(i)}});
    return list.dump();
  }
  // The agent-panel messages without their "seq", and every other event by name.
  std::vector<std::string> seen() {
    app->headless()->flush();
    std::vector<std::string> out;
    for (const auto& e : app->headless()->events()) {
      if (e.event != "agent-panel") {
        out.push_back(e.event);
        continue;
      }
      auto payload = json::parse(e.payload_json);
      payload.erase("seq");
      out.push_back(payload.dump());
    }
    return out;
  }
  std::vector<CoordinatorCommand> commands() {
    std::vector<CoordinatorCommand> out;
    while (true) {
      auto r = coordinator->recv_for(std::chrono::milliseconds(0));
      if (!r.value) break;
      out.push_back(*r.value);
    }
    return out;
  }
  static std::vector<CoordinatorCommand> follow_up() {
    return {CoordinatorCommand{CoordinatorCommand::ProcessingFinished{}},
            CoordinatorCommand{CoordinatorCommand::AutoStart{"quick_ask", "ctrl+space"}}};
  }
};

TEST_F(QuickAskResume, SevenRowsWithTheNewestOpenOfferTheNextFive) {
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= 7; ++i) ids.push_back(store(1000 + i, "question number " + std::to_string(i), turns_json(1)));
  store(5000, "a dictation, not a conversation", std::nullopt, std::nullopt, false);
  history_id->value = ids[6];
  auto listed = list_earlier_conversations(fixture.history->db_path(), ids[6]);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, (std::vector<EarlierConversation>{{"question number 6", ids[5]},
                                                       {"question number 5", ids[4]},
                                                       {"question number 4", ids[3]},
                                                       {"question number 3", ids[2]},
                                                       {"question number 2", ids[1]}}));
  EXPECT_EQ(list_earlier_conversations(fixture.history->db_path(), std::nullopt)->size(), 6u);
}

TEST_F(QuickAskResume, TheOfferShowsLabelsOfSixtyCharactersAsksWhichOneAndListensAgain) {
  const std::string long_question(70, 'w');
  const auto first = store(100, long_question, turns_json(2));
  const auto second = store(200, "what's on today", std::nullopt);  // no stored turns: offered all the same
  offer_earlier_conversations(*app, "go back to my last chat", "quick_ask", "ctrl+space");

  const json items = json::array({{{"label", "what's on today"}, {"value", "what's on today"}, {"id", second}},
                                  {{"label", std::string(60, 'w')}, {"value", long_question}, {"id", first}}});
  const json options = {{"type", "options"}, {"options", {{"kind", "resume"}, {"items", items}}}};
  auto events = seen();
  const std::vector<std::string> panel_order = {R"({"type":"open"})", R"({"text":"go back to my last chat","type":"question"})",
                                                options.dump(), R"({"phase":"speaking","type":"phase"})"};
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4), panel_order);
  EXPECT_EQ(events[events.size() - 2], "read-aloud-finished");
  EXPECT_EQ(events.back(), R"({"phase":"done","type":"phase"})");
  EXPECT_EQ(rig.playing, std::vector<std::string>{"Which one?"});
  EXPECT_EQ(peek_pending_quick_ask(),
            (PendingQuickAsk{EarlierConversations{{{"what's on today", second}, {long_question, first}}}}));
  EXPECT_TRUE(log.contains("Quick Ask: offering 2 earlier conversations to go back to"));
  EXPECT_EQ(trays.back(), "idle");
  EXPECT_EQ(commands(), follow_up());
}

TEST_F(QuickAskResume, WithNothingStoredTheUserHearsThereIsNone) {
  store(100, "only the open one", turns_json(1));
  history_id->value = 1;
  offer_earlier_conversations(*app, "continue our chat", "quick_ask", "ctrl+space");
  EXPECT_EQ(rig.playing, std::vector<std::string>{"I don't have an earlier conversation to go back to."});
  EXPECT_EQ(peek_pending_quick_ask(), std::nullopt);
  for (const auto& e : seen()) EXPECT_EQ(e.find("\"options\""), std::string::npos) << e;
  EXPECT_TRUE(log.contains("Quick Ask: asked for an earlier conversation — none in history"));
  EXPECT_EQ(commands(), follow_up());
}

TEST_F(QuickAskResume, ElevenTurnsComeBackAsTheLastTwentyMessagesWithTheirAgentSession) {
  const auto id = store(100, "question 1", turns_json(11, std::string(1000, 'z')), "claude:abc:def");
  set_pending_quick_ask(PendingQuickAsk{Options{{{"Yes", "yes"}}}});
  resume_conversation(*app, id, "quick_ask", "ctrl+space");

  ASSERT_EQ(conversation->value.size(), 20u);
  EXPECT_EQ(conversation->value.front(), (QuickAskMessage{"user", "question 2"}));
  EXPECT_EQ(conversation->value.back(), (QuickAskMessage{"assistant", std::string(1000, 'z')}));
  EXPECT_EQ(history_id->value, id);
  EXPECT_EQ(agent_cli::current_agent_session(), (agent_cli::AgentSession{"abc:def", agent_cli::AgentCli::ClaudeCode}));
  EXPECT_EQ(pending_agent_transcript().value,
            "User: question 9\nYou: answer 9\nUser: question 10\nYou: answer 10\nUser: question 11\nYou: " +
                std::string(400, 'z') + "…");
  EXPECT_TRUE(FRESH_AGENT_SESSION.load());
  EXPECT_EQ(peek_pending_quick_ask(), std::nullopt);
  EXPECT_TRUE(log.contains(fmt::format("Quick Ask: resuming conversation {} (11 turns, agent session claude:abc:def)", id)));

  auto events = seen();
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0], R"({"type":"open"})");
  EXPECT_EQ(events[1], R"({"text":"question 1","type":"question"})");
  EXPECT_EQ(events[2], json({{"text", std::string(1000, 'z')}, {"type", "text"}}).dump());
  EXPECT_EQ(events[3], R"({"agent":"Claude Code","type":"openable"})");
  EXPECT_EQ(rig.playing, std::vector<std::string>{"Okay, back to it. What's next?"});
  EXPECT_EQ(events[events.size() - 2], "read-aloud-finished");
  EXPECT_EQ(events.back(), R"({"phase":"done","type":"phase"})");
  EXPECT_EQ(commands(), follow_up());
}

TEST_F(QuickAskResume, AnUnknownAgentOrNoTagForgetsTheAgentSession) {
  const auto cursor = store(100, "q", turns_json(1), "cursor:xyz");
  const auto untagged = store(200, "q", turns_json(1));
  const auto no_colon = store(300, "q", turns_json(1), "codex");
  for (auto id : {cursor, untagged, no_colon}) {
    agent_cli::set_agent_session(agent_cli::AgentCli::Codex, "thread-1");
    resume_conversation(*app, id, "quick_ask", "ctrl+space");
    EXPECT_EQ(agent_cli::current_agent_session(), std::nullopt) << id;
    EXPECT_EQ(history_id->value, id);
  }
  const auto codex = store(400, "q", turns_json(1), "codex:thread-9");
  resume_conversation(*app, codex, "quick_ask", "ctrl+space");
  EXPECT_EQ(agent_cli::current_agent_session(), (agent_cli::AgentSession{"thread-9", agent_cli::AgentCli::Codex}));
}

TEST_F(QuickAskResume, ARowWithoutTurnsResumesEmpty) {
  const auto id = store(100, "what's on today", std::nullopt, "claude:s1");
  conversation->value = {{"user", "old"}, {"assistant", "old answer"}};
  FRESH_AGENT_SESSION = true;
  resume_conversation(*app, id, "quick_ask", "ctrl+space");
  EXPECT_TRUE(conversation->value.empty());
  EXPECT_EQ(history_id->value, id);
  EXPECT_EQ(pending_agent_transcript().value, std::nullopt);
  EXPECT_FALSE(FRESH_AGENT_SESSION.load());
  auto events = seen();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1], R"({"text":"","type":"question"})");
  std::vector<std::string> texts;  // only the spoken line: no stored answer is shown
  for (const auto& e : events)
    if (e.find(R"("type":"text")") != std::string::npos) texts.push_back(e);
  EXPECT_EQ(texts, std::vector<std::string>{R"({"text":"Okay, back to it. What's next?","type":"text"})"});
  EXPECT_EQ(rig.playing, std::vector<std::string>{"Okay, back to it. What's next?"});
}

TEST_F(QuickAskResume, ABadIdIsLoggedAndChangesNothingButReleasesTheCoordinator) {
  const auto dictation = store(100, "a dictation", turns_json(1), "claude:s1", false);
  conversation->value = {{"user", "still open"}, {"assistant", "yes"}};
  history_id->value = 3;
  agent_cli::set_agent_session(agent_cli::AgentCli::Codex, "thread-1");
  set_pending_quick_ask(PendingQuickAsk{Options{{{"Yes", "yes"}}}});
  for (std::int64_t id : {dictation, std::int64_t{999}}) {
    resume_conversation(*app, id, "quick_ask", "ctrl+space");
    EXPECT_TRUE(log.contains(fmt::format("Quick Ask: could not load conversation {}: ", id)));
    EXPECT_EQ(commands(), (std::vector<CoordinatorCommand>{CoordinatorCommand{CoordinatorCommand::ProcessingFinished{}}}));
  }
  EXPECT_EQ(conversation->value, (std::vector<QuickAskMessage>{{"user", "still open"}, {"assistant", "yes"}}));
  EXPECT_EQ(history_id->value, 3);
  EXPECT_EQ(agent_cli::current_agent_session(), (agent_cli::AgentSession{"thread-1", agent_cli::AgentCli::Codex}));
  EXPECT_TRUE(peek_pending_quick_ask().has_value());
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(rig.playing.empty());
}

}  // namespace
}  // namespace orvalo::quick_ask
