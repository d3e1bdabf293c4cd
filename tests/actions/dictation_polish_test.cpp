// The polish decision, the request limits, on-device polish against a fake OpenAI-compatible model
// app on 127.0.0.1 (through the real local-server client) or a fake on-device pack, and the
// clean-up decision that follows.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/dictation_polish.h"
#include "audio_toolkit/post_process/post_process.h"
#include "logging/log.h"
#include "support/fake_http_server.h"

namespace orvalo::actions {
namespace {

using testing::FakeHttpServer;

// ---------------------------------------------------------------------------------------------
// Polish decision

struct DecisionCase {
  const char* name;
  bool switch_on;
  std::vector<settings::AppStyleMapping> mappings;
  std::optional<std::string> app;  // none: no application captured
  bool expected;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class PolishDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(PolishDecision, FollowsTheSwitchAndPerApplicationSkips) {
  const DecisionCase& c = GetParam();
  settings::AppSettings s;
  s.ai_polish_enabled = c.switch_on;
  s.app_style_mappings = c.mappings;
  std::optional<frontmost_app::FrontmostApp> app;
  if (c.app) app = frontmost_app::FrontmostApp{.name = *c.app};
  EXPECT_EQ(polish_on_for_dictation(s, app), c.expected);
}

const settings::AppStyleMapping kSlackSkip{"slack", settings::TextStyle::Formal, true};
const settings::AppStyleMapping kSlackStyleOnly{"slack", settings::TextStyle::Casual, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, PolishDecision,
    ::testing::Values(DecisionCase{"SlackMappingWithSkipPolish", true, {kSlackSkip}, "Slack", false},
                      DecisionCase{"MappingWithoutSkipKeepsPolish", true, {kSlackStyleOnly}, "Slack", true},
                      DecisionCase{"OtherApplicationKeepsPolish", true, {kSlackSkip}, "Slacker", true},
                      DecisionCase{"NoApplicationFollowsTheSwitchOn", true, {kSlackSkip}, std::nullopt, true},
                      DecisionCase{"NoApplicationFollowsTheSwitchOff", false, {}, std::nullopt, false},
                      DecisionCase{"SwitchOffWinsOverEverything", false, {kSlackStyleOnly}, "Slack", false}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

TEST(PolishDecisionLog, OffIsLoggedAtDebugLevel) {
  logging::LogCapture log;
  settings::AppSettings s;
  s.app_style_mappings = {kSlackSkip};
  polish_on_for_dictation(s, frontmost_app::FrontmostApp{.name = "SLACK"});
  EXPECT_EQ(log.messages(logging::Level::Debug),
            std::vector<std::string>{"AI Polish is off for this dictation (switch or per-app exception)"});
}

// ---------------------------------------------------------------------------------------------
// Brief dictations and request limits

TEST(BriefDictation, ShortAndQuickDictationsAreBrief) {
  const std::string forty(40, 'a'), forty_one(41, 'a');
  struct Row {
    float secs;
    std::string text;
    bool brief;
  } rows[] = {
      {2.5f, forty, true},
      {2.5f, forty_one, false},
      {3.5f, std::string(10, 'a'), false},
      {3.0f, "  " + forty + "  ", true},  // trimmed before counting; 3.0 s is still brief
      {2.5f, std::string(20, 'a') + std::string("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), true},  // 40 characters, 60 bytes
      {0.0f, "hi", false},
      {std::numeric_limits<float>::quiet_NaN(), "hi", false},
      {std::numeric_limits<float>::infinity(), "hi", false},
      {-1.0f, "hi", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.secs) + " s, " + std::to_string(r.text.size()) + " bytes");
    EXPECT_EQ(is_brief_dictation(r.secs, r.text), r.brief);
  }
}

TEST(PolishSizing, GrowsWithTheWordsWithinBounds) {
  struct Row {
    std::size_t words;
    std::int64_t ms;
    std::uint32_t tokens;
  } rows[] = {{10, 6333, 64}, {700, 30000, 2048}, {0, 4000, 64}, {22, 9133, 66}, {100, 27333, 300}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.words);
    const PolishSizing s = polish_sizing(r.words);
    EXPECT_NEAR(static_cast<double>(s.timeout.count()), static_cast<double>(r.ms), 1.0);
    EXPECT_EQ(s.max_tokens, r.tokens);
  }
}

TEST(PolishRequest, SystemPromptThenTextWithTheLimitsOfItsWords) {
  const auto params = polish_request("PROMPT", "one two  three\tfour\nfive six seven eight nine ten");
  ASSERT_EQ(params.messages.size(), 2u);
  EXPECT_EQ(params.messages[0].role, "system");
  EXPECT_EQ(params.messages[0].content, "PROMPT");
  EXPECT_EQ(params.messages[1].role, "user");
  EXPECT_EQ(params.messages[1].content, "one two  three\tfour\nfive six seven eight nine ten");
  EXPECT_NEAR(static_cast<double>(params.timeout.count()), 6333.0, 1.0);
  EXPECT_EQ(params.max_tokens, 64u);
  EXPECT_FLOAT_EQ(params.temperature, 0.2f);
}

// ---------------------------------------------------------------------------------------------
// On-device polish and clean-up against a fake model app

// A spoken text that the rule-based clean-up visibly changes, long enough not to be brief.
constexpr const char* kSpoken = "we meet on the twenty-first of may to review the plan in detail";

class ModelApp {
 public:
  // What the fake answers for a request: the content of the first choice.
  std::function<std::string(const nlohmann::json& request)> answer = [](const nlohmann::json& request) {
    return request["messages"][1]["content"].get<std::string>();
  };
  std::atomic<int> status = 200;
  std::string error_body;
  std::atomic<bool> hold = false;  // keep every request waiting until release()

  ModelApp() {
    server_.route("POST", "/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      if (hold) {
        std::unique_lock lock(mutex_);
        released_cv_.wait(lock, [this] { return released_; });
      }
      if (status != 200) {
        res.status = status;
        res.set_content(error_body, "application/json");
        return;
      }
      const auto request = nlohmann::json::parse(req.body);
      nlohmann::json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", answer(request)}}}}}}};
      res.set_content(reply.dump(), "application/json");
    });
    server_.start();
  }
  ~ModelApp() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  std::string url() const { return server_.url(); }
  std::vector<testing::RecordedRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  FakeHttpServer server_;
};

// A fake model app, the settings that point at it, a fake on-device pack and the events sent.
struct PolishRig {
  PolishRig() {
    settings_.local_model_server_enabled = true;
    settings_.local_model_server_url = app_.url();
    settings_.local_model_server_model = "llama3.2:3b";
    models_.settings = [this] { return settings_; };
    models_.pack_installed = [this] { return pack_installed_; };
    models_.generate = [this](const local_llm::ChatParams& params) -> std::expected<std::string, local_llm::Error> {
      ++generations_;
      if (generate_error_) return std::unexpected(*generate_error_);
      return params.messages.at(1).content;
    };
    models_.local_chat = [this](std::string_view base, std::string_view model, const local_llm::ChatParams& params) {
      local_llm::ChatParams sent = params;
      if (request_timeout_) sent.timeout = *request_timeout_;
      return local_server::chat(base, model, sent);
    };
    models_.emit_to_main = [this](std::string_view event, const nlohmann::json& payload) {
      events_.push_back({std::string(event), payload});
    };
  }

  FinishedText run(std::string text, std::optional<std::string> surface = std::nullopt, bool cloud_used = false,
                   bool polish_on = true, float secs = 5.0f) {
    return finish_text({.text = std::move(text),
                        .field = std::nullopt,
                        .surface = std::move(surface),
                        .recording_secs = secs,
                        .polish_on = polish_on,
                        .cloud_result_used = cloud_used},
                       models_);
  }
  std::vector<std::string> problems() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : events_) {
      EXPECT_EQ(event, "orvalo-model-app-problem");
      out.push_back(payload.get<std::string>());
    }
    return out;
  }
  static std::string cleaned(std::string_view text) { return audio_toolkit::post_process::post_process_text(text); }

  ModelApp app_;
  settings::AppSettings settings_;
  PolishModels models_;
  bool pack_installed_ = false;
  int generations_ = 0;
  std::optional<local_llm::Error> generate_error_;
  std::optional<std::chrono::milliseconds> request_timeout_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

class OnDevicePolish : public ::testing::Test, protected PolishRig {};

TEST_F(OnDevicePolish, AcceptedAnswerReplacesTheTextWithoutCleanUp) {
  app_.answer = [](const nlohmann::json&) { return "We meet on the twenty-first of May to review the plan in detail."; };
  const auto done = run(kSpoken);
  EXPECT_TRUE(done.had_polish);
  EXPECT_EQ(done.text, "We meet on the twenty-first of May to review the plan in detail.");
  ASSERT_EQ(app_.requests().size(), 1u);
  const auto body = nlohmann::json::parse(app_.requests()[0].body);
  EXPECT_EQ(body["model"], "llama3.2:3b");
  EXPECT_EQ(body["max_tokens"], 64);
  EXPECT_NEAR(body["temperature"].get<double>(), 0.2, 1e-6);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], prompts::build_polish_prompt(std::nullopt, {}));
  EXPECT_EQ(body["messages"][1]["content"], kSpoken);
  EXPECT_TRUE(events_.empty());
}

TEST_F(OnDevicePolish, LocalServerFailuresAreReportedOnceAndTheTextIsCleanedUp) {
  struct Row {
    const char* name;
    std::function<void(PolishRig&)> arrange;
    std::vector<std::string> problems;
    const char* failure;  // the start of the warned message
  } rows[] = {
      {"Unreachable",
       [](PolishRig& t) {
         t.settings_.local_model_server_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
       },
       {"unreachable"},
       "on-device polish failed, pasting raw: model app: nothing answered: "},
      {"ModelMissing",
       [](PolishRig& t) {
         t.app_.status = 404;
         t.app_.error_body = R"({"error":{"message":"model 'llama3.2:3b' not found"}})";
       },
       {"model_missing"},
       "on-device polish failed, pasting raw: model app: the server has no model named \"llama3.2:3b\""},
      {"NoModel", [](PolishRig& t) { t.settings_.local_model_server_model = "  "; }, {"no_model"},
       "on-device polish failed, pasting raw: model app: no model chosen"},
      {"Timeout",
       [](PolishRig& t) {
         t.app_.hold = true;
         t.request_timeout_ = std::chrono::milliseconds(300);
       },
       {},
       "on-device polish failed, pasting raw: model app: timed out"},
      {"NotLocal", [](PolishRig& t) { t.settings_.local_model_server_url = "http://192.0.2.1:11434"; }, {},
       "on-device polish failed, pasting raw: model app: address is not on this computer"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    PolishRig t;
    r.arrange(t);
    logging::LogCapture log;
    const auto done = t.run(kSpoken);
    t.app_.release();
    EXPECT_FALSE(done.had_polish);
    EXPECT_EQ(done.text, cleaned(kSpoken));
    EXPECT_NE(done.text, kSpoken);
    EXPECT_EQ(t.problems(), r.problems);
    auto warns = log.messages(logging::Level::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_TRUE(warns[0].starts_with(r.failure)) << warns[0];
  }
}

TEST_F(OnDevicePolish, EmptyAnswerIsWarnedAndTheTextIsCleanedUp) {
  app_.answer = [](const nlohmann::json&) { return "```\n```"; };
  logging::LogCapture log;
  const auto done = run(kSpoken);
  EXPECT_FALSE(done.had_polish);
  EXPECT_EQ(done.text, cleaned(kSpoken));
  EXPECT_EQ(log.messages(logging::Level::Warn),
            std::vector<std::string>{"on-device polish failed, pasting raw: on-device polish returned nothing"});
}

TEST_F(OnDevicePolish, RejectedAnswerIsWarnedWithItsLengths) {
  app_.answer = [](const nlohmann::json&) { return "Sure! I cannot help with that request, sorry."; };
  logging::LogCapture log;
  const auto done = run(kSpoken);
  EXPECT_FALSE(done.had_polish);
  EXPECT_EQ(done.text, cleaned(kSpoken));
  const std::string expected = "on-device polish rejected: output 45 chars from " +
                               std::to_string(std::string_view(kSpoken).size()) + " chars in";
  EXPECT_EQ(log.messages(logging::Level::Warn), std::vector<std::string>{expected});
}

TEST_F(OnDevicePolish, EmailLayoutOnlyForAnEmailDestination) {
  app_.answer = [](const nlohmann::json&) { return "Hey John, thanks for the update. Best, Sarah"; };
  const std::string spoken = "hey john thanks for the update best sarah";
  const auto email = run(spoken, "email");
  EXPECT_TRUE(email.had_polish);
  EXPECT_EQ(email.text, "Hey John,\n\nThanks for the update.\n\nBest,\nSarah");
  const auto chat = run(spoken, "chat");
  EXPECT_TRUE(chat.had_polish);
  EXPECT_EQ(chat.text, "Hey John, thanks for the update. Best, Sarah");
  // The destination shapes the prompt too.
  ASSERT_EQ(app_.requests().size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(app_.requests()[0].body)["messages"][0]["content"],
            prompts::build_polish_prompt("email", {}));
}

TEST_F(OnDevicePolish, CloudResultWithPolishOnGetsNeitherPolishNorCleanUp) {
  const auto done = run(kSpoken, std::nullopt, /*cloud_used=*/true, /*polish_on=*/true);
  EXPECT_FALSE(done.had_polish);
  EXPECT_EQ(done.text, kSpoken);
  EXPECT_TRUE(app_.requests().empty());
}

TEST_F(OnDevicePolish, CloudResultWithPolishOffIsCleanedUpOnly) {
  const auto done = run(kSpoken, std::nullopt, /*cloud_used=*/true, /*polish_on=*/false);
  EXPECT_EQ(done.text, cleaned(kSpoken));
  EXPECT_TRUE(app_.requests().empty());
}

TEST_F(OnDevicePolish, PolishOffOrBriefSendsNothing) {
  EXPECT_EQ(run(kSpoken, std::nullopt, false, /*polish_on=*/false).text, cleaned(kSpoken));
  EXPECT_TRUE(app_.requests().empty());
  // 2.5 s: 40 characters stay unpolished, 41 are sent.
  const std::string forty = "one two three four five six seven eight";
  ASSERT_EQ(forty.size(), 39u);
  EXPECT_FALSE(run(forty + "s", std::nullopt, false, true, 2.5f).had_polish);
  EXPECT_TRUE(app_.requests().empty());
  EXPECT_TRUE(run(forty + "s!", std::nullopt, false, true, 2.5f).had_polish);
  EXPECT_EQ(app_.requests().size(), 1u);
  // 3.5 s with 10 characters is not brief.
  EXPECT_TRUE(run("one two th", std::nullopt, false, true, 3.5f).had_polish);
  EXPECT_EQ(app_.requests().size(), 2u);
  // An empty text is never sent.
  EXPECT_FALSE(run("   ", std::nullopt, false, true, 5.0f).had_polish);
  EXPECT_EQ(app_.requests().size(), 2u);
}

TEST_F(OnDevicePolish, OnDevicePackWhenNoLocalServerIsConfigured) {
  settings_.local_model_server_enabled = false;
  {
    logging::LogCapture log;
    const auto done = run(kSpoken);
    EXPECT_FALSE(done.had_polish);
    EXPECT_EQ(done.text, cleaned(kSpoken));
    EXPECT_TRUE(log.contains("on-device polish skipped: pack not installed"));
    EXPECT_EQ(generations_, 0);
  }
  pack_installed_ = true;
  EXPECT_TRUE(run(kSpoken).had_polish);
  EXPECT_EQ(generations_, 1);
  EXPECT_TRUE(app_.requests().empty());

  // Still loading is only a debug note; other errors are warned with their cause.
  generate_error_ = local_llm::Error{"the on-device model is still loading", ""};
  {
    logging::LogCapture log;
    EXPECT_EQ(run(kSpoken).text, cleaned(kSpoken));
    EXPECT_TRUE(log.messages(logging::Level::Warn).empty());
    EXPECT_TRUE(log.contains("on-device polish skipped: the on-device model is still loading"));
  }
  generate_error_ = local_llm::Error{"local llm request failed", "connection refused"};
  {
    logging::LogCapture log;
    EXPECT_EQ(run(kSpoken).text, cleaned(kSpoken));
    EXPECT_EQ(log.messages(logging::Level::Warn),
              std::vector<std::string>{"on-device polish failed, pasting raw: local llm request failed: connection refused"});
  }
  EXPECT_TRUE(events_.empty());
}

TEST_F(OnDevicePolish, TheFieldAroundTheCaretShapesThePromptAndTheFit) {
  const text_field_context::TextFieldContext field{"Thanks for coming, everyone. We met on Monday,", "and then left", ""};
  app_.answer = [](const nlohmann::json&) { return "Then we talked about the plan for the launch."; };
  const auto done = finish_text({.text = "then we talked about the plan for the launch",
                                 .field = field,
                                 .surface = std::nullopt,
                                 .recording_secs = 5.0f,
                                 .polish_on = true,
                                 .cloud_result_used = false},
                                models_);
  EXPECT_TRUE(done.had_polish);
  EXPECT_EQ(done.text, " then we talked about the plan for the launch ");
  ASSERT_EQ(app_.requests().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(app_.requests()[0].body)["messages"][0]["content"],
            prompts::build_polish_prompt(std::nullopt, prompts::polish_context_from_field(field)));
}

}  // namespace
}  // namespace orvalo::actions
