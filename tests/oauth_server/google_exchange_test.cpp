#include "oauth_server/google_exchange.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"

namespace orvalo::oauth_server {
namespace {

using nlohmann::json;

GoogleAccountFields primary(std::string email = "me@x.com") {
  GoogleAccountFields f;
  f.gmail_access_token = "old-access";
  f.gmail_refresh_token = "old-refresh";
  f.google_calendar_email = std::move(email);
  f.google_calendar_connected = true;
  f.google_calendar_needs_reconnect = true;
  return f;
}

TEST(ApplyGoogleTokens, PrimaryAndAddedAccounts) {
  {  // consent repeated for the primary without a new refresh token
    auto f = primary();
    apply_google_tokens(f, "A", "", "me@x.com", false, true);
    EXPECT_EQ(f.gmail_access_token, "A");
    EXPECT_EQ(f.gmail_refresh_token, "old-refresh");
    EXPECT_TRUE(f.google_calendar_connected);
    EXPECT_FALSE(f.google_calendar_needs_reconnect);
  }
  {  // adding the primary's own address: a refresh of the primary
    auto f = primary();
    apply_google_tokens(f, "A", "R", "me@x.com", true, true);
    EXPECT_EQ(f.gmail_refresh_token, "R");
    EXPECT_TRUE(f.google_calendar_accounts.empty());
  }
  {  // adding an address already listed: tokens replaced, no duplicate; empty refresh keeps its own
    auto f = primary();
    f.google_calendar_accounts = {{"two@x.com", "a2", "r2"}};
    apply_google_tokens(f, "A", "", "two@x.com", true, true);
    ASSERT_EQ(f.google_calendar_accounts.size(), 1u);
    EXPECT_EQ(f.google_calendar_accounts[0], (GoogleCalendarAccountTokens{"two@x.com", "A", "r2"}));
    EXPECT_EQ(f.gmail_access_token, "old-access");
    apply_google_tokens(f, "B", "R3", "three@x.com", true, false);
    EXPECT_EQ(f.google_calendar_accounts.back(), (GoogleCalendarAccountTokens{"three@x.com", "B", "R3"}));
  }
  {  // not adding, another account: it becomes the primary and leaves the list
    auto f = primary();
    f.google_calendar_accounts = {{"two@x.com", "a2", "r2"}, {"other@x.com", "a", "r"}};
    apply_google_tokens(f, "A", "R", "two@x.com", false, true);
    EXPECT_EQ(f.google_calendar_email, "two@x.com");
    EXPECT_EQ(f.gmail_access_token, "A");
    ASSERT_EQ(f.google_calendar_accounts.size(), 1u);
    EXPECT_EQ(f.google_calendar_accounts[0].email, "other@x.com");
  }
  {  // not adding, address unknown: tokens stored, primary address kept; no calendar scope
    auto f = primary();
    f.google_calendar_connected = false;
    apply_google_tokens(f, "A", "R", std::nullopt, false, false);
    EXPECT_EQ(f.google_calendar_email, "me@x.com");
    EXPECT_FALSE(f.google_calendar_connected);  // left as it was
    EXPECT_FALSE(f.google_calendar_needs_reconnect);
  }
}

class GoogleExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("POST", "/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      token_params_ = {};
      for (const auto& [k, v] : req.params) token_params_[k] = v;
      res.status = token_status_;
      res.set_content(token_body_, "application/json");
    });
    server_.route("GET", "/oauth2/v2/userinfo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      userinfo_auth_ = req.get_header_value("Authorization");
      res.status = userinfo_status_;
      res.set_content(userinfo_body_, "application/json");
    });
    server_.start();
    set_add_account_pending(false);
  }

  GoogleExchange exchange() {
    GoogleExchangeDeps deps;
    deps.token_url = server_.url("/token");
    deps.userinfo_url = server_.url("/oauth2/v2/userinfo");
    deps.client_id = "cid";
    deps.client_secret = "csecret";
    deps.emitter = &emitter_;
    deps.load_settings = [this] { return stored_; };
    deps.write_settings = [this](const GoogleAccountFields& f) {
      stored_ = f;
      ++writes_;
    };
    deps.refresh_next_meeting = [this] { ++meeting_refreshes_; };
    deps.show_main_window = [this] { ++shown_; };
    return GoogleExchange(deps);
  }

  testing::FakeHttpServer server_;
  testing::RecordingEmitter emitter_;
  std::mutex mutex_;
  std::map<std::string, std::string> token_params_;
  int token_status_ = 200;
  std::string token_body_ = R"({"access_token":"AT","refresh_token":"RT","scope":"email https://x/auth/calendar"})";
  int userinfo_status_ = 200;
  std::string userinfo_body_ = R"({"email":"  Me@Example.COM "})";
  std::string userinfo_auth_;
  GoogleAccountFields stored_;
  int writes_ = 0, meeting_refreshes_ = 0, shown_ = 0;
  logging::LogCapture logs_;
};

TEST_F(GoogleExchangeTest, TokenRequestCarriesTheCodeAndThePkceVerifier) {
  ASSERT_TRUE(exchange().run("4/abc", "verifier-123"));
  EXPECT_EQ(token_params_, (std::map<std::string, std::string>{{"code", "4/abc"},
                                                               {"client_id", "cid"},
                                                               {"client_secret", "csecret"},
                                                               {"redirect_uri", kGoogleRedirectUri},
                                                               {"grant_type", "authorization_code"},
                                                               {"code_verifier", "verifier-123"}}));
  auto body = server_.requests().at(0).body;
  EXPECT_TRUE(body.starts_with("code=4%2Fabc&client_id=cid&")) << body;
  EXPECT_EQ(userinfo_auth_, "Bearer AT");
  EXPECT_EQ(stored_.gmail_access_token, "AT");
  EXPECT_EQ(stored_.gmail_refresh_token, "RT");
  EXPECT_EQ(stored_.google_calendar_email, "me@example.com");  // trimmed, lower case
  EXPECT_TRUE(stored_.google_calendar_connected);
  EXPECT_EQ(emitter_.count("gmail-connected"), 1u);
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(meeting_refreshes_, 1);
  EXPECT_TRUE(logs_.contains("Gmail connected successfully"));
  EXPECT_FALSE(logs_.contains("4/abc"));
}

TEST_F(GoogleExchangeTest, FailuresAreAnnouncedAndTouchNothing) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {400, R"({"error":"invalid_grant"})", R"(Token exchange error: {"error":"invalid_grant"})"},
      {200, "not json", "Token parse failed: "},
      {200, R"({"refresh_token":"R"})", "No access token in response"},
      {200, R"({"access_token":7})", "No access token in response"},
  };
  for (const auto& c : cases) {
    token_status_ = c.status;
    token_body_ = c.body;
    auto r = exchange().run("code", "v");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(emitter_.named("gmail-connect-error").back().payload.get<std::string>(), r.error());
  }
  EXPECT_EQ(writes_, 0);
  EXPECT_EQ(emitter_.count("gmail-connected"), 0u);

  GoogleExchangeDeps deps;
  deps.token_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/token";
  deps.emitter = &emitter_;
  auto r = GoogleExchange(deps).run("code", "v");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Token request failed: ")) << r.error();
}

TEST_F(GoogleExchangeTest, AddingNeedsTheAccountAddress) {
  set_add_account_pending(true);
  token_status_ = 500;
  ASSERT_FALSE(exchange().run("c", "v"));
  EXPECT_TRUE(take_add_account_pending());  // a failure before the tokens leaves the flag set

  set_add_account_pending(true);
  token_status_ = 200;
  userinfo_status_ = 500;
  auto r = exchange().run("c", "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't read which Google account you signed in with");
  EXPECT_FALSE(take_add_account_pending());  // consumed
  EXPECT_EQ(writes_, 0);

  // Not adding: the tokens are stored all the same and the primary address kept.
  stored_.google_calendar_email = "keep@x.com";
  ASSERT_TRUE(exchange().run("c", "v"));
  EXPECT_EQ(stored_.google_calendar_email, "keep@x.com");
  EXPECT_EQ(stored_.gmail_access_token, "AT");
}

}  // namespace
}  // namespace orvalo::oauth_server
