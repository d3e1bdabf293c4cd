// The settings-reading and banner commands through the dispatcher, over a temporary data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "commands/dispatch/dispatcher.h"
#include "settings/settings_store.h"
#include "shell/state.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

struct InlineExecutor final : core::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Runs one call through the real dispatcher and its default bodies.
shell::InvokeResult call(const std::string& name, const std::string& args) {
  shell::StateMap state;
  InlineExecutor tasks;
  Dispatcher dispatcher(default_command_bodies(), state, tasks);
  std::optional<shell::InvokeResult> answer;
  EXPECT_TRUE(dispatcher.handle(Call{name, args, "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
  return answer.value_or(shell::InvokeResult{});
}

TEST(SettingsCommands, BannerFlagsAreStoredAndReadBack) {
  testing::TempEnv env;
  for (const char* command : {"change_meetings_beta_banner_dismissed_setting",
                              "change_linux_feedback_banner_dismissed_setting"}) {
    auto r = call(command, R"({"dismissed":true})");
    ASSERT_TRUE(r.ok) << command << ": " << r.json;
    EXPECT_EQ(r.json, "null");
  }
  auto read = call("get_app_settings", "{}");
  ASSERT_TRUE(read.ok) << read.json;
  const auto value = nlohmann::json::parse(read.json);
  EXPECT_EQ(value.size(), 125u);
  EXPECT_EQ(value["meetings_beta_banner_dismissed"], true);
  EXPECT_EQ(value["linux_feedback_banner_dismissed"], true);
  EXPECT_TRUE(settings::get_settings().meetings_beta_banner_dismissed);

  // false is stored as false; a missing or non-boolean argument changes nothing.
  ASSERT_TRUE(call("change_meetings_beta_banner_dismissed_setting", R"({"dismissed":false})").ok);
  EXPECT_FALSE(settings::get_settings().meetings_beta_banner_dismissed);
  EXPECT_FALSE(call("change_linux_feedback_banner_dismissed_setting", "{}").ok);
  EXPECT_FALSE(call("change_linux_feedback_banner_dismissed_setting", R"({"dismissed":"yes"})").ok);
  EXPECT_TRUE(settings::get_settings().linux_feedback_banner_dismissed);
}

}  // namespace
}  // namespace orvalo::commands
