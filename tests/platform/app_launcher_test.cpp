// Which installed entry an application name picks, and which names are refused.
#include "platform/app_launcher.h"

#include <gtest/gtest.h>

namespace orvalo::platform {
namespace {

TEST(AppLauncherMatch, IdFirstThenNameOrIdInAnyCase) {
  const std::vector<LaunchableEntry> entries = {
      {"org.example.Chat.desktop", "Chat"},
      {"Zoom.desktop", "Zoom Workplace"},
      {"teams.desktop", "Microsoft Teams"},
      {"zoom-helper.desktop", "zoom"},
      {"chat.desktop", "Other Chat"},
  };
  struct Case {
    std::string name;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"org.example.Chat.desktop", 0}, {"org.example.Chat", 0},
      {"chat", 4},  // an exact id wins over an earlier entry's Name in another case
      {"Chat", 0},  // no id is "Chat": the first entry whose Name or id matches in any case
      {"zoom", 1},  {"zoom-helper", 3}, {"ZOOM WORKPLACE", 1}, {"microsoft teams", 2}, {"Teams", 2},
      {"Webex", std::nullopt},          {"Zoom Work", std::nullopt}, {".desktop", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_launchable_entry(entries, c.name), c.expected) << c.name;
}

TEST(AppLauncherMatch, RefusesNamesThatAreNotPlainNames) {
  EXPECT_EQ(application_name_problem("Microsoft Teams"), std::nullopt);
  EXPECT_EQ(application_name_problem("zoom.us"), std::nullopt);
  EXPECT_EQ(application_name_problem("Grüße App"), std::nullopt);
  for (std::string bad : {std::string(""), std::string("../x"), std::string("/usr/bin/zoom"), std::string("a/b"),
                          std::string("zoom\n"), std::string("a\tb"), std::string("a\x7f"), std::string("a\0b", 3)})
    EXPECT_NE(application_name_problem(bad), std::nullopt) << bad;
  FakeAppLauncher fake;
  fake.installed = {"../x"};
  EXPECT_FALSE(fake.launch("../x"));
  EXPECT_TRUE(fake.launched.empty());
}

}  // namespace
}  // namespace orvalo::platform
