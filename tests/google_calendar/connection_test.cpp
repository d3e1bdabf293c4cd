// The Google Calendar connection over a temporary settings store: the consent address, which
// accounts take part, the connection commands' changes, and both refreshes against a fake token
// endpoint on 127.0.0.1 (field order, invalid_grant with the same or a changed refresh token,
// the logged body cut, an empty access token).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "google_calendar/calendar_api.h"
#include "google_calendar/connection.h"
#include "logging/log.h"
#include "oauth_server/google_exchange.h"
#include "oauth_server/pending.h"
#include "platform/credential_store_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::google_calendar {
namespace {

using nlohmann::json;
using settings::AppSettings;
using settings::GoogleCalendarAccount;

// Builds settings in which the primary account takes part: connected flag, access token, refresh
// token and address. The stored access token differs from the one the fake endpoint hands out, so
// a test can tell from the text whether a refresh was written back.
AppSettings with_primary(std::string email = "me@x.com") {
  AppSettings s;
  s.google_calendar_connected = true;
  s.gmail_access_token = "old-access";
  s.gmail_refresh_token = "old-refresh";
  s.google_calendar_email = std::move(email);
  return s;
}

TEST(ConsentAddress, ParametersInOrderWithStateAndChallenge) {
  // State and challenge are given by hand, so the resulting address can be compared whole, down to
  // the order of its parameters.
  oauth_server::GoogleFlowStart flow{"0123abcd", "chal-lenge_X"};
  const auto address = consent_address("https://auth.example/", "id-1.apps", oauth_server::kGoogleRedirectUri, flow);
  // Four scopes joined by %20, with every colon and slash inside them percent-encoded. The length
  // check below guards this literal itself against a slip when a scope is edited.
  const std::string scope =
      "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.readonly%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2F"
      "contacts.readonly%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcontacts.other.readonly%20https%3A%2F%2F"
      "www.googleapis.com%2Fauth%2Fdirectory.readonly";
  EXPECT_EQ(scope.size(), 252u);
  // The scope is escaped while the redirect address keeps its plain colons and slashes, and prompt
  // carries two words joined by %20. Escaping everything alike would break this comparison.
  EXPECT_EQ(address, "https://auth.example/o/oauth2/v2/auth?client_id=id-1.apps"
                     "&redirect_uri=http://127.0.0.1:21517/gmail/callback&response_type=code&scope=" +
                         scope +
                         "&access_type=offline&prompt=select_account%20consent&state=0123abcd"
                         "&code_challenge=chal-lenge_X&code_challenge_method=S256");
}

TEST(TakingPart, PrimaryAndAddedAccounts) {
  AppSettings s = with_primary("");
  // The refresh token alone decides who takes part: "three" has an access token but nothing to
  // renew it with and is left out, while "four" has no access token yet and still counts.
  s.google_calendar_accounts = {{"two@x.com", "a2", "r2"}, {"three@x.com", "a3", ""}, {"four@x.com", "", "r4"}};
  EXPECT_TRUE(primary_takes_part(s));
  // The primary comes first, and since its address is empty here it is listed under the label
  // "Google Calendar". Added accounts follow in stored order.
  EXPECT_EQ(list_google_calendars(s), (std::vector<GoogleCalendarConnection>{
                                          {"Google Calendar", true}, {"two@x.com", false}, {"four@x.com", false}}));
  EXPECT_EQ(calendar_accounts_with_refresh_token(s.google_calendar_accounts),
            (std::vector<GoogleCalendarAccount>{{"two@x.com", "a2", "r2"}, {"four@x.com", "", "r4"}}));
  s.gmail_refresh_token.clear();  // connected, yet no refresh token: the primary does not take part
  EXPECT_FALSE(primary_takes_part(s));
  EXPECT_EQ(list_google_calendars(s).front(), (GoogleCalendarConnection{"two@x.com", false}));
  EXPECT_TRUE(google_calendar_connected(s));  // an added account alone
  // The primary's connected flag is still true at this point, but neither it nor the one added
  // account has a refresh token, so the connection as a whole counts as absent.
  s.google_calendar_accounts = {{"three@x.com", "a3", ""}};
  EXPECT_FALSE(google_calendar_connected(s));
}

// Fixture for the connection commands and refreshes. A test stores settings, calls one function,
// then reads the settings back and looks at what the fake endpoint, the opener, the emitter and
// the change counter recorded. The endpoint answers from token_status_ and token_body_ as they
// stand when a request arrives, so a test can change them between calls.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings, secrets, the hook and the pending flow are reached through free functions, so what
    // one test leaves there would be seen by the next. They are put into a known state before the
    // test body runs.
    settings::reset_stores_for_tests();
    settings_secrets::reset_for_tests();
    settings_secrets::set_credential_store(keys_);
    set_connection_changed_hook([this] { ++changes_; });
    oauth_server::set_add_account_pending(false);
    (void)oauth_server::take_pending_google_flow();
    // Status and body are fixed first, then during_refresh_ runs, and the answer leaves only when
    // this handler returns. Whatever the callback changes in the settings therefore happens after
    // the refresh has sent its token and before it learns the outcome.
    server_.route("POST", "/token", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = token_status_;
      res.set_content(token_body_, "application/json");
      if (during_refresh_) during_refresh_();
      (void)req;
    });
    server_.start();
    deps_.token_url = server_.url("/token");
    deps_.client_id = "cid";
    deps_.client_secret = "csecret";
    // A plain pointer to the fixture's own recorder; copying deps_ for a variant keeps reporting
    // to the same emitter.
    deps_.emitter = &emitter_;
  }
  void TearDown() override {
    // The hook captured this fixture by pointer, so it has to be removed before the fixture is
    // destroyed; a later change would otherwise call into a dead object.
    set_connection_changed_hook(nullptr);
    settings::reset_stores_for_tests();
    settings_secrets::set_credential_store(nullptr);
  }
  // ASSERT_TRUE inside a helper leaves just the helper: a failed save is reported, but the calling
  // test carries on.
  void store(const AppSettings& s) { ASSERT_TRUE(settings::save_settings_store(s)); }
  std::vector<std::string> opened_;
  // Stands in for the browser. The address is recorded before the failure switch is looked at, so
  // an attempt that fails is counted in opened_ too, and the switch may be flipped after the
  // opener was made.
  UrlOpener opener() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      opened_.push_back(url);
      if (open_fails_) return std::unexpected(std::string("no browser"));
      return {};
    };
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> keys_ = std::make_shared<platform::FakeCredentialStore>();
  testing::FakeHttpServer server_;
  testing::RecordingEmitter emitter_;
  RefreshDeps deps_;
  int token_status_ = 200;
  std::string token_body_ = R"({"access_token":"new-access","expires_in":3599})";
  // Empty by default and tested before the call. While set, it runs for every request to the
  // endpoint, so a test that wants an undisturbed refresh afterwards must reset it.
  std::function<void()> during_refresh_;
  // Counts calls of the connection-changed hook. It stays at 0 through ordinary refreshes and
  // their failures, and moves when invalid_grant drops the primary.
  std::atomic<int> changes_{0};
  bool open_fails_ = false;
};

TEST_F(Connection, ConnectAndAddSetTheFlagAndBeginAFlow) {
  ASSERT_TRUE(connect_google_calendar(opener()));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_FALSE(oauth_server::take_add_account_pending());
  // State and verifier are made by the call itself, so the test takes the pending flow and derives
  // the challenge from its verifier. A match shows that the address and the remembered flow belong
  // together.
  auto flow = oauth_server::take_pending_google_flow();
  ASSERT_TRUE(flow);
  EXPECT_NE(opened_[0].find("&state=" + flow->state + "&code_challenge=" + oauth_server::pkce_challenge(flow->code_verifier) +
                            "&code_challenge_method=S256"),
            std::string::npos)
      << opened_[0];

  // Without a refresh token the primary does not take part: nothing opened, flag untouched.
  AppSettings s = with_primary();
  s.gmail_refresh_token.clear();
  store(s);
  EXPECT_EQ(add_google_calendar(opener()).error(), "Connect a Google Calendar first");
  // opened_ keeps growing through the test, so 1 here is still the address from the connect above.
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_FALSE(oauth_server::take_add_account_pending());

  store(with_primary());
  open_fails_ = true;
  EXPECT_EQ(add_google_calendar(opener()).error(), "Failed to open browser: no browser");
  EXPECT_TRUE(oauth_server::take_add_account_pending());  // stays set when the browser failed
}

TEST_F(Connection, DisconnectAndRemove) {
  AppSettings s = with_primary();
  // An unusual start: not connected, waiting for a reconnect, yet with tokens still stored.
  // Disconnecting must succeed and clear the lot without relying on the connected flag.
  s.google_calendar_connected = false;
  s.google_calendar_needs_reconnect = true;
  s.google_calendar_accounts = {{"two@x.com", "a2", "r2"}};
  store(s);
  // Raised beforehand so that finding it down afterwards proves that disconnecting lowered it.
  oauth_server::set_add_account_pending(true);
  ASSERT_TRUE(disconnect_google_calendar());
  auto after = settings::get_settings();
  EXPECT_FALSE(after.google_calendar_connected);
  EXPECT_FALSE(after.google_calendar_needs_reconnect);
  // The three strings are joined because the sum is empty only when every part is.
  EXPECT_EQ(after.gmail_access_token + after.gmail_refresh_token + after.google_calendar_email, "");
  EXPECT_TRUE(after.google_calendar_accounts.empty());
  EXPECT_FALSE(oauth_server::take_add_account_pending());

  s = with_primary("me@x.com");
  s.google_calendar_accounts = {{"two@x.com", "a2", "r2"}, {"three@x.com", "a3", "r3"}};
  store(s);
  // Padded with a space, a no-break space and a tab, and partly in capitals. It matches the stored
  // "two" account only if Unicode white space is trimmed and case is ignored.
  ASSERT_TRUE(remove_google_calendar(" \u00a0TWO@X.com\t"));
  EXPECT_EQ(settings::get_settings().google_calendar_accounts,
            (std::vector<GoogleCalendarAccount>{{"three@x.com", "a3", "r3"}}));
  // The primary cannot be removed this way, even though its address matches; it is answered like
  // an unknown account, and the message shows the address in its lower-case form.
  EXPECT_EQ(remove_google_calendar("Me@X.com").error(), "No Google Calendar for me@x.com");
  EXPECT_EQ(settings::get_settings().google_calendar_email, "me@x.com");
  EXPECT_EQ(remove_google_calendar("  nobody@x.com ").error(), "No Google Calendar for nobody@x.com");
}

TEST_F(Connection, PrimaryRefreshStoresTheNewTokenOnly) {
  AppSettings s = with_primary();
  // A setting that has nothing to do with the calendar, used to notice a refresh that writes back
  // more than the token.
  s.push_to_talk = false;
  store(s);
  auto token = refresh_access_token(deps_);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "new-access");
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compared as raw text, so the order of the four fields counts as well as their values.
  EXPECT_EQ(requests[0].body, "client_id=cid&client_secret=csecret&refresh_token=old-refresh&grant_type=refresh_token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  auto after = settings::get_settings();
  EXPECT_EQ(after.gmail_access_token, "new-access");
  // The endpoint's answer holds no refresh token; the stored one must survive, or the next refresh
  // would have nothing to send.
  EXPECT_EQ(after.gmail_refresh_token, "old-refresh");
  EXPECT_FALSE(after.push_to_talk);

  // A change made while the refresh waited for Google is kept (re-read before the write).
  during_refresh_ = [] { ASSERT_TRUE(settings::update_settings([](AppSettings& x) { x.push_to_talk = true; })); };
  ASSERT_TRUE(refresh_access_token(deps_));
  EXPECT_TRUE(settings::get_settings().push_to_talk);
  EXPECT_EQ(changes_, 0);
}

TEST_F(Connection, PrimaryRefreshFailures) {
  // Nothing has been stored yet, so the call fails on the settings alone; the request count of 0
  // confirms that the endpoint was not asked.
  EXPECT_EQ(refresh_access_token(deps_).error(), "Google Calendar is not connected");
  EXPECT_EQ(server_.request_count(), 0u);
  store(with_primary());
  // The error column is a prefix: a parse failure adds further text after the colon. An empty
  // access token and a missing one are the same error, even with status 200.
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {200, R"({"access_token":""})", "No access token in refresh response"},
      {200, R"({"expires_in":5})", "No access token in refresh response"},
      {200, "not json", "Token refresh parse failed: "},
      {400, R"({"error":"invalid_request"})", "Token refresh error: 400 Bad Request"},
      {503, "", "Token refresh error: 503 Service Unavailable"},
  };
  // Settings are stored once, ahead of the loop. That works because a failure leaves the old
  // access token in place, so every row starts from the same state.
  for (const auto& c : cases) {
    token_status_ = c.status;
    token_body_ = c.body;
    auto r = refresh_access_token(deps_);
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(settings::get_settings().gmail_access_token, "old-access") << c.body;
  }
  // No server listens on this port, so there is no status to report. The message then begins
  // "Token refresh failed", as opposed to "Token refresh error" for an answer with a bad status.
  RefreshDeps closed = deps_;
  closed.token_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/token";
  EXPECT_TRUE(refresh_access_token(closed).error().starts_with("Token refresh failed: "));
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(emitter_.count(kDisconnectedEvent), 0u);
}

TEST_F(Connection, InvalidGrantDropsThePrimaryUnlessItWasReconnected) {
  AppSettings s = with_primary();
  s.google_calendar_accounts = {{"two@x.com", "a2", "r2"}};
  store(s);
  CalendarApiOptions offline;
  offline.base_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  token_status_ = 400;
  token_body_ = R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})";

  // Reconnected while the refresh was under way: nothing changes, the answer is the same.
  during_refresh_ = [] {
    // The request under way carries "old-refresh" while the settings now hold "fresh-refresh". The
    // refusal concerns a token that is no longer stored, so acting on it would throw away the new
    // connection.
    ASSERT_TRUE(settings::update_settings([](AppSettings& x) { x.gmail_refresh_token = "fresh-refresh"; }));
  };
  EXPECT_EQ(refresh_access_token(deps_).error(), "Google Calendar needs to be reconnected");
  auto kept = settings::get_settings();
  EXPECT_TRUE(kept.google_calendar_connected);
  EXPECT_EQ(kept.gmail_refresh_token, "fresh-refresh");
  EXPECT_EQ(emitter_.count(kDisconnectedEvent), 0u);
  EXPECT_EQ(changes_, 0);

  // With the callback gone, the next request sends "fresh-refresh" and that is still the stored
  // token when the refusal arrives, so this time the primary is dropped.
  during_refresh_ = nullptr;
  EXPECT_EQ(refresh_access_token(deps_).error(), "Google Calendar needs to be reconnected");
  auto dropped = settings::get_settings();
  EXPECT_FALSE(dropped.google_calendar_connected);
  EXPECT_TRUE(dropped.google_calendar_needs_reconnect);
  EXPECT_EQ(dropped.gmail_access_token + dropped.gmail_refresh_token + dropped.google_calendar_email, "");
  EXPECT_EQ(dropped.google_calendar_accounts, s.google_calendar_accounts);  // added accounts stay
  // The count was 0 after the first refusal, so this single event and the single change both
  // belong to the second.
  EXPECT_EQ(emitter_.count(kDisconnectedEvent), 1u);
  EXPECT_EQ(changes_, 1);
}

TEST_F(Connection, TheLoggedBodyIsCutAt300Characters) {
  logging::LogCapture logs;
  store(with_primary());
  token_status_ = 500;
  // The accented letter is one character but two bytes. Cutting at 300 characters leaves 290 + 1 +
  // 9; cutting at 300 bytes would leave only eight of the b's.
  token_body_ = std::string(290, 'a') + "\u00e9" + std::string(19, 'b');  // 310 characters, 311 bytes
  (void)refresh_access_token(deps_);
  std::vector<std::string> refresh_lines;
  // Other warnings may be captured too, so lines are picked by their prefix; the comparison below
  // then also requires that there is exactly one.
  for (const auto& line : logs.messages(logging::Level::Warn))
    if (line.starts_with("Google token refresh failed")) refresh_lines.push_back(line);
  EXPECT_EQ(refresh_lines, (std::vector<std::string>{"Google token refresh failed: 500 " + std::string(290, 'a') +
                                                     "\u00e9" + std::string(9, 'b')}));
}

TEST_F(Connection, AddedAccountRefresh) {
  AppSettings s = with_primary();
  // One account to refresh, one without a refresh token, and one that will be refused. "bare" sits
  // in the middle so that the final check sees positions close up after a removal.
  s.google_calendar_accounts = {{"two@x.com", "a2", "r2"}, {"bare@x.com", "a", ""}, {"three@x.com", "a3", "r3"}};
  store(s);
  EXPECT_EQ(refresh_account_token(deps_, "nobody@x.com").error(), "No Google Calendar for nobody@x.com");
  EXPECT_EQ(refresh_account_token(deps_, "bare@x.com").error(), "Google Calendar for bare@x.com has no refresh token");
  EXPECT_EQ(server_.request_count(), 0u);

  auto token = refresh_account_token(deps_, "two@x.com");
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(server_.requests().back().body, "client_id=cid&client_secret=csecret&refresh_token=r2&grant_type=refresh_token");
  auto after = settings::get_settings();
  // The record keeps its place, address and refresh token; the access token is the one part
  // replaced. The primary's access token, checked next, must not receive it.
  EXPECT_EQ(after.google_calendar_accounts[0], (GoogleCalendarAccount{"two@x.com", "new-access", "r2"}));
  EXPECT_EQ(after.gmail_access_token, "old-access");

  // A refusal that is not invalid_grant names the account and leaves it stored; otherwise the next
  // call would answer that there is no such calendar.
  token_status_ = 401;
  token_body_ = "nope";
  EXPECT_EQ(refresh_account_token(deps_, "three@x.com").error(), "Token refresh error for three@x.com");
  // The status is still 401, whereas the primary's test used 400: here the error code in the body
  // is what marks the grant as lost.
  token_body_ = R"({"error":"invalid_grant"})";
  EXPECT_EQ(refresh_account_token(deps_, "three@x.com").error(), "Google Calendar for three@x.com needs to be reconnected");
  after = settings::get_settings();
  // The refused account is removed entirely, unlike the primary, which is cleared and marked for
  // reconnecting. "bare" stays although it cannot be refreshed.
  ASSERT_EQ(after.google_calendar_accounts.size(), 2u);
  EXPECT_EQ(after.google_calendar_accounts[1].email, "bare@x.com");
  EXPECT_TRUE(after.google_calendar_connected);  // the primary is untouched
  EXPECT_EQ(emitter_.count(kDisconnectedEvent), 0u);
}

}  // namespace
}  // namespace orvalo::google_calendar
