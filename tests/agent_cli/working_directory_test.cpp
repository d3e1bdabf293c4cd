// The agent's working folder: words of the frontmost window's title matched against project
// folders under the home folder's project roots, with ~/Work and the home folder as fallbacks.
#include "agent_cli/working_directory.h"

#include <gtest/gtest.h>

#include "frontmost_app/frontmost_app.h"
#include "logging/log.h"
#include "platform/desktop_focus_fake.h"
#include "support/temp_env.h"

namespace orvalo::agent_cli {
namespace {

namespace fs = std::filesystem;

TEST(TitleCandidates, WordsAndPiecesInOrderOfFirstAppearance) {
  const struct {
    std::string title;
    std::vector<std::string> candidates;
  } cases[] = {
      {"README.md \u2014 website (git: main)", {"README.md", "website", "git", "main"}},
      {"main.rs - orvalo - Visual Studio Code", {"main.rs", "orvalo", "Visual Studio Code", "Visual", "Studio", "Code"}},
      {"~/code/api-server [feature/x] | Term \u00b7 zsh", {"code", "api-server", "feature", "Term", "zsh"}},
      {"x \u2013 a", {}},                                    // one-letter words are no candidates
      {"\"Caf\u00e9\u2026\" \u2014 docs\\notes", {"Caf\u00e9", "docs", "notes"}},  // letters of any script count
      {"web web WEB", {"web web WEB", "web", "WEB"}},      // exact duplicates once
      {std::string(70, 'a'), {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(title_candidates(c.title), c.candidates) << c.title;
}

class WorkingDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("USERPROFILE", std::nullopt);
    frontmost_app::set_desktop(desktop);
  }
  void TearDown() override { frontmost_app::set_desktop(nullptr); }
  void project(const std::string& root, const std::string& name) { fs::create_directories(env.home() / root / name); }
  void title(std::optional<std::string> t) {
    desktop->set_active_window(platform::ActiveWindow{.id = 7, .pid = 4242, .wm_class = "Code", .title = std::move(t)});
  }

  testing::TempEnv env;
  std::shared_ptr<platform::FakeDesktopFocus> desktop = std::make_shared<platform::FakeDesktopFocus>();
};

TEST_F(WorkingDirectory, TheProjectTheTitleNames) {
  project("code", "website");
  project("code", "web");
  logging::LogCapture log;
  title("README.md \u2014 website (git: main)");
  EXPECT_EQ(agent_working_directory(), env.home() / "code/website");
  EXPECT_TRUE(log.contains("Agent working directory: " + (env.home() / "code/website").string()));
  title("Website");
  EXPECT_EQ(agent_working_directory(), env.home() / "code/website") << "ASCII case is ignored";
}

TEST_F(WorkingDirectory, OnlyAWholeNameMatches) {
  project("code", "website");
  fs::create_directories(env.home() / "Work");
  title("web");
  EXPECT_EQ(agent_working_directory(), env.home() / "Work");
  title("websites");
  EXPECT_EQ(agent_working_directory(), env.home() / "Work");
}

TEST_F(WorkingDirectory, EarlierRootAndEarlierCandidateWin) {
  project("Projects", "shop");
  project("Work", "shop");
  project("repos", "blog");
  title("blog \u2014 shop");
  EXPECT_EQ(agent_working_directory(), env.home() / "repos/blog") << "the first candidate decides";
  title("shop");
  EXPECT_EQ(agent_working_directory(), env.home() / "Work/shop") << "Work comes before Projects";
}

TEST_F(WorkingDirectory, DotFoldersLinksAndFilesAreNeverProjects) {
  project("code", ".secret");
  fs::create_directories(env.home() / "elsewhere/linked");
  fs::create_directory_symlink(env.home() / "elsewhere/linked", env.home() / "code/linked");
  testing::write_file(env.home() / "code/notes.md", "");
  for (auto t : {".secret", "linked", "notes.md"}) {
    title(t);
    EXPECT_EQ(agent_working_directory(), env.home()) << t;
  }
}

TEST_F(WorkingDirectory, LinkedRootCountsAsARoot) {
  fs::create_directories(env.home() / "real-src/tool");
  fs::create_directory_symlink(env.home() / "real-src", env.home() / "src");
  title("tool");
  EXPECT_EQ(agent_working_directory(), env.home() / "src/tool");
}

TEST_F(WorkingDirectory, FallbacksWithoutATitle) {
  project("code", "website");
  desktop->set_active_window(std::nullopt);
  EXPECT_EQ(agent_working_directory(), env.home());
  title(std::nullopt);
  EXPECT_EQ(agent_working_directory(), env.home());
  fs::create_directories(env.home() / "Work");
  EXPECT_EQ(agent_working_directory(), env.home() / "Work");
  env.set("HOME", std::nullopt);
  title("website");
  EXPECT_EQ(agent_working_directory(), fs::path(".")) << "no home folder: no roots, and the current folder";
}

}  // namespace
}  // namespace orvalo::agent_cli
