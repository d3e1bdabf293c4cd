// The open Quick Ask conversation: appending and trimming, the last reply, and the closing of the
// session on recording stand-ins of the tray, the overlay, the speech stop and the cancel binding.
#include "quick_ask/session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "actions/action_environment.h"
#include "agent_cli/cancel.h"
#include "agent_cli/session.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "quick_ask/follow_up.h"
#include "shell/app.h"
#include "shell/state.h"
#include "headless_app.h"

namespace orvalo::quick_ask {
namespace {

TEST(QuickAskConversationState, AppendKeepsTheLastTwentyMessagesOldestFirst) {
  shell::StateMap state;
  append_conversation_turn(state, "q", "a");  // not registered: nothing, no failure
  EXPECT_EQ(conversation_has_messages(state), std::nullopt);
  EXPECT_EQ(last_assistant_reply(state), std::nullopt);

  auto conversation = std::make_shared<QuickAskConversation>();
  state.manage(conversation);
  EXPECT_EQ(conversation_has_messages(state), false);
  for (int i = 1; i <= 11; ++i) append_conversation_turn(state, "q" + std::to_string(i), "a" + std::to_string(i));
  const auto messages = conversation_messages(state);
  ASSERT_EQ(messages.size(), 20u);
  EXPECT_EQ(messages.front(), (QuickAskMessage{"user", "q2"}));
  EXPECT_EQ(messages.back(), (QuickAskMessage{"assistant", "a11"}));
  EXPECT_EQ(conversation_has_messages(state), true);
  auto last = last_assistant_reply(state);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->has_messages);
  EXPECT_EQ(last->reply, "a11");

  conversation->value = {{"assistant", "first"}, {"user", "only a question"}};
  EXPECT_EQ(last_assistant_reply(state)->reply, "first") << "searched from the end";
  conversation->value = {{"user", "only a question"}};
  last = last_assistant_reply(state);
  EXPECT_TRUE(last->has_messages);
  EXPECT_EQ(last->reply, std::nullopt);
}

class CloseQuickAskSession : public ::testing::Test {
 protected:
  std::unique_ptr<shell::App> app = testing::headless_app({"recording_overlay"});
  std::shared_ptr<QuickAskConversation> conversation = std::make_shared<QuickAskConversation>();
  std::shared_ptr<QuickAskHistoryId> history_id = std::make_shared<QuickAskHistoryId>();
  std::vector<std::string> calls;
  std::optional<actions::ScopedEnvironment> scoped;
  logging::LogCapture log;

  void SetUp() override {
    ASSERT_TRUE(app);
    auto env = actions::environment();
    env.stop_speaking = [this](shell::App&) {
      calls.push_back(agent_cli::AGENT_CANCEL_REQUESTED.load() ? "stop speaking (agent cancelled)" : "stop speaking");
    };
    env.overlay_set_mode = [this](shell::App&, bool on, std::string_view mode, double height) {
      calls.push_back(fmt::format("mode {} {} {}", mode, on ? "on" : "off", height));
    };
    env.unregister_cancel_shortcut = [this](shell::App&) { calls.push_back("unregister cancel"); };
    env.overlay_hide = [this](shell::App&, std::string_view caller) { calls.push_back(fmt::format("hide {}", caller)); };
    env.set_tray = [this](shell::App&, tray::TrayState state) {
      calls.push_back(state == tray::TrayState::Idle ? "tray idle" : "tray other");
    };
    scoped.emplace(env);
    agent_cli::AGENT_CANCEL_REQUESTED = false;
    overlay::READ_ALOUD_ACTIVE = false;
    overlay::AGENT_PANEL_ACTIVE = true;
    agent_cli::set_agent_session(agent_cli::AgentCli::Codex, "thread-7");
    set_pending_quick_ask(PendingQuickAsk{Options{{{"Yes", "yes"}}}});
    history_id->value = 42;
  }
  void TearDown() override {
    agent_cli::AGENT_CANCEL_REQUESTED = false;
    overlay::READ_ALOUD_ACTIVE = false;
    overlay::AGENT_PANEL_ACTIVE = false;
    agent_cli::clear_agent_session();
    set_pending_quick_ask(std::nullopt);
  }
  void register_states() {
    app->manage(conversation);
    app->manage(history_id);
  }
  void expect_everything_cleared() {
    EXPECT_TRUE(agent_cli::AGENT_CANCEL_REQUESTED.load());
    EXPECT_FALSE(overlay::AGENT_PANEL_ACTIVE.load());
    EXPECT_TRUE(conversation->value.empty());
    EXPECT_EQ(agent_cli::current_agent_session(), std::nullopt);
    EXPECT_EQ(peek_pending_quick_ask(), std::nullopt);
    EXPECT_FALSE(history_id->value.has_value());
  }
};

TEST_F(CloseQuickAskSession, AnOpenConversationIsEmptiedWithItsCountLogged) {
  register_states();
  conversation->value = {{"user", "q1"}, {"assistant", "a1"}, {"user", "q2"}, {"assistant", "a2"}, {"user", "q3"}};
  close_quick_ask_session(*app);
  EXPECT_TRUE(log.contains("Quick Ask session closed (5 messages)"));
  expect_everything_cleared();
  EXPECT_EQ(calls, (std::vector<std::string>{"stop speaking (agent cancelled)", "mode agent off 560",
                                             "hide close_quick_ask_session", "tray idle"}))
      << "the agent run is told to stop before the speech; no reading branch while nothing reads";
}

TEST_F(CloseQuickAskSession, WhileReadingAloudTheReadingIsStoppedFirst) {
  register_states();
  conversation->value = {{"user", "q"}, {"assistant", "a"}};
  overlay::READ_ALOUD_ACTIVE = true;
  close_quick_ask_session(*app);
  EXPECT_FALSE(overlay::READ_ALOUD_ACTIVE.load());
  expect_everything_cleared();
  EXPECT_EQ(calls, (std::vector<std::string>{"stop speaking (agent cancelled)", "stop speaking (agent cancelled)",
                                             "mode reading off 430", "unregister cancel",
                                             "hide close_quick_ask_session", "mode agent off 560",
                                             "hide close_quick_ask_session", "tray idle"}));
}

TEST_F(CloseQuickAskSession, WithoutAConversationNoMessageLineButEverythingElseIsCleared) {
  register_states();
  close_quick_ask_session(*app);
  EXPECT_FALSE(log.contains("Quick Ask session closed"));
  expect_everything_cleared();
  EXPECT_EQ(calls.back(), "tray idle");
}

TEST_F(CloseQuickAskSession, AnUnregisteredConversationLeavesTheAgentSessionAndThePendingOffer) {
  close_quick_ask_session(*app);
  EXPECT_FALSE(log.contains("Quick Ask session closed"));
  EXPECT_TRUE(agent_cli::AGENT_CANCEL_REQUESTED.load());
  EXPECT_TRUE(agent_cli::current_agent_session().has_value());
  EXPECT_TRUE(peek_pending_quick_ask().has_value());
  EXPECT_EQ(calls.back(), "tray idle");
}

}  // namespace
}  // namespace orvalo::quick_ask
