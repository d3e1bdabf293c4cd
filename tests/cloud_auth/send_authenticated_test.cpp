/*
 * Sends requests through a real CloudAuth to HTTP servers on this machine and checks what goes
 * out, what comes back, and which events and log lines appear. The fixture wires the CloudAuth to
 * a fake clock, a fake sleeper, a Reachability and a recording emitter, so token expiry and the
 * offline window follow the test's own time. A typical test sets a session, chooses the server's
 * reply, may arrange a refreshed token, then calls send_authenticated with a counting builder. The
 * last tests need no server: they check how service URLs are chosen and how HTTP dates are read.
 */
#include "cloud_auth/cloud_auth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ctime>

#include "cloud_auth/deployment.h"
#include "cloud_auth/endpoints.h"
#include "core/http_date.h"
#include "jwt.h"
#include "logging/log.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/recording_emitter.h"
#include "support/scripted_http_server.h"
#include "support/temp_env.h"

namespace orvalo::cloud_auth {
namespace {

using namespace std::chrono_literals;
using core::http::Request;
using nlohmann::json;
using test::make_token;

// Uses gmtime_r because the text says GMT whatever the local time zone is. The day and month names
// follow the C locale, so that must stay at its English default.
std::string http_date(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

class SendAuthenticated : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("POST", "/v", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<void(const httplib::Request&, httplib::Response&)> reply;
      {
        std::lock_guard lock(reply_mutex_);
        // Copies the reply under the lock and calls it after the lock is released, so a slow reply
        // does not block reply_with. With no reply set, the route answers 200 "ok".
        reply = reply_;
      }
      if (reply) reply(req, res);
      else res.set_content("ok", "text/plain");
    });
    server_.start();
    // Without a handle the CloudAuth cannot ask for a token refresh; RefreshShortcuts checks that
    // case.
    auth_.set_app_handle(&emitter_);
  }

  void reply_with(std::function<void(const httplib::Request&, httplib::Response&)> reply) {
    std::lock_guard lock(reply_mutex_);
    reply_ = std::move(reply);
  }

  // The web interface: answers auth-refresh-requested by handing over `token`.
  void deliver_on_refresh(std::string token) {
    // The session is replaced inside the emit call itself, so the new token is in place before any
    // waiting starts. The token is captured by value because the handler outlives this function's
    // argument.
    emitter_.on_emit([this, token](const testing::EmittedEvent& e) {
      if (e.event == "auth-refresh-requested") auth_.sessions().set(AuthSession{token, "dev-1"});
    });
  }

  // Each run adds to `builds_`, which lets a test tell a request that was held back before
  // building from one that was built and sent, or built again for a resend. An empty `url` means
  // the fixture's own route.
  RequestBuilder builder(std::string url = "") {
    if (url.empty()) url = server_.url("/v");
    return [this, url](core::http::Client&) -> std::expected<Request, std::string> {
      ++builds_;
      Request r;
      r.method = "POST";
      r.url = url;
      r.body = "audio";
      r.timeout = 10s;
      return r;
    };
  }

  // Expiry claims and Date headers are derived from the same fake clock the CloudAuth reads; the
  // system clock would make them drift apart.
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  }
  // One hour left is enough for the token to go out without a refresh. Under a still clock, two
  // calls with the same `sub` give the same string.
  std::string fresh_token(std::string sub = "user-1") { return make_token({{"sub", sub}, {"exp", now() + 3600}}); }

  // Declared first because the sleeper, the Reachability and the CloudAuth all refer to it, and
  // members are built in declaration order.
  testing::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  network::Reachability reach_{clock_};
  CloudAuth auth_{{.client = nullptr, .reachability = &reach_, .clock = &clock_, .sleeper = &sleeper_}};
  testing::RecordingEmitter emitter_;
  testing::FakeHttpServer server_;
  std::mutex reply_mutex_;
  std::function<void(const httplib::Request&, httplib::Response&)> reply_;
  int builds_ = 0;
  logging::LogCapture logs_;
};

TEST_F(SendAuthenticated, OnlyBackgroundRequestsGoOutWhileOffline) {
  auth_.sessions().set(AuthSession{fresh_token(), "dev-1"});
  reach_.set_network_online(false);
  for (auto feature : {CloudFeature::Dictation, CloudFeature::Meetings, CloudFeature::ReadAloud,
                       CloudFeature::QuickAsk, CloudFeature::Transforms}) {
    auto res = auth_.send_authenticated(feature, true, builder());
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind, CloudError::Kind::Offline);
    EXPECT_EQ(res.error().text(), "not sent: this computer is offline");
    EXPECT_EQ(res.error().debug(), "Offline(NoNetwork)");
  }
  // The offline check comes before the builder runs, so a held request costs no building work,
  // such as encoding audio.
  EXPECT_EQ(builds_, 0);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(logs_.contains("cloud (Dictation): not sent, this computer is offline"));

  // Background requests still go out, which is how the cloud can prove the OS flag wrong while the
  // other features are held.
  auto background = auth_.send_authenticated(CloudFeature::Background, true, builder());
  ASSERT_TRUE(background) << background.error().text();
  EXPECT_EQ(server_.request_count(), 1u);
  // The cloud answered although the OS said offline: trust the cloud from now on.
  EXPECT_FALSE(reach_.offline_reason());
}

// An answer collected in memory is bounded even when the caller named no bound: a 401 of 100 MiB
// (whose body the refusal test reads) ends at the bound with the client's error, recorded as a
// network error; a caller's own bound is kept.
TEST_F(SendAuthenticated, ACollectedAnswerIsAlwaysBounded) {
  auth_.sessions().set(AuthSession{fresh_token(), "dev-1"});
  auto sent = std::make_shared<testing::SentCount>();
  // 100 MiB is 104857600 bytes, well over the default bound of 67108864 (64 MiB), so the bound is
  // what ends the answer.
  reply_with(testing::oversized_answer(100ull << 20, sent, "application/json", false, 401, R"({"error":")"));
  auto res = auth_.send_authenticated(CloudFeature::Dictation, true, builder());
  ASSERT_FALSE(res) << res->status;
  EXPECT_EQ(res.error().kind, CloudError::Kind::Network);
  EXPECT_EQ(res.error().text(), "network error: the answer is larger than 67108864 bytes");
  // The server sees the cut on its own side a little later than the client returns, hence the
  // polling.
  EXPECT_TRUE(testing::eventually([&] { return sent->cut.load(); }));

  // Wraps the normal builder and only adds a bound. The result is used without a check because
  // that builder always returns a request.
  auto tight = [this](core::http::Client& client) {
    auto r = builder()(client);
    r->max_body_bytes = 1000;
    return r;
  };
  // 4096 bytes is over the caller's 1000 but far under the default, so only the caller's bound can
  // cause this error. That the call goes out at all shows the first overrun did not open the
  // offline window.
  reply_with(testing::oversized_answer(4096, sent));
  auto own = auth_.send_authenticated(CloudFeature::Dictation, true, tight);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().text(), "network error: the answer is larger than 1000 bytes");
}

TEST_F(SendAuthenticated, SessionHeadersOrSignedOut) {
  // The second argument says whether a session is required. With true and no session, the call
  // fails before sending.
  auto signed_out = auth_.send_authenticated(CloudFeature::Dictation, true, builder());
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().text(), "requires sign-in (no auth session)");
  EXPECT_EQ(server_.request_count(), 0u);

  // With false the same call goes out without a session, and then carries neither the token nor
  // the device header.
  auto anonymous = auth_.send_authenticated(CloudFeature::Dictation, false, builder());
  ASSERT_TRUE(anonymous);
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_FALSE(seen[0].has_header("X-Orvalo-Device-ID"));

  const auto token = fresh_token();
  auth_.sessions().set(AuthSession{token, "dev-7"});
  auto res = auth_.send_authenticated(CloudFeature::Dictation, true, builder());
  ASSERT_TRUE(res);
  seen = server_.requests();
  EXPECT_EQ(seen.back().header("Authorization"), "Bearer " + token);
  EXPECT_EQ(seen.back().header("X-Orvalo-Device-ID"), "dev-7");
  EXPECT_EQ(seen.back().body, "audio");
  EXPECT_EQ(emitter_.count("auth-refresh-requested"), 0u);
}

TEST_F(SendAuthenticated, ExpiredTokenWithoutRefreshFailsWithoutSending) {
  // Expired one second ago. No refresh handler is installed, so the request for a new token stays
  // unanswered.
  auth_.sessions().set(AuthSession{make_token({{"exp", now() - 1}}), "dev-1"});
  auto res = auth_.send_authenticated(CloudFeature::ReadAloud, true, builder());
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, CloudError::Kind::RefreshFailed);
  EXPECT_EQ(res.error().text(), "sign-in token expired and no refreshed one arrived");
  // An expired token is not sent in the hope that it still works: neither the builder nor the
  // server is reached.
  EXPECT_EQ(builds_, 0);
  EXPECT_EQ(server_.request_count(), 0u);
  auto asked = emitter_.named("auth-refresh-requested");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].window, "main");
  EXPECT_TRUE(asked[0].payload.is_null());
  auto failed = emitter_.named("cloud-auth-refresh-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].window, "main");
  // The payload names the feature in camel case, while the log lines write it as ReadAloud.
  EXPECT_EQ(failed[0].payload, "readAloud");
  // It waited the full 5 s in 50 ms polls.
  EXPECT_EQ(sleeper_.sleeps().size(), 100u);
  EXPECT_TRUE(logs_.contains("cloud auth (ReadAloud): sign-in token is Expired; asking for a fresh one"));
  EXPECT_TRUE(logs_.contains("cloud auth: no refreshed sign-in token after 5000ms"));
}

TEST_F(SendAuthenticated, SecondRequestForTheSameDeadTokenDoesNotWaitAgain) {
  const auto dead = make_token({{"exp", now() - 1}});
  auth_.sessions().set(AuthSession{dead, "dev-1"});
  ASSERT_FALSE(auth_.send_authenticated(CloudFeature::Dictation, true, builder()));
  // The sleeper's list keeps growing, so an unchanged length after the next call means that call
  // did not wait.
  const auto waits = sleeper_.sleeps().size();
  clock_.advance(10s);
  auto second = auth_.send_authenticated(CloudFeature::Dictation, true, builder());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, CloudError::Kind::RefreshFailed);
  EXPECT_EQ(sleeper_.sleeps().size(), waits);
  EXPECT_EQ(emitter_.count("auth-refresh-requested"), 2u);  // the event still goes out
  EXPECT_TRUE(logs_.contains("cloud auth: a refresh for this token failed moments ago; not waiting again"));

  // This is 31 s after the second attempt, so the 30 s are over whichever of the two failures they
  // are counted from. The third call therefore waits again.
  clock_.advance(31s);  // the memory lasts 30 s
  ASSERT_FALSE(auth_.send_authenticated(CloudFeature::Dictation, true, builder()));
  EXPECT_GT(sleeper_.sleeps().size(), waits);
}

TEST_F(SendAuthenticated, ExpiredTokenIsReplacedByTheRefreshedOne) {
  // Expiry equal to the current second already counts as expired.
  auth_.sessions().set(AuthSession{make_token({{"exp", now()}}), "dev-1"});
  const auto fresh = fresh_token();
  deliver_on_refresh(fresh);
  auto res = auth_.send_authenticated(CloudFeature::Dictation, true, builder());
  ASSERT_TRUE(res);
  // The very first request carries the fresh token, so the expired one never reached the server.
  EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(emitter_.count("cloud-auth-refresh-failed"), 0u);
  EXPECT_TRUE(logs_.contains("cloud auth: refreshed sign-in token arrived after 0ms"));
}

TEST_F(SendAuthenticated, RefusedTokenIsRefreshedOnceAndSentAgain) {
  const auto old_token = fresh_token();
  // The later expiry makes this string differ from `old_token`. With equal claims the two would be
  // identical, and the reply below could not tell them apart.
  const auto new_token = make_token({{"sub", "user-1"}, {"exp", now() + 7200}});
  auth_.sessions().set(AuthSession{old_token, "dev-1"});
  deliver_on_refresh(new_token);
  reply_with([&](const httplib::Request& req, httplib::Response& res) {
    // Answers by token, so the call can succeed only if the resend really carries the new one.
    if (req.get_header_value("Authorization") == "Bearer " + old_token) {
      res.status = 401;
      res.set_content(R"({"error":"invalid_token"})", "application/json");
    } else {
      res.set_content("transcribed", "text/plain");
    }
  });
  auto res = auth_.send_authenticated(CloudFeature::Dictation, true, builder());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "transcribed");
  // The request is built anew for the resend; the first one is not reused with its old header.
  EXPECT_EQ(builds_, 2);
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(emitter_.count("auth-refresh-requested"), 1u);
  EXPECT_EQ(emitter_.count("cloud-auth-refresh-failed"), 0u);
  EXPECT_TRUE(logs_.contains("cloud auth (Dictation): worker refused the sign-in token; refreshing once"));
  EXPECT_TRUE(logs_.contains("cloud auth (Dictation): sending again with the refreshed token"));
}

TEST_F(SendAuthenticated, SecondRefusalIsReturnedAndAnnouncedOnce) {
  auth_.sessions().set(AuthSession{fresh_token(), "dev-1"});
  deliver_on_refresh(make_token({{"sub", "user-1"}, {"exp", now() + 7200}}));
  // Refuses whatever token arrives, so only the limit of one refresh stops the exchange.
  reply_with([](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    // A "code" of "unauthorized" counts as a refusal of the token, just as an "error" of
    // "invalid_token" does in the test above.
    res.set_content(R"({"code":"unauthorized"})", "application/json");
  });
  auto res = auth_.send_authenticated(CloudFeature::Meetings, true, builder());
  // A 401 that remains after the refresh comes back as an answer, not as a CloudError, so callers
  // must check the status themselves.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, R"({"code":"unauthorized"})");  // still readable by the caller
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(emitter_.count("auth-refresh-requested"), 1u);
  auto failed = emitter_.named("cloud-auth-refresh-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].payload, "meetings");
}

TEST_F(SendAuthenticated, PlainUnauthorizedIsNotARefusalOfTheToken) {
  auth_.sessions().set(AuthSession{fresh_token(), "dev-1"});
  reply_with([](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    // The status alone is not enough: this body does not name the token as the cause, so there is
    // no refresh, no resend and no event.
    res.set_content("Unauthorized", "text/plain");
  });
  auto res = auth_.send_authenticated(CloudFeature::Dictation, true, builder());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  EXPECT_EQ(res->body, "Unauthorized");
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(emitter_.events().size(), 0u);
}

TEST_F(SendAuthenticated, ExpiringTokenGoesOutOldAndIsNotRefreshedTwice) {
  // With 30 s left the token is still valid but close to its end: a refresh is asked for, and
  // since none arrives the old token is sent.
  const auto expiring = make_token({{"exp", now() + 30}});
  auth_.sessions().set(AuthSession{expiring, "dev-1"});
  reply_with([](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    // The marker is recognised in plain text too, not only inside JSON.
    res.set_content("invalid_token", "text/plain");
  });
  auto res = auth_.send_authenticated(CloudFeature::QuickAsk, true, builder());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + expiring);
  // The refusal does not ask a second time, because this call has already used its one refresh. It
  // still announces the failure once.
  EXPECT_EQ(emitter_.count("auth-refresh-requested"), 1u);
  ASSERT_EQ(emitter_.count("cloud-auth-refresh-failed"), 1u);
  EXPECT_EQ(emitter_.named("cloud-auth-refresh-failed")[0].payload, "quickAsk");
}

TEST_F(SendAuthenticated, BackgroundRefusalSendsNoEvent) {
  // Past its expiry and with no refresh arriving, just like the ReadAloud case. The caller gets
  // the same error, but a background feature does not announce it to the window.
  auth_.sessions().set(AuthSession{make_token({{"exp", now() - 5}}), "dev-1"});
  auto res = auth_.send_authenticated(CloudFeature::Background, true, builder());
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, CloudError::Kind::RefreshFailed);
  EXPECT_EQ(emitter_.count("cloud-auth-refresh-failed"), 0u);
}

TEST_F(SendAuthenticated, RefusedConnectionOpensTheOfflineWindowAndAnAnswerClosesIt) {
  auth_.sessions().set(AuthSession{fresh_token(), "dev-1"});
  // Nothing listens on this port, so the connection itself fails, which is the kind of failure
  // that opens the window.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/v";
  auto refused = auth_.send_authenticated(CloudFeature::Dictation, true, builder(dead));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CloudError::Kind::Network);
  EXPECT_TRUE(refused.error().text().starts_with("network error: ")) << refused.error().text();
  EXPECT_EQ(reach_.offline_reason(), network::OfflineReason::RecentFailure);
  EXPECT_TRUE(logs_.contains("network: could not connect to Orvalo's cloud; on-device for up to 60s"));

  // Taken after the refused call, which did run the builder; the held call must leave the count as
  // it is.
  const int builds = builds_;
  auto held = auth_.send_authenticated(CloudFeature::Dictation, true, builder());
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text(), "not sent: Orvalo's cloud could not be reached moments ago");
  EXPECT_EQ(builds_, builds);

  int hook_runs = 0;
  // Installed only after the window has opened, so the one run counted below belongs to its
  // closing.
  reach_.set_reachability_hook([&] { ++hook_runs; });
  reply_with([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  // Has to be a background request, since any Dictation call would be held until the window ends.
  auto background = auth_.send_authenticated(CloudFeature::Background, true, builder());
  ASSERT_TRUE(background);
  EXPECT_EQ(background->status, 500);  // any answer counts as reachable
  EXPECT_FALSE(reach_.offline_reason());
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(logs_.contains("network: Orvalo's cloud is reachable again"));
}

// The cloud calls of a session ride on one kept-alive connection through the shared client: no
// handshake per call, also for the resend after a refused token.
TEST_F(SendAuthenticated, CallsShareOneKeptAliveConnection) {
  // Exactly one request, the one with `nth` equal to 1, is refused; the resend gets the normal
  // answer.
  testing::ScriptedHttpServer cloud([](const testing::ScriptedRequest&, std::size_t nth) {
    if (nth == 1) return testing::ScriptedReply::answer(401, R"({"error":"invalid_token"})");
    return testing::ScriptedReply::answer(200, R"({"text":"hello"})");
  });
  auth_.sessions().set(AuthSession{fresh_token("user-1"), "dev-1"});
  // A different subject makes the tokens differ, as both have the same expiry under the still
  // clock.
  deliver_on_refresh(fresh_token("user-2"));
  for (int call = 0; call < 3; ++call) {
    auto res = auth_.send_authenticated(CloudFeature::Dictation, true, builder(cloud.url("/transcribe")));
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"text":"hello"})");
  }
  EXPECT_EQ(cloud.requests().size(), 4u);  // three calls, one of them sent again after the refresh
  // Four requests on one connection also means the refused answer was read to its end, since
  // HTTP/1.1 can reuse a connection only then.
  EXPECT_EQ(cloud.connections(), 1);
}

TEST_F(SendAuthenticated, BuildErrorsRecordNothing) {
  auth_.sessions().set(AuthSession{fresh_token(), "dev-1"});
  auto res = auth_.send_authenticated(CloudFeature::Dictation, true,
                                      [](core::http::Client&) -> std::expected<Request, std::string> {
                                        return std::unexpected("bad audio");
                                      });
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "could not build the request: bad audio");
  EXPECT_EQ(res.error().debug(), "Build(bad audio)");
  // A builder's failure says nothing about the network, so the offline window stays closed.
  EXPECT_FALSE(reach_.offline_reason());
}

TEST_F(SendAuthenticated, ClockSkewIsAnnouncedWhileLargeAndOnceWhenBack) {
  auth_.sessions().set(AuthSession{fresh_token(), "dev-1"});
  std::int64_t skew = 0;
  bool with_age = false;
  reply_with([&](const httplib::Request&, httplib::Response& res) {
    // A positive skew means this computer is ahead: with 300 the server's Date lies 300 s behind
    // the fake clock.
    res.set_header("Date", http_date(now() - skew));
    if (with_age) res.set_header("Age", "10");
    res.set_content("ok", "text/plain");
  });
  // ASSERT_TRUE needs a function returning void, which this lambda is. A failure leaves only the
  // lambda, not the whole test.
  auto send = [&](std::int64_t s) {
    skew = s;
    ASSERT_TRUE(auth_.send_authenticated(CloudFeature::Dictation, true, builder()));
  };
  // One second under the limit: no event. At 300 in either direction there is one.
  send(299);
  EXPECT_EQ(emitter_.count("clock-skew-detected"), 0u);
  send(-300);
  send(300);
  // Back to zero after a large skew gives one event with payload 0, so a warning can be taken
  // down. The second zero changes nothing and gives none, which makes three events in all.
  send(0);
  send(0);
  auto events = emitter_.named("clock-skew-detected");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, -300);
  EXPECT_EQ(events[1].payload, 300);
  EXPECT_EQ(events[2].payload, 0);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_TRUE(logs_.contains("cloud auth: this computer's clock is 300s off the cloud's"));

  // An Age header marks an answer from a cache, whose Date is old by nature. Even 1000 s must then
  // not count as skew.
  with_age = true;
  send(1000);
  EXPECT_EQ(emitter_.count("clock-skew-detected"), 3u);
}

TEST_F(SendAuthenticated, RefreshShortcuts) {
  // No session: nothing to refresh.
  EXPECT_FALSE(auth_.request_token_refresh("stale"));
  // Somebody already refreshed: the new session comes back without an event.
  auth_.sessions().set(AuthSession{"newer", "d"});
  // The given token is no longer the current one, which is how an earlier refresh is recognised.
  EXPECT_EQ(auth_.request_token_refresh("stale")->access_token, "newer");
  EXPECT_EQ(emitter_.events().size(), 0u);
  // Offline: no event.
  reach_.set_network_online(false);
  // This time the token is the current one, so a refresh would be needed and only the offline
  // state stops it.
  EXPECT_FALSE(auth_.request_token_refresh("newer"));
  EXPECT_EQ(emitter_.events().size(), 0u);
  EXPECT_TRUE(logs_.contains("cloud auth: offline; not asking for a sign-in token refresh"));
  // No application handle yet.
  CloudAuth early({.client = nullptr, .reachability = &reach_, .clock = &clock_, .sleeper = &sleeper_});
  // Online again, so that the missing handle and not the offline check is what ends the next
  // request.
  reach_.set_network_online(true);
  early.sessions().set(AuthSession{"t", "d"});
  EXPECT_FALSE(early.request_token_refresh("t"));
  EXPECT_TRUE(logs_.contains("cloud auth: no app handle yet; cannot ask for a token refresh"));
}

TEST(CloudServiceUrl, ReplacesEveryTrailingTranscribe) {
  testing::TempEnv env;
  struct Case {
    std::string stt;
    std::string expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/transcribe", "http://127.0.0.1:9/speech"},
      {"http://h/transcribe/transcribe", "http://h/speech"},
      {"http://h/api", "http://h/api/speech"},
      {"http://h/", "http://h//speech"},
      {"", "/speech"},
  };
  for (const auto& c : cases) {
    env.set("ORVALO_STT_URL", c.stt);
    EXPECT_EQ(cloud_stt_url(), c.stt);
    EXPECT_EQ(cloud_service_url("/speech"), c.expected) << c.stt;
  }
  // nullopt removes the variable, which differs from setting it to empty. The configured base is
  // used then, with "/transcribe" added for speech-to-text and replaced for other services.
  env.set("ORVALO_STT_URL", std::nullopt);
  auto config = cloud_config();
  config.speech_worker_base = "http://127.0.0.1:5";
  set_cloud_config(config);
  EXPECT_EQ(cloud_stt_url(), "http://127.0.0.1:5/transcribe");
  EXPECT_EQ(cloud_service_url("/meeting-chat"), "http://127.0.0.1:5/meeting-chat");
  // The byte 0xff cannot occur in UTF-8, so this value counts as not set and the configured base
  // returns.
  env.set("ORVALO_STT_URL", "http://h/\xff/transcribe");  // not UTF-8: ignored
  EXPECT_EQ(cloud_stt_url(), "http://127.0.0.1:5/transcribe");
}

// The voices sit on the cloud's API like every other cloud path: the deployment file's
// `cloud_api_base` moves them (and ORVALO_STT_URL, which moves the others); ORVALO_TTS_URL wins.
TEST(TtsWorkerUrl, EnvironmentThenTheCloudApiBase) {
  testing::TempEnv env;
  // Both variables are removed first, so values from the surrounding environment cannot outrank
  // the deployment's base.
  env.set("ORVALO_TTS_URL", std::nullopt);
  env.set("ORVALO_STT_URL", std::nullopt);
  // The configuration is shared by the whole process, so it is kept here and put back at the end.
  const auto before = cloud_config();
  set_cloud_config(apply_deployment(before, Deployment{.cloud_api_base = "http://127.0.0.1:7"}));
  EXPECT_EQ(tts_worker_url(), "http://127.0.0.1:7");
  EXPECT_EQ(tts_worker_url() + "/speech", cloud_service_url("/speech"));
  // Unlike ORVALO_STT_URL, this variable loses its trailing slashes, and an empty value counts as
  // not set.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"http://127.0.0.1:9//", "http://127.0.0.1:9"},
      {"", "http://127.0.0.1:7"},                  // empty: the cloud API's base
      {"http://h/\xff", "http://127.0.0.1:7"},     // not UTF-8: ignored
  };
  for (const auto& [value, expected] : cases) {
    env.set("ORVALO_TTS_URL", value);
    EXPECT_EQ(tts_worker_url(), expected) << value;
  }
  env.set("ORVALO_TTS_URL", std::nullopt);
  env.set("ORVALO_STT_URL", "http://127.0.0.1:8/transcribe");
  // The speech-to-text address without "/transcribe" serves as the base and outranks the
  // configured port 7.
  EXPECT_EQ(tts_worker_url(), "http://127.0.0.1:8");
  env.set("ORVALO_STT_URL", std::nullopt);
  // Nothing named anywhere: the built-in API, the same one speech-to-text uses.
  set_cloud_config(CloudConfig{});
  EXPECT_EQ(tts_worker_url(), CloudConfig{}.speech_worker_base);
  set_cloud_config(before);
}

TEST(HttpDate, ParsesTheFormsHttpUses) {
  EXPECT_EQ(core::parse_rfc2822("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  // The weekday may be left out and the day may have one digit.
  EXPECT_EQ(core::parse_rfc2822("6 Nov 1994 08:49:37 +0000"), 784111777);
  // The offset is subtracted: 09:49:37 at +0100 is 08:49:37 GMT. EST in the next case lies five
  // hours behind, so 03:49:37 gives the same instant.
  EXPECT_EQ(core::parse_rfc2822("Sun, 06 Nov 1994 09:49:37 +0100"), 784111777);
  EXPECT_EQ(core::parse_rfc2822("Sun, 06 Nov 1994 03:49:37 EST"), 784111777);
  // Seconds left out count as zero: 784111777 - 37 = 784111740.
  EXPECT_EQ(core::parse_rfc2822("Sun, 06 Nov 1994 08:49 GMT"), 784111740);
  // The older form with dashes and a two-digit year is refused.
  EXPECT_FALSE(core::parse_rfc2822("Sunday, 06-Nov-94 08:49:37 GMT"));
  // A day the month does not have is refused, not carried over into March.
  EXPECT_FALSE(core::parse_rfc2822("Sun, 31 Feb 1994 08:49:37 GMT"));
  EXPECT_FALSE(core::parse_rfc2822("Sun, 06 Nov 1994 08:49:37 GMT\x01"));
  EXPECT_FALSE(core::parse_rfc2822("yesterday"));
  EXPECT_FALSE(core::parse_rfc2822(""));
}

}  // namespace
}  // namespace orvalo::cloud_auth
