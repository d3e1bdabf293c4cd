// The Slack connection in the application as built: a headless instance with the test route on,
// Slack's authorisation page and the maker's callback page pointed at addresses on 127.0.0.1 and
// its own OAuth callback listener on a free port. connect_slack opens the page with a fresh state,
// the browser's return to /slack/callback with a wrong state stores nothing, with the right one
// stores token and team; slack_status answers the team until disconnect_slack. With no calendar
// connected the upcoming meetings answer that Google Calendar is not connected, and the contact
// profiles are an empty list.
#include <gtest/gtest.h>

#include <regex>

#include "core/http.h"
#include "support/keyring_session.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::slack {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

fs::path record_of(const TempEnv& env) { return env.root() / "headless-record.txt"; }

std::optional<std::string> answer_after(const fs::path& record, const std::string& command, std::size_t from) {
  const std::string text = testing::read_file(record);
  const std::string marker = "test-hook " + command + " ";
  const auto at = text.find(marker, from);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + marker.size();
  const auto end = text.find('\n', start);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start, end - start);
}

std::optional<std::string> invoke(const OrvaloInstance& app, const TempEnv& env, const std::string& command) {
  const std::size_t from = testing::read_file(record_of(env)).size();
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command});
  if (r.exit_code != 0) return std::nullopt;
  std::optional<std::string> answer;
  eventually([&] { return (answer = answer_after(record_of(env), command, from)).has_value(); }, std::chrono::seconds(20));
  return answer;
}

std::vector<std::string> opened(const TempEnv& env) {
  std::vector<std::string> out;
  std::istringstream lines(testing::read_file(record_of(env)));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("open ")) out.push_back(line.substr(5));
  return out;
}

std::optional<std::string> callback_address(const OrvaloInstance& app) {
  std::smatch m;
  const std::string log = app.log();
  if (std::regex_search(log, m, std::regex("OAuth callback server listening on (127\\.0\\.0\\.1:[0-9]+)"))) return m[1];
  return std::nullopt;
}

long browser_returns(const std::string& address, const std::string& query) {
  core::http::Request request;
  request.url = "http://" + address + "/slack/callback?" + query;
  request.timeout = std::chrono::seconds(10);
  auto r = core::http::Client::shared().send(request);
  return r ? r->status : -1;
}

TEST(SlackE2e, ConnectThroughTheBrowserStatusAndDisconnect) {
  if (!testing::in_keyring_session()) return testing::run_in_keyring_session("SlackE2e.ConnectThroughTheBrowserStatusAndDisconnect");
  TempEnv env;
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"ORVALO_HEADLESS_RECORD", record_of(env).string()},
                                   {"ORVALO_OAUTH_CALLBACK_PORT", "0"},
                                   {"DISPLAY", std::nullopt},
                                   {"ORVALO_SLACK_CLIENT_ID", "111.222"},
                                   {"ORVALO_SLACK_AUTH_URL", "http://127.0.0.1:1"},
                                   {"ORVALO_SLACK_REDIRECT_URI", "http://127.0.0.1:2/auth/slack/callback"}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  std::optional<std::string> callback;
  ASSERT_TRUE(eventually([&] { return (callback = callback_address(app)).has_value(); })) << app.log();

  EXPECT_EQ(invoke(app, env, "get_upcoming_meetings"), "error \"Google Calendar is not connected\"");
  EXPECT_EQ(invoke(app, env, "slack_status"), "ok null");
  // Nothing to gather and nothing saved: an empty list, and no profiles.json written.
  EXPECT_EQ(invoke(app, env, "get_contact_profiles"), "ok []");

  EXPECT_EQ(invoke(app, env, "connect_slack"), "ok null");
  ASSERT_EQ(opened(env).size(), 1u);
  std::smatch m;
  const std::string page = opened(env)[0];
  ASSERT_TRUE(std::regex_match(page, m,
                               std::regex("http://127\\.0\\.0\\.1:1/oauth/v2/authorize\\?client_id=111\\.222"
                                          "&user_scope=users:read,users:read\\.email"
                                          "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A2%2Fauth%2Fslack%2Fcallback"
                                          "&state=([0-9a-f]{32})")))
      << page;
  const std::string state = m[1];

  // A return that did not come from our request stores nothing and uses the state up.
  EXPECT_EQ(browser_returns(*callback, "token=xoxp-evil&team=Evil&state=0000"), 200);
  EXPECT_TRUE(eventually([&] { return app.log_count("Slack connect failed") == 1; })) << app.log();
  EXPECT_EQ(browser_returns(*callback, "token=xoxp-evil&team=Evil&state=" + state), 200);
  EXPECT_TRUE(eventually([&] { return app.log_count("Slack connect failed") == 2; })) << app.log();
  EXPECT_EQ(invoke(app, env, "slack_status"), "ok null");

  EXPECT_EQ(invoke(app, env, "connect_slack"), "ok null");
  ASSERT_EQ(opened(env).size(), 2u);
  const std::string fresh = opened(env)[1].substr(opened(env)[1].rfind("&state=") + 7);
  EXPECT_NE(fresh, state);
  EXPECT_EQ(browser_returns(*callback, "token=xoxp-good&team=Acme%20Inc&state=" + fresh), 200);
  EXPECT_TRUE(eventually([&] { return app.log_count("Slack connected successfully") == 1; })) << app.log();
  EXPECT_EQ(invoke(app, env, "slack_status"), "ok \"Acme Inc\"");
  // The token is sealed on disk, never in clear.
  std::string stores;
  for (const auto& entry : fs::recursive_directory_iterator(app.data_dir()))
    if (entry.path().filename() == "settings_store.json") stores += testing::read_file(entry.path());
  EXPECT_EQ(stores.find("xoxp-good"), std::string::npos);

  for (const auto& entry : fs::recursive_directory_iterator(app.data_dir()))
    EXPECT_NE(entry.path().filename(), "profiles.json");
  EXPECT_EQ(invoke(app, env, "disconnect_slack"), "ok null");
  EXPECT_EQ(invoke(app, env, "slack_status"), "ok null");
}

}  // namespace
}  // namespace orvalo::slack
