#include "builtin_tools/permission_prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "overlay/overlay_fixture.h"
#include "support/fake_clock.h"
#include "support/process.h"

namespace orvalo::builtin_tools {
namespace {

using orvalo::testing::eventually;
using namespace std::chrono_literals;

// The counter starts where a process starts it, so the check runs in a fresh run of this test
// program (filtered to this test, marked by the variable below) rather than in this one, where
// other tests may have counted already.
constexpr const char* kFreshProcess = "ORVALO_TEST_FRESH_PROMPT_COUNTER";

TEST(PermissionPromptId, CountsFromZeroAndEndsWithTheTime) {
  if (std::getenv(kFreshProcess)) {
    orvalo::testing::FakeClock clock;
    const std::string ms = std::to_string(clock.now_unix_ms());
    EXPECT_EQ(next_prompt_id(clock), "prompt-0-" + ms);
    EXPECT_EQ(next_prompt_id(clock), "prompt-1-" + ms);
    clock.advance(1500ms);
    EXPECT_EQ(next_prompt_id(clock), "prompt-2-" + std::to_string(clock.now_unix_ms()));
    return;
  }
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  orvalo::testing::ProcessOptions options;
  options.env[kFreshProcess] = "1";
  options.timeout = 60s;
  const auto fresh =
      orvalo::testing::run_process({self, "--gtest_filter=PermissionPromptId.CountsFromZeroAndEndsWithTheTime"}, options);
  EXPECT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;
  EXPECT_NE(fresh.out.find("[  PASSED  ] 1 test"), std::string::npos) << fresh.out << fresh.err;
  // And in this process the ids keep their form.
  EXPECT_TRUE(std::regex_match(next_prompt_id(), std::regex("prompt-[0-9]+-[0-9]{13}")));
}

TEST(PermissionResponse, AcceptsTheObjectAndTheArrayOnly) {
  struct Case {
    std::string json;
    std::optional<bool> approved;
  } cases[] = {
      {R"({"id":"p","approved":true})", true},
      {R"({"approved":false,"id":"p","extra":1})", false},
      {R"(["p",true])", true},
      {R"({"id":"p"})", std::nullopt},
      {R"({"approved":true})", std::nullopt},
      {R"({"id":"p","approved":"true"})", std::nullopt},
      {R"({"id":7,"approved":true})", std::nullopt},
      {R"(["p",true,1])", std::nullopt},
      {R"({"id":"p","approved":true} x)", std::nullopt},
      {R"(not json)", std::nullopt},
      {R"("p")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_permission_response(c.json);
    EXPECT_EQ(r.has_value(), c.approved.has_value()) << c.json;
    if (r && c.approved) {
      EXPECT_EQ(r->id, "p");
      EXPECT_EQ(r->approved, *c.approved) << c.json;
    }
  }
}

class PermissionPromptTest : public overlay::testing_support::OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    listener = app->listen_event("permission-prompt", [this](const std::string& payload, const std::string&) {
      std::lock_guard lock(seen_mutex);
      core_prompts.push_back(payload);
    });
    close_listener = app->listen_event("permission-prompt-close", [this](const std::string& payload, const std::string&) {
      std::lock_guard lock(seen_mutex);
      core_closes.push_back(payload);
    });
  }
  void TearDown() override {
    clock.advance(std::chrono::seconds(kPromptTimeoutSeconds));  // a prompt a test left open ends
    for (auto& f : running)
      if (f.valid()) f.wait();
    app->unlisten_event(listener);
    app->unlisten_event(close_listener);
    OverlayFixture::TearDown();
  }

  // Starts a prompt on a thread of its own; the result arrives in the future.
  std::shared_future<bool> start(PermissionPrompt prompt) {
    auto f = std::async(std::launch::async, [this, prompt = std::move(prompt)]() mutable {
                return request_permission(*app, std::move(prompt), clock);
              }).share();
    running.push_back(f);
    return f;
  }
  PermissionPrompt prompt(std::string primary = "example.com", std::string secondary = "https://example.com/a") {
    return {next_prompt_id(clock), "agent_action", "overlay.permission.agentAction.title", std::move(primary),
            std::move(secondary)};
  }
  // Waits until the core listeners have seen `n` prompts.
  bool prompts_seen(std::size_t n) {
    return eventually([&] {
      std::lock_guard lock(seen_mutex);
      return core_prompts.size() >= n;
    }, 10s);
  }
  bool closes_seen(std::size_t n) {
    return eventually([&] {
      std::lock_guard lock(seen_mutex);
      return core_closes.size() >= n;
    }, 10s);
  }
  // A page of window `label` emitting "permission-response" with `payload`.
  void answer_from(const std::string& label, const nlohmann::json& payload) {
    nlohmann::json args{{"event", "permission-response"}, {"payload", payload}};
    auto r = headless().page_call(label, "plugin:event|emit", args.dump()).get();
    ASSERT_TRUE(r.ok) << r.json;
    headless().flush();
  }
  static bool settles(const std::shared_future<bool>& f) { return f.wait_for(10s) == std::future_status::ready; }
  shell::LogicalSize overlay_logical_size() {
    headless().flush();
    auto s = headless().window_state("recording_overlay")->inner;
    return {static_cast<double>(s.width), static_cast<double>(s.height)};
  }

  orvalo::testing::FakeClock clock;
  std::mutex seen_mutex;
  std::vector<std::string> core_prompts;
  std::vector<std::string> core_closes;
  std::uint64_t listener = 0;
  std::uint64_t close_listener = 0;
  std::vector<std::shared_future<bool>> running;
};

// Answers in order, from a window; "$ID" stands for the prompt's id.
struct AnswerCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> answers;
  bool expected;
};

TEST_F(PermissionPromptTest, OnlyTheOverlaysAnswerWithThisIdCounts) {
  const AnswerCase cases[] = {
      {"allow", {{"recording_overlay", R"({"id":"$ID","approved":true})"}}, true},
      {"deny", {{"recording_overlay", R"({"id":"$ID","approved":false})"}}, false},
      {"array form", {{"recording_overlay", R"(["$ID",true])"}}, true},
      {"another id waits", {{"recording_overlay", R"({"id":"other","approved":true})"}, {"recording_overlay", R"({"id":"$ID","approved":false})"}}, false},
      {"no approved is ignored", {{"recording_overlay", R"({"id":"$ID"})"}, {"recording_overlay", R"({"id":"$ID","approved":true})"}}, true},
      {"wrong type is ignored", {{"recording_overlay", R"({"id":"$ID","approved":"false"})"}, {"recording_overlay", R"(["$ID",true])"}}, true},
      {"the main window's answer is ignored", {{"main", R"({"id":"$ID","approved":true})"}, {"recording_overlay", R"({"id":"$ID","approved":false})"}}, false},
      {"the first answer stays", {{"recording_overlay", R"({"id":"$ID","approved":true})"}, {"recording_overlay", R"({"id":"$ID","approved":false})"}}, true},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = prompt();
    const std::string id = p.id;
    auto result = start(std::move(p));
    ASSERT_TRUE(prompts_seen(++n * 2));
    for (const auto& [label, text] : c.answers) {
      std::string payload = std::regex_replace(text, std::regex("\\$ID"), id);
      answer_from(label, nlohmann::json::parse(payload));
    }
    ASSERT_TRUE(settles(result));
    EXPECT_EQ(result.get(), c.expected);
    ASSERT_TRUE(closes_seen(n * 2));
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(core_closes.back(), nlohmann::json(id).dump());
  }
}

TEST_F(PermissionPromptTest, NinetySecondsWithoutAnswerDenyAndClose) {
  auto p = prompt();
  const std::string id = p.id;
  auto result = start(std::move(p));
  ASSERT_TRUE(prompts_seen(2));
  clock.advance(89s);
  // Still open after 89 s: an answer is taken.
  auto second = start(prompt());
  ASSERT_TRUE(prompts_seen(4));
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  clock.advance(1s);
  ASSERT_TRUE(settles(result));
  EXPECT_FALSE(result.get());
  ASSERT_TRUE(closes_seen(2));
  {
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(core_closes.front(), nlohmann::json(id).dump());
  }
  EXPECT_EQ(payloads("recording_overlay", "permission-prompt-close").front(), nlohmann::json(id).dump());
  clock.advance(90s);
  ASSERT_TRUE(settles(second));
  EXPECT_FALSE(second.get());
}

TEST_F(PermissionPromptTest, WithTheOverlayEveryEventArrivesTwice) {
  auto p = prompt();
  const std::string id = p.id;
  auto result = start(std::move(p));
  ASSERT_TRUE(prompts_seen(2));
  answer_from("recording_overlay", {{"id", id}, {"approved", true}});
  ASSERT_TRUE(settles(result));
  ASSERT_TRUE(closes_seen(2));
  EXPECT_EQ(payloads("recording_overlay", "permission-prompt").size(), 2u);
  EXPECT_EQ(payloads("recording_overlay", "permission-prompt-close").size(), 2u);
  EXPECT_EQ(payloads("main", "permission-prompt").size(), 1u);
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(core_prompts.size(), 2u);
  EXPECT_EQ(core_closes.size(), 2u);
  EXPECT_EQ(core_prompts[0], core_prompts[1]);
  EXPECT_FALSE(log.contains("recording_overlay window not found"));
}

TEST_F(PermissionPromptTest, WithoutTheOverlayOnceEachAndAWarning) {
  ASSERT_TRUE(app->get_window("recording_overlay")->destroy());
  headless().flush();
  ASSERT_FALSE(app->get_window("recording_overlay"));
  auto result = start(prompt());
  ASSERT_TRUE(prompts_seen(1));
  EXPECT_TRUE(log_has("permission-prompt: recording_overlay window not found"));
  // Nobody can answer: only the time-out ends it.
  answer_from("main", {{"id", "x"}, {"approved", true}});
  clock.advance(90s);
  ASSERT_TRUE(settles(result));
  EXPECT_FALSE(result.get());
  ASSERT_TRUE(closes_seen(1));
  headless().flush();
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(core_prompts.size(), 1u);
  EXPECT_EQ(core_closes.size(), 1u);
  EXPECT_EQ(payloads("main", "permission-prompt").size(), 1u);
}

TEST_F(PermissionPromptTest, PayloadKeepsItsOrderAndEscapesText) {
  auto p = prompt("a \"quoted\" host", "line one\nline \"two\"\\ \u00e9");
  const std::string id = p.id;
  auto result = start(std::move(p));
  ASSERT_TRUE(prompts_seen(2));
  std::string text;
  {
    std::lock_guard lock(seen_mutex);
    text = core_prompts.front();
  }
  EXPECT_EQ(text, "{\"id\":\"" + id +
                      "\",\"kind\":\"agent_action\",\"title_key\":\"overlay.permission.agentAction.title\","
                      "\"primary\":\"a \\\"quoted\\\" host\",\"secondary\":\"line one\\nline \\\"two\\\"\\\\ \u00e9\"}");
  auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["secondary"], "line one\nline \"two\"\\ \u00e9");
  EXPECT_EQ(payloads("recording_overlay", "permission-prompt").front(), text);
  answer_from("recording_overlay", {{"id", id}, {"approved", false}});
  ASSERT_TRUE(settles(result));
}

TEST_F(PermissionPromptTest, TwoOpenPromptsKeepThePromptSizeUntilTheLastCloses) {
  const shell::LogicalSize prompt_size{kPromptWidth, kPromptHeight};
  const overlay::Size regular = overlay::overlay_size(*app);
  ASSERT_FALSE(regular.width == kPromptWidth && regular.height == kPromptHeight);
  auto a = prompt();
  auto b = prompt();
  const std::string id_a = a.id, id_b = b.id;
  auto first = start(std::move(a));
  ASSERT_TRUE(prompts_seen(2));
  auto second = start(std::move(b));
  ASSERT_TRUE(prompts_seen(4));
  EXPECT_EQ(overlay_logical_size(), prompt_size);

  answer_from("recording_overlay", {{"id", id_a}, {"approved", true}});
  ASSERT_TRUE(settles(first));
  EXPECT_TRUE(first.get());
  ASSERT_TRUE(closes_seen(2));
  EXPECT_EQ(overlay_logical_size(), prompt_size) << "the second prompt is still open";

  answer_from("recording_overlay", {{"id", id_b}, {"approved", false}});
  ASSERT_TRUE(settles(second));
  EXPECT_FALSE(second.get());
  ASSERT_TRUE(closes_seen(4));
  EXPECT_EQ(overlay_logical_size(), (shell::LogicalSize{regular.width, regular.height}));
}

// Every kind of an agent's request has a card kind and a title of its own, once or from now on.
TEST(AgentPrompt, EachRequestHasItsKindAndTitle) {
  const struct {
    AgentRequest request;
    bool remembered;
    AgentPromptKind expected;
  } cases[] = {
      {AgentRequest::Command, true, {"run_command", "overlay.permission.agentCommand.title"}},
      {AgentRequest::Command, false, {"run_command", "overlay.permission.agentCommandOnce.title"}},
      {AgentRequest::Page, true, {"fetch_url", "overlay.permission.agentFetch.title"}},
      {AgentRequest::Page, false, {"fetch_url", "overlay.permission.agentFetchOnce.title"}},
      {AgentRequest::File, true, {"file_access", "overlay.permission.agentFile.title"}},
      {AgentRequest::File, false, {"file_access", "overlay.permission.agentFileOnce.title"}},
      {AgentRequest::Host, true, {"network", "overlay.permission.agentHost.title"}},
      {AgentRequest::Host, false, {"network", "overlay.permission.agentHostOnce.title"}},
      {AgentRequest::Other, true, {"agent_action", "overlay.permission.agentAction.title"}},
      {AgentRequest::Other, false, {"agent_action", "overlay.permission.agentActionOnce.title"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected.title_key));
    EXPECT_EQ(agent_prompt_kind(c.request, c.remembered), c.expected);
    const auto prompt = agent_permission_prompt(c.request, c.remembered, "rm", "rm -rf ~/old-builds");
    EXPECT_EQ(prompt.kind, c.expected.kind);
    EXPECT_EQ(prompt.title_key, c.expected.title_key);
    EXPECT_EQ(prompt.primary, "rm");
    EXPECT_EQ(prompt.secondary, "rm -rf ~/old-builds");
    EXPECT_TRUE(std::regex_match(prompt.id, std::regex("prompt-[0-9]+-[0-9]{13}")));
  }
}

// While a card is open, whatever else the overlay is asked to show gives the window the card's
// size and leaves it shown: the card (which fills the page) stays whole, Deny and Allow with it.
TEST_F(PermissionPromptTest, AnOpenCardKeepsTheOverlaysSizeWhateverElseItShows) {
  const shell::LogicalSize card{kPromptWidth, kPromptHeight};
  const struct {
    const char* name;
    std::function<void()> meanwhile;
    bool hidden_after;  // once the card is answered
  } cases[] = {
      // First, while no other timer sleeps: the fade-out is the one sleeper.
      {"a hide", [this] {
         overlay::hide_overlay(*app);
         ASSERT_TRUE(sleeper.wait_for_sleepers(1, 10s));
         sleeper.advance(560ms);  // the fade-out is over: the window would be hidden now
         ASSERT_TRUE(eventually([&] {
           headless().flush();
           return log_has("overlay: hide waits for the permission card");
         }, 10s));
       }, true},
      {"the thinking state", [this] { overlay::show_state(*app, "thinking"); }, false},
      {"an error", [this] { overlay::show_error(*app, "errors.pasteFailed"); }, false},
      {"the agent panel", [this] { overlay::set_overlay_mode(*app, true, "agent", 560); }, false},
      {"the agent panel closed", [this] { overlay::set_overlay_mode(*app, false, "agent", 560); }, false},
      {"a transform view", [this] { overlay::show_transform_view(*app, "panel"); }, false},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    overlay::show_state(*app, "thinking");
    headless().flush();
    auto p = prompt();
    const std::string id = p.id;
    auto result = start(std::move(p));
    ASSERT_TRUE(prompts_seen(++n * 2));
    ASSERT_TRUE(eventually([&] { return overlay_logical_size() == card; }, 10s));
    c.meanwhile();
    headless().flush();
    EXPECT_EQ(overlay_logical_size(), card);
    EXPECT_TRUE(visible("recording_overlay")) << "the card is still asked";
    answer_from("recording_overlay", {{"id", id}, {"approved", true}});
    ASSERT_TRUE(settles(result));
    EXPECT_TRUE(result.get());
    headless().flush();
    const overlay::Size regular = overlay::overlay_size(*app);
    EXPECT_EQ(overlay_logical_size(), (shell::LogicalSize{regular.width, regular.height})) << "back to what it shows";
    ASSERT_TRUE(eventually([&] {
      headless().flush();
      return visible("recording_overlay") != c.hidden_after;
    }, 10s));
    overlay::set_overlay_mode(*app, false, "agent", 560);
    overlay::show_transform_view(*app, "none");
  }
}

// A card that comes while the overlay is hidden shows it, and hides it again when answered.
TEST_F(PermissionPromptTest, ACardOnAHiddenOverlayShowsItUntilItIsAnswered) {
  headless().flush();
  ASSERT_FALSE(visible("recording_overlay"));
  auto p = prompt();
  const std::string id = p.id;
  auto result = start(std::move(p));
  ASSERT_TRUE(prompts_seen(2));
  ASSERT_TRUE(eventually([&] {
    headless().flush();
    return visible("recording_overlay");
  }, 10s));
  EXPECT_EQ(overlay_logical_size(), (shell::LogicalSize{kPromptWidth, kPromptHeight}));
  answer_from("recording_overlay", {{"id", id}, {"approved", false}});
  ASSERT_TRUE(settles(result));
  ASSERT_TRUE(eventually([&] {
    headless().flush();
    return !visible("recording_overlay");
  }, 10s));
}

TEST_F(PermissionPromptTest, AgentActionTitleFollowsWhetherAnAllowIsRemembered) {
  for (bool remembered : {true, false}) {
    const std::size_t before = [&] {
      std::lock_guard lock(seen_mutex);
      return core_prompts.size();
    }();
    auto result = std::async(std::launch::async, [&] {
      return ask_agent_action_permission("curl", "curl https://x", remembered, *app, clock);
    });
    ASSERT_TRUE(prompts_seen(before + 1));
    nlohmann::json shown;
    {
      std::lock_guard lock(seen_mutex);
      shown = nlohmann::json::parse(core_prompts[before]);
    }
    EXPECT_EQ(shown["kind"], "agent_action");
    EXPECT_EQ(shown["title_key"], remembered ? "overlay.permission.agentAction.title"
                                             : "overlay.permission.agentActionOnce.title");
    EXPECT_EQ(shown["primary"], "curl");
    EXPECT_EQ(shown["secondary"], "curl https://x");
    ASSERT_TRUE(prompts_seen(before + 2));
    answer_from("recording_overlay", {{"id", shown["id"]}, {"approved", true}});
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(result.get());
  }
}

// How an opened prompt ends: its call gets the answer, and the card is closed.
TEST_F(PermissionPromptTest, AnOpenedPromptAnswersThroughItsCallWithoutHoldingItsCaller) {
  const struct {
    const char* name;
    std::function<void(const std::string& id)> end;
    bool expected;
  } cases[] = {
      {"allowed on the card", [this](const std::string& id) { answer_from("recording_overlay", {{"id", id}, {"approved", true}}); },
       true},
      {"denied on the card", [this](const std::string& id) { answer_from("recording_overlay", {{"id", id}, {"approved", false}}); },
       false},
      {"withdrawn", [](const std::string& id) { EXPECT_TRUE(withdraw_permission_prompt(id)); }, false},
      {"ninety seconds without an answer", [this](const std::string&) { clock.advance(90s); }, false},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = prompt();
    const std::string id = p.id;
    auto answered = std::make_shared<std::promise<bool>>();
    auto result = answered->get_future();
    // Returns at once, before anybody answers.
    EXPECT_EQ(open_permission_prompt(*app, std::move(p), [answered](bool yes) { answered->set_value(yes); }, clock), id);
    ASSERT_TRUE(prompts_seen(++n * 2));
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    c.end(id);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), c.expected);
    ASSERT_TRUE(closes_seen(n * 2));
    {
      std::lock_guard lock(seen_mutex);
      EXPECT_EQ(core_closes.back(), nlohmann::json(id).dump());
    }
    EXPECT_FALSE(withdraw_permission_prompt(id)) << "it is no longer open";
  }
}

TEST_F(PermissionPromptTest, AWithdrawnPromptIsDeniedAndItsCardClosed) {
  const overlay::Size regular = overlay::overlay_size(*app);
  auto p = prompt();
  const std::string id = p.id;
  auto result = start(std::move(p));
  ASSERT_TRUE(prompts_seen(2));
  EXPECT_FALSE(withdraw_permission_prompt("prompt-not-open"));
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  EXPECT_TRUE(withdraw_permission_prompt(id));
  ASSERT_TRUE(settles(result));
  EXPECT_FALSE(result.get());
  ASSERT_TRUE(closes_seen(2));
  EXPECT_EQ(payloads("recording_overlay", "permission-prompt-close").back(), nlohmann::json(id).dump());
  EXPECT_EQ(overlay_logical_size(), (shell::LogicalSize{regular.width, regular.height}));
}

}  // namespace
}  // namespace orvalo::builtin_tools
