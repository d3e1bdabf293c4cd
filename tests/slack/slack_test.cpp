// The Slack connection over a temporary settings store: the authorisation address, the state the
// callback will check, a browser that cannot be opened, disconnecting (settings and members
// cache) and the status.
#include <gtest/gtest.h>

#include "cloud_auth/endpoints.h"
#include "oauth_server/pending.h"
#include "platform/credential_store_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "slack/slack.h"
#include "support/temp_env.h"

namespace orvalo::slack {
namespace {

// The trailing slash of the base is dropped before the path is added. The redirect address is
// percent-encoded in full, with its own query: "?x=1 2" becomes "%3Fx%3D1%202". The scope list
// keeps its colons and commas as they are.
TEST(SlackAuthorize, AddressWithTheQueryInOrder) {
  EXPECT_EQ(authorize_address("https://slack.example/", "12.34", "https://maker.example/auth/slack/callback?x=1 2", "abc"),
            "https://slack.example/oauth/v2/authorize?client_id=12.34&user_scope=users:read,users:read.email"
            "&redirect_uri=https%3A%2F%2Fmaker.example%2Fauth%2Fslack%2Fcallback%3Fx%3D1%202&state=abc");
}

// The settings stores, credential store, cloud configuration, pending state and users cache are
// shared by the whole process, so each test has to start from known values and put the
// configuration back. env_ is a member, so it exists before SetUp and outlives TearDown.
class Slack : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    settings_secrets::reset_for_tests();
    settings_secrets::set_credential_store(keys_);
    // Saved before the edits below, which are made on a copy, so TearDown can restore the exact
    // earlier configuration.
    saved_config_ = cloud_auth::cloud_config();
    auto config = saved_config_;
    config.slack_auth_base = "http://127.0.0.1:9";
    config.slack_client_id = "cid.1";
    config.slack_redirect_uri = "https://maker.example/auth/slack/callback";
    cloud_auth::set_cloud_config(config);
    (void)oauth_server::take_pending_slack_state();
  }
  void TearDown() override {
    cloud_auth::set_cloud_config(saved_config_);
    clear_users_cache();
    settings::reset_stores_for_tests();
    settings_secrets::set_credential_store(nullptr);
  }
  // The returned function refers to the fixture and reads open_fails_ when it is called, not when
  // it is made. The address is recorded before the failure is reported, so a failed attempt can be
  // inspected as well.
  UrlOpener opener() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      opened_.push_back(url);
      if (open_fails_) return std::unexpected(std::string("no browser"));
      return {};
    };
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> keys_ = std::make_shared<platform::FakeCredentialStore>();
  cloud_auth::CloudConfig saved_config_;
  std::vector<std::string> opened_;
  bool open_fails_ = false;
};

TEST_F(Slack, ConnectStoresAFreshStateAndOpensThePage) {
  ASSERT_TRUE(connect_slack(opener()));
  ASSERT_EQ(opened_.size(), 1u);
  // Taking the state also removes it, so the later take can only return one stored by the second
  // connect.
  const auto state = oauth_server::take_pending_slack_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 32u);
  EXPECT_EQ(opened_[0], "http://127.0.0.1:9/oauth/v2/authorize?client_id=cid.1&user_scope=users:read,users:read.email"
                        "&redirect_uri=https%3A%2F%2Fmaker.example%2Fauth%2Fslack%2Fcallback&state=" +
                            *state);
  // A second connect replaces the state; a browser that fails leaves the new one behind.
  open_fails_ = true;
  // The state is stored before the browser is tried, so it is still pending after this error, and
  // it matches the address recorded in opened_[1].
  EXPECT_EQ(connect_slack(opener()).error(), "Failed to open browser: no browser");
  const auto second = oauth_server::take_pending_slack_state();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *state);
  EXPECT_TRUE(opened_[1].ends_with("&state=" + *second));
}

TEST_F(Slack, StatusAndDisconnect) {
  struct Case {
    std::string token, team;
    std::optional<std::string> want;
  };
  // The token alone decides whether there is a connection: a team name without a token gives
  // nullopt, and a token without a team name gives an empty text. Callers must therefore test for
  // a value, not for a non-empty name.
  for (const auto& c : std::vector<Case>{{"", "Acme", std::nullopt}, {"xoxp-1", "", ""}, {"xoxp-1", "Acme", "Acme"}}) {
    settings::AppSettings s;
    s.slack_access_token = c.token;
    s.slack_team_name = c.team;
    EXPECT_EQ(slack_status(s), c.want) << c.token << "/" << c.team;
  }
  // push_to_talk is set here as an unrelated value, so that a disconnect which rewrote the whole
  // settings record could be noticed.
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& s) {
    s.slack_access_token = "xoxp-1";
    s.slack_team_name = "Acme";
    s.push_to_talk = false;
  }));
  // The entry is stamped with the current time so that age cannot be the reason it disappears. The
  // check that it can be read comes first, because otherwise its absence after the disconnect
  // would prove nothing.
  store_users_cache({{{"a@x.com", "A", std::nullopt, std::nullopt}}, std::chrono::steady_clock::now()});
  ASSERT_TRUE(cached_users());
  ASSERT_TRUE(disconnect_slack());
  const auto after = settings::get_settings();
  EXPECT_EQ(after.slack_access_token, "");
  EXPECT_EQ(after.slack_team_name, "");
  EXPECT_FALSE(after.push_to_talk);  // nothing else changes
  EXPECT_EQ(slack_status(after), std::nullopt);
  EXPECT_FALSE(cached_users());
}

}  // namespace
}  // namespace orvalo::slack
