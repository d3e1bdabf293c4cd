// The agent commands in the application as built: a headless instance with the test route on,
// each command called as the page would call it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

using testing::HookInvoker;
using testing::OrvaloInstance;
using testing::TempEnv;

TEST(LiveAgentCommandsE2e, AnswersThroughTheTestRoute) {
  TempEnv env;
  const auto record = env.root() / "headless-record.txt";
  // Only claude is installed, in ~/.local/bin; the search list is this PATH and the usual folders.
  testing::write_file(env.home() / ".local/bin/claude", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(env.home() / ".local/bin/claude", std::filesystem::perms::owner_all);
  OrvaloInstance app(env, testing::headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.log();
  HookInvoker hooks(app, record);

  EXPECT_EQ(hooks.invoke("send_to_live_agent", R"({"text":""})"), R"(error "nothing to send")");
  EXPECT_EQ(hooks.invoke("send_to_live_agent", R"({"text":"\n"})"), R"(error "nothing to send")");
  EXPECT_EQ(hooks.invoke("open_agent_conversation"), R"(error "There is no conversation to open yet.")");

  auto targets = hooks.invoke("quick_ask_agent_targets");
  ASSERT_TRUE(targets && targets->starts_with("ok ")) << targets.value_or("(no answer)");
  const auto json = nlohmann::json::parse(targets->substr(3));
  ASSERT_EQ(json["clis"].size(), 8u) << *targets;
  EXPECT_EQ(json["clis"][0]["value"], "claude_code");
  EXPECT_EQ(json["clis"][0]["available"], true);
  EXPECT_EQ(json["clis"][0]["path"], "~/.local/bin/claude");
  EXPECT_EQ(json["clis"][7]["name"], "Muse Code");
  EXPECT_EQ(json["omarchy"], false);
  EXPECT_EQ(json["system_agent"], nullptr);
  app.stop();
}

}  // namespace
}  // namespace orvalo::commands
