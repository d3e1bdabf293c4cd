// The cloud assistant turn against a fake Quick Ask proxy on 127.0.0.1, through the real
// authenticated routine (its own session slot and reachability state): the outcomes of every kind
// of reply, the request body, the order of tool messages, and a stop between two requests.
#include "quick_ask/cloud_turn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cloud_auth/endpoints.h"
#include "cloud_auth/jwt.h"
#include "core/scoped_replacement.h"
#include "logging/log.h"
#include "network/reachability.h"
#include "quick_ask/session.h"
#include "shell/app.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"
#include "tts/playback_state.h"
#include "headless_app.h"

namespace orvalo::quick_ask {
namespace {

using nlohmann::json;
using Kind = CloudTurnOutcome::Kind;
using namespace std::chrono_literals;

// Runs the cloud turn against a local HTTP server and compares outcomes, request counts and
// request bodies. tool_calls() builds a reply that asks for tools, with the same arguments for
// each call. The fixture points the global cloud config at the server, signs in a session of its
// own and replaces the turn's send and tool seams. A test sets its replies with answer(), runs the
// turn, then reads what the server received. The conversation and the stop flag are shared with
// the app, so a test can change them from outside the turn.
std::string tool_calls(std::initializer_list<std::pair<const char*, const char*>> calls) {
  json list = json::array();
  for (auto [id, name] : calls)
    list.push_back({{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", R"({"q":1})"}}}});
  return json{{"type", "tool_calls"}, {"tool_calls", list}}.dump();
}

// Member order matters here. `auth` takes pointers to `reach` and `sleeper`, and `sleeper` refers
// to `clock`, so these come first. `seams` follows the objects that its lambdas use and is
// therefore destroyed before them.
class CloudAssistantTurn : public ::testing::Test {
 protected:
  orvalo::testing::TempEnv env;
  orvalo::testing::FakeClock clock;
  orvalo::testing::FakeSleeper sleeper{clock};
  network::Reachability reach;
  cloud_auth::CloudAuth auth{cloud_auth::CloudAuth::Deps{nullptr, &reach, nullptr, &sleeper}};
  orvalo::testing::FakeHttpServer server;
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> answers;  // status, body; the last one repeats
  // Index of the next reply, counted from the last answer() call and not over the whole test.
  std::size_t answered = 0;
  std::vector<std::string> tools_run;
  std::unique_ptr<shell::App> app = testing::headless_app({"recording_overlay"});
  std::shared_ptr<QuickAskConversation> conversation = std::make_shared<QuickAskConversation>();
  std::shared_ptr<tts::StopSpeaking> stop = std::make_shared<tts::StopSpeaking>();
  std::optional<core::ScopedReplacement<CloudTurnSeams>> seams;
  // Read while the fixture is constructed, before SetUp changes the global config, so that
  // TearDown can put the former one back.
  cloud_auth::CloudConfig saved_config = cloud_auth::cloud_config();
  logging::LogCapture log;

  void SetUp() override {
    ASSERT_TRUE(app);
    app->manage(conversation);
    app->manage(stop);
    server.route("POST", "/", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on a server thread while the test thread may call answer(), so both take
      // the mutex.
      std::lock_guard lock(mutex);
      // The index stops at the last reply: with a single reply, five requests read index 0 five
      // times. At least one reply has to be set before a request arrives, since size() - 1 wraps
      // around on an empty vector.
      const auto& [status, body] = answers[std::min(answered++, answers.size() - 1)];
      res.status = status;
      res.set_content(body, "application/json");
    });
    // The server starts before its url() is read, and the config is set before a turn can send
    // anything.
    server.start();
    auto config = saved_config;
    config.quick_ask_proxy_base = server.url();
    cloud_auth::set_cloud_config(config);
    sign_in();
    CloudTurnSeams s;
    // Requests go through the real authenticated routine, but on this fixture's `auth`, so the
    // session of sign_in() decides which token and device id are sent.
    s.send = [this](const cloud_auth::RequestBuilder& build) {
      return auth.send_authenticated(cloud_auth::CloudFeature::QuickAsk, true, build);
    };
    s.run_tool = [this](shell::App&, const json& call, const AdvertisedTools&) {
      const std::string name = call["function"]["name"];
      {
        // Calls from one reply can run at the same time, so adding to the shared list needs the
        // lock.
        std::lock_guard lock(mutex);
        tools_run.push_back(name);
      }
      return ToolCallResult{call.value("id", ""), "result of " + name};
    };
    seams.emplace(cloud_turn_seams(), std::move(s));
  }
  void TearDown() override { cloud_auth::set_cloud_config(saved_config); }

  void sign_in() {
    // Expiry is counted from the system clock, not the fake one: the token is valid for another
    // 3600 seconds of real time.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auth.sessions().set(cloud_auth::AuthSession{cloud_auth::test::make_token({{"sub", "u1"}, {"exp", now + 3600}}), "dev-1"});
  }
  // Setting the index back to 0 lets one test run several scripts in a row. The server's own
  // request count carries on, so such tests compare it with a value taken beforehand.
  void answer(std::vector<std::pair<int, std::string>> a) {
    std::lock_guard lock(mutex);
    answers = std::move(a);
    answered = 0;
  }
  std::vector<json> bodies() {
    std::vector<json> out;
    for (const auto& r : server.requests()) out.push_back(json::parse(r.body));
    return out;
  }
};

TEST_F(CloudAssistantTurn, EveryKindOfReply) {
  const std::string answer_text = R"({"type":"answer","answer":"Sunny, 21 degrees."})";
  const std::string one_call = tool_calls({{"c1", "get_weather"}});
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> replies;
    CloudTurnOutcome outcome;
    std::size_t requests;
  };
  // A turn makes at most five requests. Four rounds of tool calls followed by an answer use all
  // five and succeed; a fifth reply with calls ends in the loop error. An empty list, or calls
  // that are not a list, gives the same error after one request, because there is nothing to run.
  // An answer whose text is missing or not a string is still an answer, with empty text.
  const std::vector<Case> cases = {
      {"an answer", {{200, answer_text}}, {Kind::Answer, "Sunny, 21 degrees."}, 1},
      {"a non-string answer", {{200, R"({"type":"answer","answer":42})"}}, {Kind::Answer, ""}, 1},
      {"an answer without text", {{200, R"({"type":"answer"})"}}, {Kind::Answer, ""}, 1},
      {"four rounds of tool calls, then the answer",
       {{200, one_call}, {200, one_call}, {200, one_call}, {200, one_call}, {200, answer_text}},
       {Kind::Answer, "Sunny, 21 degrees."},
       5},
      {"a fifth round of tool calls", {{200, one_call}}, {Kind::Error, "Quick Ask: tool_calls loop did not resolve"}, 5},
      {"an empty list of calls",
       {{200, R"({"type":"tool_calls","tool_calls":[]})"}},
       {Kind::Error, "Quick Ask: tool_calls loop did not resolve"},
       1},
      {"calls that are no list",
       {{200, R"({"type":"tool_calls","tool_calls":{"id":"x"}})"}},
       {Kind::Error, "Quick Ask: tool_calls loop did not resolve"},
       1},
      {"no type", {{200, R"({"answer":"hi","n":1})"}}, {Kind::Error, R"(Unexpected proxy response type: {"answer":"hi","n":1})"}, 1},
      {"another type", {{200, R"({"type":"refusal"})"}}, {Kind::Error, R"(Unexpected proxy response type: {"type":"refusal"})"}, 1},
      {"a 502 with a body", {{502, "upstream down"}}, {Kind::Error, "Quick Ask proxy error (502): upstream down"}, 1},
  };
  for (const auto& c : cases) {
    answer(c.replies);
    const auto before = server.request_count();
    EXPECT_EQ(run_cloud_assistant_turn(*app, "weather?"), c.outcome) << c.name;
    EXPECT_EQ(server.request_count() - before, c.requests) << c.name;
  }
}

TEST_F(CloudAssistantTurn, InvalidJsonAndSignedOutAreErrors) {
  answer({{200, "{not json"}});
  auto outcome = run_cloud_assistant_turn(*app, "q");
  EXPECT_EQ(outcome.kind, Kind::Error);
  EXPECT_TRUE(outcome.text.starts_with("Failed to parse proxy response: ")) << outcome.text;
  // The parser's own message follows the prefix. Its wording is left open, but it must not be
  // empty.
  EXPECT_GT(outcome.text.size(), std::string("Failed to parse proxy response: ").size());
  EXPECT_TRUE(log.contains("Failed to parse proxy response: "));

  // Removing the session makes the turn fail before it sends anything, which the unchanged request
  // count confirms.
  auth.sessions().set(std::nullopt);
  const auto before = server.request_count();
  outcome = run_cloud_assistant_turn(*app, "q");
  EXPECT_EQ(outcome, (CloudTurnOutcome{Kind::Error, "Quick Ask proxy request failed: " +
                                                         cloud_auth::CloudError::signed_out().text()}));
  EXPECT_EQ(server.request_count(), before) << "nothing is sent while signed out";
}

TEST_F(CloudAssistantTurn, TheBodyHoldsTheConversationThenTheQuestionThenTheTools) {
  // Two earlier messages plus the new question make three, so the assistant's tool calls are
  // expected at index 3 of the second request and the two results at 4 and 5.
  conversation->value = {{"user", "what's on today"}, {"assistant", "Two meetings."}};
  answer({{200, tool_calls({{"c1", "get_weather"}, {"c2", "search"}})}, {200, R"({"type":"answer","answer":"ok"})"}});
  ASSERT_EQ(run_cloud_assistant_turn(*app, "and tomorrow?").kind, Kind::Answer);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/");
  EXPECT_EQ(requests[0].header("X-Orvalo-Device-ID"), "dev-1");
  EXPECT_TRUE(requests[0].header("Authorization").starts_with("Bearer "));
  // Checked on the raw text, because a parsed json object sorts its keys and would hide the order
  // in which they were sent: messages before tools, and role before content.
  EXPECT_TRUE(requests[0].body.starts_with(R"({"messages":[{"role":"user","content":"what's on today"},)"))
      << requests[0].body;

  const auto first = json::parse(requests[0].body);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first["messages"], json::parse(R"([{"role":"user","content":"what's on today"},
      {"role":"assistant","content":"Two meetings."},{"role":"user","content":"and tomorrow?"}])"));
  ASSERT_EQ(first["tools"].size(), 7u) << "no MCP manager: the built-in tools only";
  EXPECT_EQ(first["tools"][0]["function"]["name"], "get_weather");
  EXPECT_EQ(first["tools"][6]["function"]["name"], "open_app");

  const auto second = json::parse(requests[1].body);
  const auto& messages = second["messages"];
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[3]["role"], "assistant");
  EXPECT_EQ(messages[3]["tool_calls"], json::parse(tool_calls({{"c1", "get_weather"}, {"c2", "search"}}))["tool_calls"])
      << "the model's calls go back unchanged";
  EXPECT_EQ(messages[4], (json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "result of get_weather"}}));
  EXPECT_EQ(messages[5], (json{{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "result of search"}}));
  for (const auto& m : messages) EXPECT_NE(m["role"], "system");
  EXPECT_EQ(conversation->value.size(), 2u) << "the exchanges are not kept in the conversation";
}

TEST_F(CloudAssistantTurn, ToolMessagesKeepCallOrderWhenTheSecondFinishesFirst) {
  std::mutex order_mutex;
  std::condition_variable cv;
  bool second_done = false;
  bool ran_together = false;
  std::vector<std::string> finished;
  // Assigned straight to the active seams, over the lambda from SetUp. It captures locals by
  // reference, which is sound because the turn has its results, and so has finished the calls,
  // before the test returns.
  cloud_turn_seams().run_tool = [&](shell::App&, const json& call, const AdvertisedTools&) {
    const std::string id = call["id"];
    std::unique_lock lock(order_mutex);
    if (id == "first") {
      // The first call waits for the second, and waiting releases the mutex so that the second can
      // enter. If the calls ran one after the other, the wait would end after ten seconds with
      // false instead of hanging the test.
      ran_together = cv.wait_for(lock, 10s, [&] { return second_done; });
    } else {
      second_done = true;
      cv.notify_all();
    }
    finished.push_back(id);
    return ToolCallResult{id, "done " + id};
  };
  answer({{200, tool_calls({{"first", "search"}, {"second", "get_news"}})}, {200, R"({"type":"answer","answer":"ok"})"}});
  ASSERT_EQ(run_cloud_assistant_turn(*app, "q").kind, Kind::Answer);
  EXPECT_TRUE(ran_together) << "the calls of one reply run at the same time";
  EXPECT_EQ(finished, (std::vector<std::string>{"second", "first"}));
  // A copy, since the vector returned by bodies() is gone after this line. at(1) is the second
  // request: the question is at index 0, the assistant's calls at 1 and the results from 2 on.
  const auto messages = bodies().at(1)["messages"];
  EXPECT_EQ(messages[2]["tool_call_id"], "first");
  EXPECT_EQ(messages[3]["tool_call_id"], "second");
}

TEST_F(CloudAssistantTurn, AStopBeforeTheSecondRequestEndsWithoutAnswerOrError) {
  cloud_turn_seams().run_tool = [this](shell::App&, const json& call, const AdvertisedTools&) {
    // Sets the flag between the two requests. The tool still returns its result, but the turn ends
    // as Stopped and the "late" reply is never fetched.
    stop->value = true;  // the user stopped while the tool ran
    return ToolCallResult{call.value("id", ""), "x"};
  };
  answer({{200, tool_calls({{"c1", "search"}})}, {200, R"({"type":"answer","answer":"late"})"}});
  EXPECT_EQ(run_cloud_assistant_turn(*app, "q"), (CloudTurnOutcome{Kind::Stopped, ""}));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(log.contains("Quick Ask proxy"));
}

TEST_F(CloudAssistantTurn, TheRealToolCallAnswersAMalformedNameWithText) {
  cloud_turn_seams().run_tool = nullptr;  // run_quick_ask_tool_call itself
  answer({{200, tool_calls({{"c1", "nonsense"}})}, {200, R"({"type":"answer","answer":"sorry"})"}});
  EXPECT_EQ(run_cloud_assistant_turn(*app, "q"), (CloudTurnOutcome{Kind::Answer, "sorry"}));
  const auto messages = bodies().at(1)["messages"];
  // An unusable tool name does not end the turn: the complaint goes back as that call's result,
  // and the model's next reply becomes the answer.
  EXPECT_EQ(messages.back(), (json{{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "Unknown tool format: nonsense"}}));
}

}  // namespace
}  // namespace orvalo::quick_ask
