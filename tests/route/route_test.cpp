// The route before the chat turn, on its question table: chat turn at once, TASK by rule, or the
// on-device verdict asked (a fake verdict records whether it was).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "route/route.h"

namespace orvalo::route {
namespace {

enum class Expect { ChatTurn, TaskByRule, AskModel };

struct RouteCase {
  const char* question;
  std::vector<std::string> projects;
  bool calendar_offered;
  Expect expect;
};

TEST(Route, QuestionTableGoesToChatTurnTaskOrTheModel) {
  const RouteCase cases[] = {
      {"What's the capital of Peru?", {}, false, Expect::ChatTurn},
      {"Fix the login form", {}, false, Expect::TaskByRule},
      {"What's in my downloads folder?", {}, false, Expect::TaskByRule},
      {"Explain this function", {}, false, Expect::TaskByRule},
      {"Tell me about docker volumes", {}, false, Expect::ChatTurn},
      {"Merge it", {}, false, Expect::TaskByRule},
      {"Remind me to stretch", {}, false, Expect::AskModel},
      {"When is my next meeting?", {}, true, Expect::ChatTurn},
      {"When is my next meeting?", {}, false, Expect::TaskByRule},
      {"update the website header", {"Website"}, false, Expect::ChatTurn},
      {"update the website header", {}, false, Expect::TaskByRule},
      {"update the website header", {"", "Backend"}, false, Expect::TaskByRule},
      {"", {"Website"}, true, Expect::ChatTurn},
      {" \t\n ", {}, false, Expect::ChatTurn},
      // Rules in their order: personal data before knowledge, knowledge before the codebase.
      {"Am I free at three?", {}, false, Expect::TaskByRule},
      {"Am I free at three?", {}, true, Expect::ChatTurn},
      {"what's the weather in Lisbon", {}, false, Expect::TaskByRule},
      {"How do I undo a git rebase?", {}, false, Expect::ChatTurn},
      {"Could you open the settings", {}, false, Expect::TaskByRule},
      {"okay so what is a monad", {}, false, Expect::ChatTurn},
      {"   why is the sky blue", {}, false, Expect::ChatTurn},
      {"summarize my three latest meeting notes", {}, false, Expect::TaskByRule},
      {"Draft a toast for my sister", {}, false, Expect::AskModel},
      // Unicode word boundaries: "é" is a word character, so "whatéver" does not start with "what".
      {"whatéver happened to the band", {}, false, Expect::AskModel},
      {"what happened to the band", {}, false, Expect::ChatTurn},
      {"今天的天气怎么样", {}, false, Expect::AskModel},
      // Full Unicode lower-casing of the question and the project names.
      {"OPEN THE ÉCOLE PAGE", {"école"}, false, Expect::ChatTurn},
      {"open the école page", {"ÉCOLE"}, false, Expect::ChatTurn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    int asked = 0;
    std::string asked_with;
    // The fake model answers TASK, so a question it decided is told apart from a chat turn.
    const VerdictFunction verdict = [&](std::string_view q) -> VerdictResult {
      ++asked;
      asked_with = q;
      return Verdict::Task;
    };
    const RouteDecision decision = route_question(c.question, c.projects, c.calendar_offered, verdict);
    switch (c.expect) {
      case Expect::ChatTurn:
        EXPECT_EQ(decision, RouteDecision::ChatTurn);
        EXPECT_EQ(asked, 0);
        break;
      case Expect::TaskByRule:
        EXPECT_EQ(decision, RouteDecision::Task);
        EXPECT_EQ(asked, 0);
        break;
      case Expect::AskModel:
        EXPECT_EQ(decision, RouteDecision::Task);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(asked_with, c.question);  // the question as given
        break;
    }
  }
}

TEST(Route, PersonalPatternTakesUpToTwoWordsBetweenOwnerAndThing) {
  EXPECT_FALSE(maybe_answerable("what is in my downloads"));
  EXPECT_FALSE(maybe_answerable("what is in my old work downloads"));
  EXPECT_TRUE(maybe_answerable("what is in my very old work downloads"));  // three words in between
  EXPECT_FALSE(maybe_answerable("what about our team project"));
}

TEST(Route, ScheduleOnlyCountsWithTheCalendarOfferedAndOnWholeWords) {
  EXPECT_TRUE(prefers_chat_turn("any standup today", {}, true));
  EXPECT_FALSE(prefers_chat_turn("any standup today", {}, false));
  EXPECT_FALSE(prefers_chat_turn("recall the freedom act", {}, true));  // "call" and "free" inside words
  EXPECT_TRUE(prefers_chat_turn("Who's FREE tomorrow", {}, true));
}

TEST(Route, VerdictRepliesCountAsTaskOnlyWhenTheyStartWithTheWholeWord) {
  const std::pair<const char*, Verdict> cases[] = {
      {"TASK", Verdict::Task},     {"task.", Verdict::Task},      {"Tasks", Verdict::Task},
      {"  task\n", Verdict::Task}, {"TAS", Verdict::Answer},      {"ANSWER", Verdict::Answer},
      {"", Verdict::Answer},       {"a task", Verdict::Answer},   {"T A S K", Verdict::Answer},
  };
  for (const auto& [reply, expected] : cases) EXPECT_EQ(verdict_of_reply(reply), expected) << '"' << reply << '"';
}

TEST(Route, ModelFailureIsTheChatTurnWithItsReasonLogged) {
  logging::LogCapture log;
  const ModelCall failing = [](const local_llm::ChatParams&) -> std::expected<std::string, local_llm::Error> {
    return std::unexpected(local_llm::Error{"the on-device model is still loading", {}});
  };
  const VerdictFunction verdict = [&](std::string_view q) { return on_device_verdict(q, failing); };
  EXPECT_EQ(route_question("Remind me to stretch", {}, false, verdict), RouteDecision::ChatTurn);
  EXPECT_EQ(log.messages(logging::Level::Debug),
            std::vector<std::string>{"route: no on-device verdict (the on-device model is still loading); using the chat turn"});
}

TEST(Route, DecisionsAreLoggedWithoutTheQuestion) {
  logging::LogCapture log;
  EXPECT_EQ(route_question("Fix the login form", {}, false), RouteDecision::Task);
  const VerdictFunction task = [](std::string_view) -> VerdictResult { return Verdict::Task; };
  EXPECT_EQ(route_question("Remind me to stretch", {}, false, task), RouteDecision::Task);
  const VerdictFunction answer = [](std::string_view) -> VerdictResult { return Verdict::Answer; };
  EXPECT_EQ(route_question("Remind me to stretch", {}, false, answer), RouteDecision::ChatTurn);
  EXPECT_EQ(log.messages(logging::Level::Debug),
            (std::vector<std::string>{"route: TASK by rule, skipping the chat turn",
                                      "route: TASK on-device, skipping the chat turn"}));
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.target, kTarget);
    EXPECT_EQ(r.message.find("stretch"), std::string::npos);
  }
}

TEST(Route, VerdictRequestCarriesThePromptTheQuestionAndItsBounds) {
  EXPECT_EQ(ROUTE_VERDICT_PROMPT.size(), 511u);
  const auto params = verdict_request(" Remind me ");
  ASSERT_EQ(params.messages.size(), 2u);
  EXPECT_EQ(params.messages[0].role, "system");
  EXPECT_EQ(params.messages[0].content, ROUTE_VERDICT_PROMPT);
  EXPECT_EQ(params.messages[1].role, "user");
  EXPECT_EQ(params.messages[1].content, " Remind me ");
  EXPECT_EQ(params.temperature, 0.0f);
  EXPECT_EQ(params.max_tokens, 3u);
  EXPECT_EQ(params.timeout, std::chrono::milliseconds(1200));
}

}  // namespace
}  // namespace orvalo::route
