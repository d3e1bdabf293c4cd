// The whole sign-in against a fake connection broker on 127.0.0.1, with a recording link opener in
// place of the browser and plain sockets making the browser's requests to the loopback listener.
#include "zoom_sign_in/sign_in.h"

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/bootstrap.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "core/json/codec.h"
#include "core/rfc3339.h"
#include "network/url.h"
#include "oauth_server/pending.h"
#include "platform/credential_store_fake.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "zoom/credentials.h"
#include "zoom/messages.h"
#include "zoom/operation.h"
#include "zoom/removal.h"
#include "zoom/sealing.h"
#include "zoom_broker/connection.h"
#include "zoom_broker/messages.h"
#include "zoom_broker/status.h"
#include "zoom_sign_in/loopback_browser.h"
#include "zoom_sign_in/messages.h"

namespace orvalo::zoom_sign_in {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::get;
using test::send_request;
using test::status_of;

constexpr std::string_view kClientId = "zoom-client-id-0123456";
constexpr std::string_view kRedirect = "https://orvalo.test/auth/zoom/callback";
constexpr std::string_view kAttempt = "attempt-0123456789abcdef";
const zoom::Lease kNewLease{"install-new-0123456789", "generation-new-0123456789"};
const zoom::Lease kOldLease{"install-old-0123456789", "generation-old-0123456789"};

std::string rfc3339_in(std::chrono::seconds offset) {
  return core::format_rfc3339_utc_seconds(std::chrono::system_clock::now() + offset);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The broker of the maker's web service: start, exchange and status, each answering what the row
// set (by default a good attempt, a good session and an active lease), and only for the cloud token.
class FakeBroker {
 public:
  FakeBroker() {
    server_.route("POST", "/api/zoom/connection/(start|exchange|status|disconnect)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    if (req.get_header_value("Authorization") != "Bearer cloud-token") {
                      res.status = 401;
                      return;
                    }
                    const std::string action = req.matches[1];
                    std::lock_guard lock(mutex_);
                    const auto& [status, body] = replies_[action];
                    res.status = status;
                    res.set_content(body, "application/json");
                  });
    server_.start();
    start(json{{"attemptId", kAttempt}, {"expiresAt", rfc3339_in(600s)}, {"clientId", kClientId},
               {"redirectUri", kRedirect}});
    exchange(json{{"installId", kNewLease.install_id}, {"generation", kNewLease.generation},
                  {"accessToken", "zoom-access-new"}, {"refreshToken", "zoom-refresh-new"}, {"expiresIn", 3600}});
    reply("status", 200, R"({"status":"active"})");
    reply("disconnect", 200, "{}");
  }
  void reply(const std::string& action, int status, std::string body) {
    std::lock_guard lock(mutex_);
    replies_[action] = {status, std::move(body)};
  }
  void start(const json& body) { reply("start", 200, body.dump()); }
  void exchange(const json& body) { reply("exchange", 200, body.dump()); }
  std::string base() const { return server_.url("/api/zoom/connection"); }
  std::vector<testing::RecordedRequest> requests() const { return server_.requests(); }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.path.substr(r.path.rfind('/') + 1));
    return out;
  }

 private:
  testing::FakeHttpServer server_;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> replies_;
};

// One isolated account with a cloud session, the broker, the listener's port and the opener.
class World {
 public:
  World() {
    zoom::set_zoom_credential_store(store_);
    accounts::reset_account_state_for_tests();
    accounts::ActiveAccount account;
    account.slot = "slot-a";
    account.account_dir = env_.root() / "accounts" / "slot-a";
    fs::create_directories(account.account_dir);
    EXPECT_TRUE(accounts::record_active_account(account));
    cloud_auth::set_session(cloud_auth::AuthSession{"cloud-token", "device-1"});
    auto config = cloud_auth::cloud_config();
    config.zoom_broker_base = broker_.base();
    config.zoom_app_client_id = std::string(kClientId);
    config.zoom_redirect_uri = std::string(kRedirect);
    config.zoom_web_base = "https://zoom.test";
    cloud_auth::set_cloud_config(config);
    zoom_broker::clear_zoom_status_cache();
    limits.port = test::free_port();
    limits.browser_wait = 30s;
    limits.callback.head_wait = 3000ms;
  }
  ~World() {
    set_sign_in_limits({});
    zoom::set_zoom_credential_store(nullptr);
    cloud_auth::set_session(std::nullopt);
    cloud_auth::set_cloud_config(cloud_auth::CloudConfig{});
    zoom_broker::clear_zoom_status_cache();
    accounts::reset_account_state_for_tests();
  }

  fs::path credentials() const { return env_.root() / "accounts" / "slot-a" / "zoom-credentials.json"; }
  std::string old_connection_bytes() const {
    return fs::exists(credentials()) ? read_bytes(credentials()) : std::string("(absent)");
  }

  // The connection an earlier sign-in left.
  void connect_before() {
    ASSERT_TRUE(zoom::save_zoom_session(credentials(), {"zoom-access-old", "zoom-refresh-old", 3600}, kOldLease));
  }

  UrlOpener opener() {
    return [this](const std::string& url) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
      opened_cv_.notify_all();
      if (fail_open) return std::unexpected(std::string("no browser"));
      return {};
    };
  }
  // The address the browser was asked to open, once it was.
  std::optional<std::string> wait_for_browser(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    if (!opened_cv_.wait_for(lock, limit, [&] { return !opened_.empty(); })) return std::nullopt;
    return opened_.front();
  }
  std::size_t opened() {
    std::lock_guard lock(mutex_);
    return opened_.size();
  }
  // The state of Zoom's consent address.
  std::string state() {
    auto url = network::parse_url(*wait_for_browser());
    for (auto& [name, value] : network::parse_form_urlencoded(url->query.value_or("")))
      if (name == "state") return value;
    return "";
  }
  std::string callback(const std::string& extra = "&code=the-code") {
    return get("/zoom/callback?state=" + state() + extra);
  }
  std::string browse(const std::string& request) { return status_of(send_request(limits.port, request)); }

  std::future<std::expected<void, std::string>> begin() {
    set_sign_in_limits(limits);
    return std::async(std::launch::async, [this] { return connect_zoom(opener(), &emitter); });
  }

  SignInLimits limits;
  bool fail_open = false;
  std::optional<ZoomCallbackListener> squatter;  // another program on the listener's port
  FakeBroker broker_;
  testing::RecordingEmitter emitter;

 private:
  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
  std::mutex mutex_;
  std::condition_variable opened_cv_;
  std::vector<std::string> opened_;
};

constexpr std::string_view kOk = "HTTP/1.1 200 OK";
constexpr std::string_view kRetry = "HTTP/1.1 400 Bad Request";

struct Row {
  std::string name;
  std::function<void(World&)> before;
  // What the browser does once Zoom's page was asked for; the status lines it got. Not run when
  // `browser` is false.
  std::function<std::vector<std::string>(World&)> browse;
  std::vector<std::string_view> statuses;
  std::string_view error;  // empty: connected
  bool browser = true;
  bool old_connection = false;  // a connection saved before, to stay byte for byte on failure
  std::vector<std::string> broker_calls = {"start", "exchange", "status"};
  std::function<void(World&)> after;
};

// Zoom's consent address, and that the verifier sent at the exchange is the one whose S256
// challenge went to the broker at the start.
void check_consent_and_pkce(World& w) {
  const auto address = w.wait_for_browser();
  ASSERT_TRUE(address);
  auto url = network::parse_url(*address);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "zoom.test");
  EXPECT_EQ(url->path, "/oauth/authorize");
  const auto pairs = network::parse_form_urlencoded(url->query.value_or(""));
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.first);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "state", "code_challenge",
                                             "code_challenge_method"}));
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_EQ(pairs[0].second, "code");
  EXPECT_EQ(pairs[1].second, kClientId);
  EXPECT_EQ(pairs[2].second, kRedirect);
  EXPECT_EQ(pairs[3].second.size(), 43u);
  EXPECT_EQ(pairs[5].second, "S256");
  EXPECT_EQ(address->find(kAttempt), std::string::npos) << "the attempt id stays out of the address";

  const auto requests = w.broker_.requests();
  ASSERT_GE(requests.size(), 2u);
  const auto start = json::parse(requests[0].body);
  EXPECT_EQ(start, (json{{"codeChallenge", pairs[4].second}}));
  const auto exchange = json::parse(requests[1].body);
  EXPECT_EQ(exchange.value("attemptId", ""), kAttempt);
  EXPECT_EQ(exchange.value("code", ""), "the-code");
  const std::string verifier = exchange.value("codeVerifier", "");
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_NE(verifier, pairs[3].second) << "the verifier and the state are independent";
  EXPECT_EQ(oauth_server::pkce_challenge(verifier), pairs[4].second);
  EXPECT_EQ(json::parse(requests[2].body), json::parse(core::json::encode(kNewLease)));
}

std::vector<Row> rows() {
  auto good = [](World& w) { return std::vector<std::string>{w.browse(w.callback())}; };
  return {
      {.name = "a code completes the sign-in", .browse = good, .statuses = {kOk}, .after = check_consent_and_pkce},
      {.name = "the previous connection is replaced", .browse = good, .statuses = {kOk}, .old_connection = true},
      {.name = "a second sign-in is refused while the first waits",
       .browse =
           [](World& w) {
             auto second = connect_zoom(w.opener(), nullptr);
             EXPECT_FALSE(second);
             if (!second) {
               EXPECT_EQ(second.error(), message::kAlreadyOpen);
             }
             EXPECT_EQ(w.opened(), 1u) << "the second one opened nothing";
             return std::vector<std::string>{w.browse(w.callback())};
           },
       .statuses = {kOk}},
      {.name = "the site icon and a POST get the retry page and the wait goes on",
       .browse =
           [](World& w) {
             return std::vector<std::string>{
                 w.browse(get("/favicon.ico")),
                 w.browse("POST /zoom/callback?state=" + w.state() + "&code=x HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
                 w.browse(w.callback())};
           },
       .statuses = {kRetry, kRetry, kOk}},
      {.name = "a wrong state, then the right one",
       .browse =
           [](World& w) {
             return std::vector<std::string>{w.browse(get("/zoom/callback?state=not-the-state&code=x")),
                                             w.browse(w.callback())};
           },
       .statuses = {kRetry, kOk}},
      {.name = "the user canceled at Zoom",
       .browse = [](World& w) { return std::vector<std::string>{w.browse(w.callback("&error=access_denied"))}; },
       .statuses = {kRetry},
       .error = message::kCanceled,
       .old_connection = true,
       .broker_calls = {"start"}},
      {.name = "two codes, an empty one and 4,097 characters are refused; 4,096 are taken",
       .browse =
           [](World& w) {
             return std::vector<std::string>{w.browse(w.callback("&code=a&code=b")), w.browse(w.callback("&code=")),
                                             w.browse(w.callback("&code=" + std::string(4097, 'c'))),
                                             w.browse(w.callback("&code=" + std::string(4096, 'c')))};
           },
       .statuses = {kRetry, kRetry, kRetry, kOk}},
      {.name = "an idle connection gets the retry page after the head wait",
       .before = [](World& w) { w.limits.callback.head_wait = 400ms; },
       .browse =
           [](World& w) {
             return std::vector<std::string>{w.browse(""), w.browse(w.callback())};
           },
       .statuses = {kRetry, kOk}},
      {.name = "a head without its blank line is read at 8,192 bytes",
       .before = [](World& w) { w.limits.callback.head_wait = 60000ms; },
       .browse =
           [](World& w) {
             std::string head = "GET /zoom/callback?state=" + w.state() + "&code=the-code HTTP/1.1\r\nX-Pad: ";
             head += std::string(8192 - head.size(), 'p');
             return std::vector<std::string>{w.browse(head)};
           },
       .statuses = {kOk}},
      {.name = "an attempt that expires in 900 s is taken",
       .before =
           [](World& w) {
             w.broker_.start(json{{"attemptId", kAttempt}, {"expiresAt", rfc3339_in(900s)}, {"clientId", kClientId},
                                  {"redirectUri", kRedirect}});
           },
       .browse = good,
       .statuses = {kOk}},
      {.name = "an attempt that expired 300 s ago is refused",
       .before =
           [](World& w) {
             w.broker_.start(json{{"attemptId", kAttempt}, {"expiresAt", rfc3339_in(-300s)}, {"clientId", kClientId},
                                  {"redirectUri", kRedirect}});
           },
       .error = zoom_broker::message::kVerifyFailed,
       .browser = false,
       .old_connection = true,
       .broker_calls = {"start"}},
      {.name = "an unparsable expiry is refused",
       .before =
           [](World& w) {
             w.broker_.start(json{{"attemptId", kAttempt}, {"expiresAt", "tomorrow"}, {"clientId", kClientId},
                                  {"redirectUri", kRedirect}});
           },
       .error = zoom_broker::message::kVerifyFailed,
       .browser = false,
       .broker_calls = {"start"}},
      {.name = "a client id off by one character is refused",
       .before =
           [](World& w) {
             w.broker_.start(json{{"attemptId", kAttempt}, {"expiresAt", rfc3339_in(600s)},
                                  {"clientId", "zoom-client-id-0123457"}, {"redirectUri", kRedirect}});
           },
       .error = zoom_broker::message::kVerifyFailed,
       .browser = false,
       .broker_calls = {"start"}},
      {.name = "a redirect address off by one character is refused",
       .before =
           [](World& w) {
             w.broker_.start(json{{"attemptId", kAttempt}, {"expiresAt", rfc3339_in(600s)}, {"clientId", kClientId},
                                  {"redirectUri", "https://orvalo.test/auth/zoom/callbacK"}});
           },
       .error = zoom_broker::message::kVerifyFailed,
       .browser = false,
       .broker_calls = {"start"}},
      {.name = "an attempt id of 15 characters is refused",
       .before =
           [](World& w) {
             w.broker_.start(json{{"attemptId", "attempt-0123456"}, {"expiresAt", rfc3339_in(600s)},
                                  {"clientId", kClientId}, {"redirectUri", kRedirect}});
           },
       .error = zoom_broker::message::kVerifyFailed,
       .browser = false,
       .broker_calls = {"start"}},
      {.name = "a taken port ends the sign-in before any browser",
       .before =
           [](World& w) {
             auto taken = ZoomCallbackListener::open(w.limits.port);
             ASSERT_TRUE(taken);
             w.squatter.emplace(std::move(*taken));
           },
       .error = message::kCallbackUnavailable,
       .browser = false,
       .broker_calls = {"start"}},
      {.name = "a browser that cannot be opened",
       .before = [](World& w) { w.fail_open = true; },
       .error = message::kBrowserFailed,
       .browser = false,
       .broker_calls = {"start"},
       .after = [](World& w) { EXPECT_EQ(w.opened(), 1u); }},
      {.name = "a disconnect while the browser is open",
       .browse =
           [](World& w) {
             EXPECT_TRUE(zoom_broker::disconnect_zoom(nullptr));
             return std::vector<std::string>{w.browse(w.callback())};
           },
       .statuses = {kOk},
       .error = zoom::message::kChanged,
       .broker_calls = {"start"}},
      {.name = "no code before the browser wait ends",
       .before = [](World& w) { w.limits.browser_wait = 500ms; },
       .browse = [](World&) { return std::vector<std::string>{}; },
       .error = message::kTimedOut,
       .old_connection = true,
       .broker_calls = {"start"}},
      {.name = "an exchanged session expiring in 0 s leaves the old connection",
       .before =
           [](World& w) {
             w.broker_.exchange(json{{"installId", kNewLease.install_id}, {"generation", kNewLease.generation},
                                     {"accessToken", "zoom-access-new"}, {"refreshToken", "zoom-refresh-new"},
                                     {"expiresIn", 0}});
           },
       .browse = good,
       .statuses = {kOk},
       .error = zoom::message::kInvalidSession,
       .old_connection = true,
       .broker_calls = {"start", "exchange"}},
      {.name = "an exchanged lease of 15 characters leaves the old connection",
       .before =
           [](World& w) {
             w.broker_.exchange(json{{"installId", "install-0123456"}, {"generation", kNewLease.generation},
                                     {"accessToken", "zoom-access-new"}, {"refreshToken", "zoom-refresh-new"},
                                     {"expiresIn", 3600}});
           },
       .browse = good,
       .statuses = {kOk},
       .error = zoom::message::kInvalidSession,
       .old_connection = true,
       .broker_calls = {"start", "exchange"}},
      {.name = "Zoom removed during the exchange",
       .before = [](World& w) { w.broker_.reply("exchange", 409, "{}"); },
       .browse = good,
       .statuses = {kOk},
       .error = zoom_broker::message::kRemovedDuringSignIn,
       .old_connection = true,
       .broker_calls = {"start", "exchange"}},
      {.name = "the new lease revoked at the final check",
       .before = [](World& w) { w.broker_.reply("status", 200, R"({"status":"revoked"})"); },
       .browse = good,
       .statuses = {kOk},
       .error = message::kRevokedAtStore,
       .old_connection = true},
      {.name = "a retained lease revoked before the attempt clears what it kept",
       .before =
           [](World& w) {
             ASSERT_TRUE(zoom::retain_zoom_lease(w.credentials(), kOldLease));
             w.broker_.reply("status", 200, R"({"status":"revoked"})");
           },
       .error = zoom_broker::message::kRevoked,
       .browser = false,
       .broker_calls = {"status"},
       .after =
           [](World& w) {
             EXPECT_EQ(w.opened(), 0u);
             auto watched = zoom::read_zoom_removal_watches(w.credentials());
             ASSERT_TRUE(watched) << watched.error();
             EXPECT_TRUE(watched->empty());
           }},
      {.name = "Zoom Connect without a client id",
       .before =
           [](World& w) {
             auto config = cloud_auth::cloud_config();
             config.zoom_app_client_id = "  ";
             cloud_auth::set_cloud_config(config);
           },
       .error = zoom_broker::message::kNotConfigured,
       .browser = false,
       .broker_calls = {}},
      {.name = "no cloud session",
       .before = [](World&) { cloud_auth::set_session(std::nullopt); },
       .error = zoom::message::kSignInFirst,
       .browser = false,
       .broker_calls = {}},
  };
}

// One row in a world of its own; a failed assertion ends this row only.
void run_row(const Row& row) {
  {
    World w;
    if (row.old_connection) w.connect_before();
    const std::string before = w.old_connection_bytes();
    if (row.before) row.before(w);
    auto running = w.begin();
    std::vector<std::string> statuses;
    if (row.browser) {
      ASSERT_TRUE(w.wait_for_browser()) << "the browser was never asked";
      statuses = row.browse(w);
    }
    const auto result = running.get();
    std::vector<std::string> expected(row.statuses.begin(), row.statuses.end());
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(w.broker_.paths(), row.broker_calls);
    if (!row.browser && !row.after) {
      EXPECT_EQ(w.opened(), 0u);
    }
    w.squatter.reset();
    EXPECT_FALSE(test::listening(w.limits.port)) << "the listener is closed";
    if (row.after) row.after(w);

    if (row.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      auto saved = zoom::load_zoom_credentials(w.credentials());
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(saved->access_token, "zoom-access-new");
      EXPECT_EQ(saved->refresh_token, "zoom-refresh-new");
      EXPECT_EQ(saved->lease, kNewLease);
      EXPECT_TRUE(zoom_broker::zoom_connection_status().connected);
      EXPECT_EQ(w.emitter.named("zoom-connection-changed").size(), 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), row.error);
      EXPECT_EQ(w.old_connection_bytes(), before) << "nothing of the new connection is stored";
      EXPECT_FALSE(zoom_broker::zoom_connection_status().connected);
    }
  }
}

TEST(ZoomSignIn, EdgeCases) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    run_row(row);
  }
}

}  // namespace
}  // namespace orvalo::zoom_sign_in

namespace orvalo::zoom_sign_in {
namespace {

TEST(ZoomSignIn, StartAnswerChecks) {
  constexpr std::int64_t now = 1'800'000'000;  // 2027-01-15T08:00:00Z
  auto at = [](std::int64_t seconds) {
    return core::format_rfc3339_utc_seconds(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
  };
  struct Case {
    std::string name;
    zoom_broker::StartAnswer start;
    bool accepted;
  };
  const std::string id(kAttempt), client(kClientId), redirect(kRedirect);
  const std::vector<Case> cases = {
      {"900 s ahead", {id, at(now + 900), client, redirect}, true},
      {"901 s ahead", {id, at(now + 901), client, redirect}, false},
      {"299 s ago", {id, at(now - 299), client, redirect}, true},
      {"300 s ago", {id, at(now - 300), client, redirect}, false},
      {"half a second after 300 s ago counts as 300 s ago", {id, "2027-01-15T07:55:00.5Z", client, redirect}, false},
      {"an offset", {id, "2027-01-15T09:10:00+01:00", client, redirect}, true},
      {"unparsable", {id, "soon", client, redirect}, false},
      {"empty", {id, "", client, redirect}, false},
      {"16-character attempt id", {std::string(16, 'a'), at(now), client, redirect}, true},
      {"128-character attempt id", {std::string(128, 'a'), at(now), client, redirect}, true},
      {"129-character attempt id", {std::string(129, 'a'), at(now), client, redirect}, false},
      {"an attempt id with a dot", {"attempt.0123456789abcdef", at(now), client, redirect}, false},
      {"client id with a trailing space", {id, at(now), client + " ", redirect}, false},
      {"redirect in another case", {id, at(now), client, "https://orvalo.test/auth/Zoom/callback"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_start_answer(c.start, kClientId, kRedirect, now);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!c.accepted && !checked) {
      EXPECT_EQ(checked.error(), zoom_broker::message::kVerifyFailed);
    }
  }
}

TEST(ZoomSignIn, ConsentAddressEncodesEachValue) {
  EXPECT_EQ(zoom_authorize_address("https://zoom.test", "id 1", "https://x.test/a?b=c", "s+/=", "c_h-a"),
            "https://zoom.test/oauth/authorize?response_type=code&client_id=id+1&redirect_uri=https%3A%2F%2Fx.test%2Fa%"
            "3Fb%3Dc&state=s%2B%2F%3D&code_challenge=c_h-a&code_challenge_method=S256");
}

}  // namespace
}  // namespace orvalo::zoom_sign_in
