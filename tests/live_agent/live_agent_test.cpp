// Discovery of live agent sessions over fixture tables and over real child processes of the test,
// and the text functions that match a spoken request against them.
#include "live_agent/live_agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/strings.h"
#include "live_agent/spoken_names.h"
#include "platform/process_list.h"
#include "support/orvalo_instance.h"
#include "support/script_child.h"
#include "support/temp_env.h"

namespace orvalo::live_agent {
namespace {

namespace fs = std::filesystem;

using testing::ScriptChild;

// A fixture table with working folders by pid.
ProcessSource fixture(std::vector<ProcessEntry> table, std::map<std::uint32_t, std::string> dirs) {
  return {[table] { return table; },
          [dirs](std::uint32_t pid) -> std::optional<std::string> {
            auto it = dirs.find(pid);
            if (it == dirs.end()) return std::nullopt;
            return it->second;
          }};
}

TEST(ProcessStat, NameWithSpacesAndParenthesesAndTheTerminalGroups) {
  auto stat = platform::parse_process_stat("4242 (my (odd) name) S 17 4242 4200 34816 4300 4194304 0 0");
  ASSERT_TRUE(stat);
  EXPECT_EQ(*stat, (platform::ProcessStat{"my (odd) name", 17, 4242, 4300}));
  EXPECT_FALSE(platform::parse_process_stat("4242 no name S 1 2 3"));
  EXPECT_FALSE(platform::parse_process_stat("4242 (x) S 1"));
}

TEST(LiveSessions, WorkingFoldersDecideWhetherASessionIsOffered) {
  struct Case {
    std::string comm;
    std::optional<std::string> dir;
    std::optional<std::string> project;  // none: no session
  } cases[] = {
      {"claude", "/home/me/app", "app"},
      {"claude", "/home/me/.config/tool", std::nullopt},
      {"claude", "/home/me/.hidden/deeper/app", std::nullopt},
      {"claude", "/", std::nullopt},
      {"claude", "/home/me/.app", std::nullopt},
      {"claude", "/home/me/./app", "app"},     // "." is one byte: not a hidden folder
      {"claude", "/home/me/../app", std::nullopt},  // ".." is two bytes beginning with "."
      {"claude", std::nullopt, std::nullopt},  // the folder cannot be read
      {"claude", "/srv/\xff\xfe/app", "app"},  // an ill-formed component is passed over
      {"claude", "/srv/app-\xff", std::nullopt},
      {"bash", "/home/me/app", std::nullopt},
      {"/opt/bin/codex", "/w/site", "site"},
  };
  for (const auto& c : cases) {
    auto dir = c.dir;
    auto s = live_session_for_process({77, 1, c.comm}, std::nullopt,
                                      [&](std::uint32_t) { return dir; });
    ASSERT_EQ(s.has_value(), c.project.has_value()) << c.comm << " " << c.dir.value_or("(none)");
    if (s) {
      EXPECT_EQ(s->project, *c.project);
      EXPECT_EQ(s->dir, core::lossy_utf8(*c.dir));  // the folder as text, ill-formed bytes replaced
      EXPECT_EQ(s->pid, 77u);
      EXPECT_FALSE(s->focused);
    }
  }
  auto codex = live_session_for_process({9, 1, "codex"}, 9u, [](std::uint32_t) { return std::string("/w/x"); });
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->display_name, "Codex");
  EXPECT_TRUE(codex->focused);
}

TEST(LiveSessions, DuplicatesFocusAndOrder) {
  // 100 and 200 are terminals; 200 runs a shell with two agents, 100 runs claude in /b/app.
  const std::vector<ProcessEntry> table = {
      {1, 0, "init"},     {100, 1, "xterm"},   {200, 1, "kitty"},  {110, 100, "bash"},
      {10, 1, "claude"},  {111, 110, "claude"}, {210, 200, "bash"}, {211, 210, "codex"},
      {212, 210, "claude"}, {20, 1, "gemini"},
  };
  const std::map<std::uint32_t, std::string> dirs = {
      {10, "/a/app"}, {111, "/b/app"}, {211, "/c/site"}, {212, "/d/tool"}, {20, "/e/app"},
  };
  const auto source = fixture(table, dirs);
  struct Case {
    std::int32_t frontmost;
    std::vector<std::uint32_t> pids;  // in the result's order
    std::optional<std::uint32_t> focused;
  } cases[] = {
      {0, {10, 211, 212, 20}, std::nullopt},         // nothing in front: table order, the first "app" wins
      {-5, {10, 211, 212, 20}, std::nullopt},
      {100, {111, 211, 212, 20}, 111},  // the focused duplicate beats the first one
      {200, {211, 10, 212, 20}, 211},                 // two agents under one terminal: the first found
      {999, {10, 211, 212, 20}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto sessions = find_live_sessions(c.frontmost, source);
    std::vector<std::uint32_t> pids;
    for (const auto& s : sessions) {
      pids.push_back(s.pid);
      EXPECT_EQ(s.focused, c.focused && s.pid == *c.focused) << c.frontmost << " " << s.pid;
    }
    EXPECT_EQ(pids, c.pids) << "frontmost " << c.frontmost;
  }
  // "app" of Gemini CLI (20) stays beside "app" of Claude Code: only project and agent together count.
}

TEST(LiveSessions, RealChildrenOfThisTestAreFoundInProc) {
  testing::TempEnv env;
  const fs::path root = testing::make_temp_folder("live-sessions");
  ScriptChild agent(root / "my-app", "claude");
  ScriptChild hidden(root / ".cache" / "tool", "codex");
  ScriptChild shell(root / "other", "notanagent");
  ASSERT_GT(agent.pid(), 0);
  ASSERT_TRUE(testing::eventually([&] {
    return agent.running_as("claude") && hidden.running_as("codex") && shell.running_as("notanagent");
  }, std::chrono::seconds(10)));

  const auto table = list_processes();
  const auto row = std::find_if(table.begin(), table.end(),
                                [&](const ProcessEntry& p) { return p.pid == static_cast<std::uint32_t>(agent.pid()); });
  ASSERT_NE(row, table.end());
  EXPECT_EQ(row->ppid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(row->comm, "claude");
  EXPECT_TRUE(std::any_of(table.begin(), table.end(), [](const ProcessEntry& p) { return p.pid == 1; }));

  // This test process stands for the application in front: its child agent is focused.
  const auto sessions = find_live_sessions(static_cast<std::int32_t>(::getpid()));
  const auto mine = std::find_if(sessions.begin(), sessions.end(),
                                 [&](const LiveSession& s) { return s.pid == static_cast<std::uint32_t>(agent.pid()); });
  ASSERT_NE(mine, sessions.end());
  EXPECT_EQ(mine, sessions.begin());
  EXPECT_TRUE(mine->focused);
  EXPECT_EQ(mine->project, "my-app");
  EXPECT_EQ(mine->display_name, "Claude Code");
  EXPECT_EQ(fs::path(mine->dir), fs::canonical(root / "my-app"));
  for (const auto& s : sessions) {
    EXPECT_NE(s.pid, static_cast<std::uint32_t>(hidden.pid())) << "an agent inside a hidden folder is not offered";
    EXPECT_NE(s.pid, static_cast<std::uint32_t>(shell.pid()));
  }
  // With nothing in front the same session is listed, not focused.
  const auto unfocused = find_live_sessions(0);
  EXPECT_TRUE(std::none_of(unfocused.begin(), unfocused.end(), [](const LiveSession& s) { return s.focused; }));
  EXPECT_TRUE(std::any_of(unfocused.begin(), unfocused.end(),
                          [&](const LiveSession& s) { return s.pid == static_cast<std::uint32_t>(agent.pid()); }));
  fs::remove_all(root);
}

// ---- text functions ----

TEST(SpokenNames, NormalizeForMatch) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hey, Claude-Code!", "hey claude code"},
      {"What's up?", "what's up"},
      {"  ÉCOLE   Straße\u00a0\u3000²  ", "école straße ²"},
      {"It\u2019s", "it s"},  // only U+0027 is kept
      {"", ""},
      {"?!", ""},
      {"ΟΔΟΣ 42", "οδος 42"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_for_match(in), out) << in;
}

TEST(SpokenNames, FillerAndSignificantWords) {
  EXPECT_TRUE(skip_filler_words({"thanks", "orvalo"}).empty());
  EXPECT_EQ(skip_filler_words({"ok", "claude"}), (std::vector<std::string>{"claude"}));
  EXPECT_EQ(skip_filler_words({"a", "", "Thanks", "now", "fix"}), (std::vector<std::string>{"", "Thanks", "fix"}));

  EXPECT_EQ(significant_words("Please fix the login page and the LOGIN button"),
            (std::set<std::string>{"login", "page", "button"}));
  EXPECT_EQ(significant_words("don't shouldn't THERE über-café 1234 abc"),
            (std::set<std::string>{"shouldn", "über", "café", "1234"}));
  EXPECT_TRUE(significant_words("").empty());
}

TEST(SpokenNames, RankingPutsFocusedFirstThenScore) {
  std::vector<LiveSession> s(5);
  s[2].focused = true;
  s[4].focused = true;
  EXPECT_EQ(rank_live_sessions(s, {3, 1, 0, 3, 5}), (std::vector<std::size_t>{4, 2, 0, 3, 1}));
  EXPECT_EQ(rank_live_sessions(s, {}), (std::vector<std::size_t>{2, 4, 0, 1, 3}));
}

TEST(SpokenNames, HumanizeSlugAndShadowedProjects) {
  EXPECT_EQ(humanize_slug("My-App.Web"), "my app web");
  EXPECT_EQ(humanize_slug("my app web"), "my app web");
  EXPECT_EQ(humanize_slug("a--b__C. "), "a  b  c  ");
  EXPECT_EQ(humanize_slug("ÅRSTA_Dev"), "årsta dev");

  const auto sessions_of = [](std::vector<std::string> projects) {
    std::vector<LiveSession> out;
    for (auto& p : projects) out.push_back({"Claude Code", 1, p, false, "/x/" + p});
    return out;
  };
  const auto all = [](const std::vector<LiveSession>& s, const std::vector<std::size_t>& candidates) {
    std::vector<std::size_t> out;
    std::size_t cursor = 0;
    while (auto i = find_unshadowed_session(s, candidates, cursor)) out.push_back(*i);
    EXPECT_EQ(cursor, candidates.size());
    return out;
  };
  const auto s = sessions_of({"app", "my-app", "web", "app", "my_app_web"});
  EXPECT_EQ(all(s, {0, 1}), (std::vector<std::size_t>{1}));        // "app" is inside "my app"
  EXPECT_EQ(all(s, {1, 0}), (std::vector<std::size_t>{1}));
  EXPECT_EQ(all(s, {0, 3}), (std::vector<std::size_t>{0, 3}));     // the same name twice: both
  EXPECT_EQ(all(s, {0, 1, 2, 4}), (std::vector<std::size_t>{4}));  // everything is inside "my app web"
  EXPECT_EQ(all(s, {2, 0}), (std::vector<std::size_t>{2, 0}));
  EXPECT_TRUE(all(s, {}).empty());
}

}  // namespace
}  // namespace orvalo::live_agent
