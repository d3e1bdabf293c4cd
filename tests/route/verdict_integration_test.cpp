// The on-device verdict through the real model slot: the fake llama-server on 127.0.0.1 answers
// scripted replies and records what it was sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "route/route.h"
#include "support/fake_llama.h"
#include "support/temp_env.h"

namespace orvalo::route {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class OnDeviceVerdict : public ::testing::Test {
 protected:
  testing::TempEnv env;
  testing::FakeLlamaRuntime fake{env.root() / "app"};

  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
    gemma::RuntimeHooks hooks;
    hooks.memory_check = [] { return std::optional<std::string>(); };
    hooks.start_options.ready_timeout = 20s;
    hooks.start_options.probe_interval = 50ms;
    gemma::set_runtime_hooks(hooks);
  }
  void TearDown() override {
    gemma::unload();
    gemma::set_runtime_hooks({});
  }
  void install_pack_and_load(const json& answers) {
    auto model = local_llm::model_path();
    ASSERT_TRUE(model);
    testing::write_file(*model, "stand-in model");
    fake.set_scenario({{"answers", answers}});
    ASSERT_TRUE(gemma::load());
  }
};

TEST_F(OnDeviceVerdict, TheModelGetsThePromptAndQuestionAndItsReplyDecides) {
  const std::pair<const char*, RouteDecision> replies[] = {
      {"TASK", RouteDecision::Task},         {"task.", RouteDecision::Task},       {"Tasks", RouteDecision::Task},
      {"TAS", RouteDecision::ChatTurn},      {"ANSWER", RouteDecision::ChatTurn}, {"", RouteDecision::ChatTurn},
  };
  json answers = json::array();
  for (const auto& [reply, decision] : replies) answers.push_back({{"content", reply}});
  install_pack_and_load(answers);

  for (const auto& [reply, decision] : replies) {
    EXPECT_EQ(route_question("Remind me to stretch at noon", {}, false), decision) << '"' << reply << '"';
  }
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), std::size(replies));
  for (const auto& request : requests) {
    EXPECT_TRUE(request["authorized"].get<bool>());
    const auto body = json::parse(request["body"].get<std::string>());
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][0]["content"], std::string(ROUTE_VERDICT_PROMPT));
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(body["messages"][1]["content"], "Remind me to stretch at noon");
    EXPECT_EQ(body["temperature"], 0.0);
    EXPECT_EQ(body["max_tokens"], 3);
  }
}

TEST_F(OnDeviceVerdict, AnAnswerLaterThanTheLimitIsTheChatTurn) {
  install_pack_and_load(json::array({{{"content", "TASK"}, {"delay_ms", 4000}}}));
  logging::LogCapture log;
  EXPECT_EQ(route_question("Remind me to stretch", {}, false), RouteDecision::ChatTurn);
  const auto debug = log.messages(logging::Level::Debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_TRUE(debug[0].starts_with("route: no on-device verdict (local llm request failed")) << debug[0];
  EXPECT_TRUE(debug[0].ends_with("); using the chat turn")) << debug[0];
}

TEST_F(OnDeviceVerdict, WithoutThePackTheChatTurnRunsAndNoServerStarts) {
  logging::LogCapture log;
  EXPECT_EQ(route_question("Remind me to stretch", {}, false), RouteDecision::ChatTurn);
  EXPECT_TRUE(log.contains(
      "route: no on-device verdict (the on-device intelligence pack is not installed); using the chat turn"));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(fake.running().empty());
}

}  // namespace
}  // namespace orvalo::route
