#include "app/deep_links.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "logging/log.h"
#include "main_window/main_window.h"
#include "support/temp_env.h"

namespace orvalo::app {
namespace {

std::unique_ptr<shell::App> headless_app(bool with_main = true) {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  shell::Context context;
  if (with_main) context.windows = {main_window::main_window_config()};
  auto app = shell::AppBuilder().options(options).build(context);
  EXPECT_TRUE(app);
  (*app)->headless()->clear_recordings();
  return std::move(*app);
}

int shows(shell::App& app) {
  int n = 0;
  for (const auto& call : app.headless()->calls()) n += call == "show main";
  return n;
}

TEST(DeepLinks, LinkTable) {
  struct Case {
    std::string url;
    std::optional<std::string> meeting;  // the open-meeting payload, if any
    bool auth;                           // sent whole as auth-callback
  } cases[] = {
      {"orvalo://meeting/42", "42", false},
      {"orvalo://meeting/a/b", "a/b", false},
      {"orvalo://meeting/a%20b", "a%20b", false},
      {"orvalo://meeting/42?from=mail#top", "42", false},
      {"ORVALO://meeting/7", "7", false},
      {"orvalo://meeting/", {}, false},
      {"orvalo://meeting", {}, false},
      {"other://meeting/42", {}, false},
      {"orvalo://auth/callback?code=abc&state=xyz", {}, true},
      {"orvalo://auth/callback", {}, true},
      {"orvalo://auth/callback/", {}, false},
      {"orvalo://auth/callbackx", {}, false},
      {"orvalo://auth", {}, false},
  };
  for (const auto& c : cases) {
    orvalo::testing::TempEnv env;
    logging::LogCapture capture;
    auto app = headless_app();
    handle_deep_link_urls(*app, nlohmann::json::array({c.url}).dump());
    app->headless()->flush();
    std::vector<shell::DeliveredEvent> expected;
    if (c.meeting) expected.push_back({"main", "open-meeting", nlohmann::json(*c.meeting).dump()});
    if (c.auth) expected.push_back({"main", "auth-callback", nlohmann::json(c.url).dump()});
    EXPECT_EQ(app->headless()->events(), expected) << c.url;
    bool handled = c.meeting || c.auth;
    EXPECT_EQ(shows(*app), handled ? 1 : 0) << c.url;
    EXPECT_EQ(capture.contains("Ignored deep link with unexpected scheme/path: "), !handled) << c.url;
    EXPECT_EQ(capture.contains("Received auth deep link callback"), c.auth) << c.url;
  }
}

TEST(DeepLinks, IgnoredLinksAreLoggedWithoutQueryOrFragment) {
  orvalo::testing::TempEnv env;
  logging::LogCapture capture;
  auto app = headless_app();
  handle_deep_link_urls(*app, R"(["orvalo://auth/callback/?code=secret#frag"])");
  EXPECT_TRUE(capture.contains("Ignored deep link with unexpected scheme/path: orvalo://auth/callback/"));
  EXPECT_FALSE(capture.contains("secret"));
  EXPECT_FALSE(capture.contains("frag"));
}

TEST(DeepLinks, TwoMeetingLinksInOneEventArriveInOrder) {
  orvalo::testing::TempEnv env;
  auto app = headless_app();
  handle_deep_link_urls(*app, R"(["orvalo://meeting/1","orvalo://meeting/2"])");
  app->headless()->flush();
  EXPECT_EQ(app->headless()->events(), (std::vector<shell::DeliveredEvent>{{"main", "open-meeting", "\"1\""},
                                                                           {"main", "open-meeting", "\"2\""}}));
  EXPECT_EQ(shows(*app), 2);
}

TEST(DeepLinks, UnreadablePayloadIsDroppedWhole) {
  for (std::string payload : {"not json", "{}", R"(["orvalo://meeting/1", 5])", R"(["orvalo://meeting/1", "no scheme"])"}) {
    orvalo::testing::TempEnv env;
    logging::LogCapture capture;
    auto app = headless_app();
    handle_deep_link_urls(*app, payload);
    app->headless()->flush();
    EXPECT_TRUE(app->headless()->events().empty()) << payload;
    EXPECT_FALSE(capture.contains("deep link")) << payload;
  }
}

TEST(DeepLinks, SignInLinkWithoutMainWindowIsStillHandled) {
  orvalo::testing::TempEnv env;
  auto app = headless_app(false);
  EXPECT_TRUE(handle_auth_callback(*app, "orvalo://auth/callback?x=1"));
  EXPECT_FALSE(handle_auth_callback(*app, "orvalo://meeting/1"));
  app->headless()->flush();
  EXPECT_TRUE(app->headless()->events().empty());
}

}  // namespace
}  // namespace orvalo::app
