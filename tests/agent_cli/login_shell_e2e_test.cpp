// The built application asks the user's login shell for its PATH once at start-up, on a thread
// of its own, and a second launch (handed over to the running instance) does not ask again.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent_scripts.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::agent_cli {
namespace {

TEST(LoginShellAtStartUp, AskedOnceWithTheMarkerScript) {
  testing::TempEnv env;
  const auto runs = env.root() / "shell-runs";
  const auto shell = testing::write_script(env.root() / "login-shell",
                                           "printf '%s\\n' \"$1\" >> '" + runs.string() + "'\n"
                                           "PATH='/opt/agents/bin:/usr/bin'\neval \"$2\"\n");
  testing::OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                            {"DISPLAY", std::nullopt},
                                            {"ORVALO_OAUTH_CALLBACK_PORT", "0"},
                                            {"SHELL", shell.string()}}});
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.wait_until_ready()) << app.output();
  const std::string resolved = "agent_cli: login shell " + shell.string() + " PATH resolved (2 entries)";
  ASSERT_TRUE(testing::eventually([&] { return app.log_count(resolved) == 1; })) << app.log();
  EXPECT_EQ(testing::read_file(runs), "-ilc\n");

  const auto handed = app.second_launch({});
  EXPECT_EQ(handed.exit_code, 0) << handed.err;
  ASSERT_TRUE(testing::eventually([&] { return app.log_count("macOS second launch delivered to primary pid=") == 1; }))
      << app.log();
  EXPECT_EQ(testing::read_file(runs), "-ilc\n") << "only the start-up asks";
  EXPECT_EQ(app.log_count(resolved), 1u);
}

}  // namespace
}  // namespace orvalo::agent_cli
