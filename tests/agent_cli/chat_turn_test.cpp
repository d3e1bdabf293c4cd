// The Claude Code conversation turn with a fake `claude`: the routing words held back from the
// sink, the answer released whole, the failure texts, the command line and the one retry after a
// lost conversation.
#include "agent_cli/chat_turn.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_cli/command_lines.h"
#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"
#include "platform/desktop_focus_fake.h"
#include "turn_fakes.h"

namespace orvalo::agent_cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeRun;
using Calls = std::vector<std::vector<std::string>>;
using Kind = ChatTurnReply::Kind;

std::string deltas(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const auto& t : pieces)
    out += nlohmann::json{{"type", "stream_event"},
                          {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", t}}}}}}
               .dump() +
           "\n";
  return out;
}

class ChatTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_agent_session();
    env.set("SHELL", testing::write_script(env.root() / "shell.sh", "PATH=/usr/bin:/bin\neval \"$2\"\n").string());
    env.set("PATH", fakes.bin().string() + ":/usr/bin:/bin");
    frontmost_app::set_desktop(desktop);
  }
  void TearDown() override {
    frontmost_app::set_desktop(nullptr);
    clear_agent_session();
  }
  std::expected<ChatTurnReply, std::string> chat(bool cont = false) {
    return run_claude_chat_turn({.system_prompt = "route or answer",
                                 .prompt = "what now",
                                 .sink = [this](const AgentStreamEvent& e) { events.push_back(e); },
                                 .continue_session = cont},
                                RunOptions{.time_limit = 60s, .drain = 200ms});
  }

  testing::TempEnv env;
  testing::FakeAgents fakes{env.root()};
  std::shared_ptr<platform::FakeDesktopFocus> desktop = std::make_shared<platform::FakeDesktopFocus>();
  std::vector<AgentStreamEvent> events;
  logging::LogCapture log;
};

TEST_F(ChatTurn, RepliesAndWhatReachesTheSink) {
  const struct {
    std::string out;
    int code;
    std::expected<ChatTurnReply, std::string> reply;
    std::vector<AgentStreamEvent> events;
  } cases[] = {
      {deltas({"TA", "SK."}), 0, ChatTurnReply{Kind::Task, ""}, {}},
      {deltas({"Task", "s are done"}), 0, ChatTurnReply{Kind::Answer, "Tasks are done"}, {TextDelta{"Tasks are done"}}},
      {deltas({"Calendar!"}), 0, ChatTurnReply{Kind::Calendar, ""}, {}},
      {deltas({" session"}), 0, ChatTurnReply{Kind::Session, ""}, {}},
      {deltas({"calendar invites are sent"}), 0, ChatTurnReply{Kind::Answer, "calendar invites are sent"},
       {TextDelta{"calendar invites are sent"}}},
      {deltas({"Ca"}), 0, ChatTurnReply{Kind::Answer, "Ca"}, {TextDelta{"Ca"}}},  // held to the end, then released
      {deltas({"It is ", "noon."}), 0, ChatTurnReply{Kind::Answer, "It is noon."}, {TextDelta{"It is "}, TextDelta{"noon."}}},
      {deltas({"Half said"}), 1, ChatTurnReply{Kind::Answer, "Half said"}, {TextDelta{"Half said"}}},
      {deltas({"   "}), 0, std::unexpected(std::string("chat turn failed: the tail")), {}},
      {R"({"type":"result","is_error":true,"result":" overloaded "})" "\n", 1,
       std::unexpected(std::string("chat turn failed: overloaded")), {}},
  };
  for (const auto& c : cases) {
    fakes.install("claude", {{.out = c.out, .err = "the tail", .code = c.code}});
    events.clear();
    EXPECT_EQ(chat(), c.reply) << c.out;
    EXPECT_EQ(events, c.events) << c.out;
    std::filesystem::remove_all(fakes.dir("claude"));
  }
}

TEST_F(ChatTurn, CommandLineWithAndWithoutSession) {
  fakes.install("claude", {{.out = deltas({"Hello there"})}});
  ASSERT_TRUE(chat(true));
  set_agent_session(AgentCli::ClaudeCode, "c-7");
  ASSERT_TRUE(chat(true));
  ASSERT_TRUE(chat(false));
  const std::vector<std::string> head{"-p", "--model", "haiku", "--tools", "", "--output-format", "stream-json",
                                      "--verbose", "--include-partial-messages", "--system-prompt", "route or answer",
                                      "--strict-mcp-config", "--mcp-config", R"({"mcpServers":{}})",
                                      "--system-prompt-snapshot", "off", "--setting-sources", ""};
  auto with = [&](std::vector<std::string> tail) {
    auto all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  EXPECT_EQ(fakes.calls("claude"), (Calls{with({"-c", "--", "what now"}), with({"--resume", "c-7", "--", "what now"}),
                                          with({"--", "what now"})}));
}

TEST_F(ChatTurn, LostConversationRetriesOnceWithContinue) {
  set_agent_session(AgentCli::ClaudeCode, "gone-1");
  fakes.install("claude", {{.err = "No conversation found with session ID: gone-1", .code = 1},
                           {.out = deltas({"Fresh start"})}});
  EXPECT_EQ(chat(true), (ChatTurnReply{Kind::Answer, "Fresh start"}));
  const Calls calls = fakes.calls("claude");
  ASSERT_EQ(calls.size(), 2u);
  auto rest = calls[0];
  auto at = std::find(rest.begin(), rest.end(), "--resume");
  ASSERT_NE(at, rest.end());
  *at = "-c";
  rest.erase(at + 1);
  EXPECT_EQ(calls[1], rest) << "only --resume and its id became -c";
  EXPECT_EQ(current_agent_session(), std::nullopt);
  EXPECT_TRUE(log.contains("agent_cli: Claude Code no longer has the remembered session; continuing the most recent one"));
}

TEST_F(ChatTurn, SecondLostConversationIsFinal) {
  set_agent_session(AgentCli::ClaudeCode, "gone-1");
  fakes.install("claude", {{.err = "No conversation found", .code = 1}});
  EXPECT_EQ(chat(true), std::unexpected(std::string("chat turn failed: No conversation found")));
  EXPECT_EQ(fakes.calls("claude").size(), 2u);
}

TEST_F(ChatTurn, NotInstalled) {
  EXPECT_EQ(chat(), std::unexpected(std::string("Claude Code is not installed")));
}

TEST(HoldRoutingWord, HoldsOnlyWhatMayStillBeARoutingWord) {
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> sent;  // what reached the sink, in order
  } cases[] = {
      {{"  ses", "sion"}, {}},
      {{"Sessions", " are"}, {"Sessions are"}},   // "SESSIONS ARE" has 12 characters
      {{"Task", "s"}, {}},                         // "TASKS" is still short
      {{"Task", "s!!"}, {"Tasks!!"}},              // 7 characters
      {{"CALENDAR.."}, {}},                        // at most 10
      {{"CALENDAR..."}, {"CALENDAR..."}},
      {{"Hi", " you"}, {"Hi", " you"}},
      {{"\n", "T", "x"}, {"\nTx"}},
  };
  for (const auto& c : cases) {
    HeldText held;
    std::vector<std::string> sent;
    const EventSink sink = [&](const AgentStreamEvent& e) { sent.push_back(std::get<TextDelta>(e).text); };
    for (const auto& p : c.pieces) hold_routing_word(held, sink, TextDelta{p});
    EXPECT_EQ(sent, c.sent) << c.pieces.front();
  }
  HeldText held;
  std::vector<AgentStreamEvent> got;
  hold_routing_word(held, [&](const AgentStreamEvent& e) { got.push_back(e); }, StatusLine{"Reading a.txt", "tool"});
  EXPECT_EQ(got, (std::vector<AgentStreamEvent>{StatusLine{"Reading a.txt", "tool"}})) << "status lines pass at once";
}

}  // namespace
}  // namespace orvalo::agent_cli
