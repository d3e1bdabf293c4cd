// The Quick Ask agent picker's list: the eight kinds in order over a fixture search list, and
// paths shortened to "~" only inside the home folder.
#include "agent_cli/installed_agents.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;

TEST(InstalledAgents, OnlyClaudeInLocalBin) {
  testing::TempEnv env;
  const fs::path bin = env.home() / ".local" / "bin";
  testing::write_file(bin / "claude", "#!/bin/sh\n");
  fs::create_directories(env.root() / "empty");
  const auto targets = detect_installed_agents({env.root() / "empty", bin}, env.home());
  ASSERT_EQ(targets.size(), 8u);
  const char* names[] = {"Claude Code", "Codex", "Gemini CLI", "OpenCode", "Hermes", "OpenClaw", "Grok", "Muse Code"};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_EQ(targets[i].name, names[i]);
    EXPECT_EQ(targets[i].available, i == 0) << names[i];
    EXPECT_EQ(targets[i].path, i == 0 ? std::optional<std::string>("~/.local/bin/claude") : std::nullopt) << names[i];
  }
  EXPECT_EQ(targets[0].value, settings::QuickAskTarget::ClaudeCode);
  EXPECT_EQ(targets[7].value, settings::QuickAskTarget::Muse);
  const auto json = core::json::encode(quick_ask_targets(targets));
  EXPECT_TRUE(json.starts_with(R"({"omarchy":false,"system_agent":null,"system_agent_headless":false,"clis":[{"value":"claude_code","name":"Claude Code","available":true,"path":"~/.local/bin/claude"})"))
      << json;
}

TEST(InstalledAgents, HomeIsComparedByComponents) {
  struct Case {
    std::string found;
    std::optional<std::string> home;
    std::string shown;
  } cases[] = {
      {"/home/me/.local/bin/claude", "/home/me", "~/.local/bin/claude"},
      {"/home/me/.local/bin/claude", "/home/me/", "~/.local/bin/claude"},
      {"/home/meg/bin/codex", "/home/me", "/home/meg/bin/codex"},
      {"/opt/homebrew/bin/codex", "/home/me", "/opt/homebrew/bin/codex"},
      {"/home/me/bin/x", std::nullopt, "/home/me/bin/x"},
      {"/home/me", "/home/me", "~"},
  };
  for (const auto& c : cases) {
    std::optional<fs::path> home;
    if (c.home) home = fs::path(*c.home);
    EXPECT_EQ(shorten_home(c.found, home), c.shown) << c.found;
  }
}

TEST(InstalledAgents, HomeFolderFromTheEnvironment) {
  testing::TempEnv env;
  env.set("HOME", "/home/one");
  env.set("USERPROFILE", "/home/two");
  EXPECT_EQ(home_folder(), fs::path("/home/one"));
  env.set("HOME", std::nullopt);
  EXPECT_EQ(home_folder(), fs::path("/home/two"));
  env.set("HOME", "/home/\xff");
  EXPECT_EQ(home_folder(), fs::path("/home/two"));
  env.set("USERPROFILE", std::nullopt);
  EXPECT_EQ(home_folder(), std::nullopt);
}

}  // namespace
}  // namespace orvalo::agent_cli
