#include "oauth_server/callback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>  // before Boost.Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include <thread>

#include "logging/log.h"
#include "oauth_server/google_exchange.h"
#include "oauth_server/pending.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"

namespace orvalo::oauth_server {
namespace {

using namespace std::chrono_literals;

// Sends `request` over a fresh connection and reads until the server closes it.
std::string raw_exchange(std::uint16_t port, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<connect failed>";
  }
  if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// A socket listening on a free loopback port, standing in for another program holding it.
struct PortHolder {
  int fd = -1;
  std::uint16_t port = 0;
  PortHolder() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~PortHolder() { release(); }
};

// Records the waits between binds; may run an action at a given wait.
struct CountingSleeper final : core::Sleeper {
  std::vector<std::chrono::nanoseconds> waits;
  std::function<void(size_t)> on_wait;
  bool sleep_for(std::chrono::nanoseconds d) override {
    waits.push_back(d);
    if (on_wait) on_wait(waits.size());
    return true;
  }
  void interrupt() override {}
  void reset() override {}
};

std::string ok_answer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(success_page().size()) + "\r\nConnection: close\r\n\r\n" + std::string(success_page());
}
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

class CallbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handlers_.emitter = &emitter_;
    handlers_.main_window_exists = [this] { return main_window_.load(); };
    handlers_.show_main_window = [this] { ++shown_; };
    // The handlers run on the server's thread, before the answer goes out.
    handlers_.store_slack = [this](const std::string& token, const std::string& team) {
      std::lock_guard lock(mutex_);
      slack_.emplace_back(token, team);
    };
    handlers_.start_google_exchange = [this](std::string code, std::string verifier) {
      std::lock_guard lock(mutex_);
      google_.emplace_back(std::move(code), std::move(verifier));
    };
    ServerOptions options;
    options.port = 0;
    options.read_timeout = 200ms;
    server_ = std::make_unique<CallbackServer>(io_, options, handlers_);
    ASSERT_TRUE(server_->start());
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    io_.stop();
    thread_.join();
  }
  std::string get(std::string_view request) { return raw_exchange(server_->port(), request); }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  testing::RecordingEmitter emitter_;
  CallbackHandlers handlers_;
  std::unique_ptr<CallbackServer> server_;
  std::thread thread_;
  std::atomic<bool> main_window_ = true;
  std::atomic<int> shown_ = 0;
  std::mutex mutex_;  // guards slack_ and google_ (read by the test once an answer arrived)
  std::vector<std::pair<std::string, std::string>> slack_;
  std::vector<std::pair<std::string, std::string>> google_;
  logging::LogCapture logs_;
};

TEST_F(CallbackServerTest, RoutesAndByteExactAnswers) {
  struct Case {
    std::string request;
    bool ok;
  };
  const Case cases[] = {
      {"GET /auth/callback HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"GET /auth/callback?x=1 HTTP/1.1\r\n\r\n", true},
      {"POST /auth/callback?x HTTP/1.1\r\n\r\n", true},  // any method
      {"GET /auth/callbackx HTTP/1.1\r\n\r\n", false},
      {"GET /auth/callback/x HTTP/1.1\r\n\r\n", false},
      {"GET /slack/callbackfoo HTTP/1.1\r\n\r\n", true},
      {"GET /gmail/callback/anything HTTP/1.1\r\n\r\n", true},
      {"GET\r\n\r\n", false},  // no target
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"GET /AUTH/callback HTTP/1.1\r\n\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.request), c.ok ? ok_answer() : kNotFound) << c.request;
}

TEST_F(CallbackServerTest, SignInCallbackGoesToTheMainWindowAndIsNotLogged) {
  get("GET /auth/callback?code=secret-code&state=s HTTP/1.1\r\n\r\n");
  auto events = emitter_.named("auth-callback");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "http://" + server_->listen_address() + "/auth/callback?code=secret-code&state=s");
  EXPECT_EQ(shown_, 1);
  EXPECT_TRUE(logs_.contains("OAuth dev callback received"));
  EXPECT_FALSE(logs_.contains("secret-code"));

  main_window_ = false;
  EXPECT_EQ(get("GET /auth/callback HTTP/1.1\r\n\r\n"), ok_answer());
  EXPECT_EQ(emitter_.count("auth-callback"), 1u);
  EXPECT_EQ(shown_, 1);
}

TEST_F(CallbackServerTest, LongRequestsAreJudgedOnTheirFirstRead) {
  std::string request = "GET /auth/callback?pad=" + std::string(6000, 'a') + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(get(request), ok_answer());
  auto events = emitter_.named("auth-callback");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_LT(events[0].payload.get<std::string>().size(), 4096u + 40);
}

TEST_F(CallbackServerTest, SilentClientIsDisconnectedAfterTheReadLimit) {
  EXPECT_EQ(get(""), "");  // the server closes without answering
  EXPECT_EQ(emitter_.events().size(), 0u);
}

TEST_F(CallbackServerTest, SlackCallbackNeedsItsOwnSingleUseState) {
  const auto state = new_slack_state();
  EXPECT_EQ(state.size(), 32u);
  EXPECT_NE(new_slack_state(), state);  // random, and the newest one replaces the older
  const auto current = new_slack_state();
  const std::string ok = "GET /slack/callback?token=a%2Fb+c&team=T1&state=" + current + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(get(ok), ok_answer());
  ASSERT_EQ(slack_.size(), 1u);
  EXPECT_EQ(slack_[0], (std::pair<std::string, std::string>{"a/b c", "T1"}));
  EXPECT_EQ(emitter_.count("slack-connected"), 1u);
  EXPECT_EQ(shown_, 1);

  // The same state again: the slot is empty now.
  EXPECT_EQ(get(ok), ok_answer());
  EXPECT_EQ(slack_.size(), 1u);
  auto errors = emitter_.named("slack-connect-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, "");
  EXPECT_TRUE(logs_.contains("Slack connect failed: error=\"\" state_ok=false"));

  struct Refusal {
    std::string query;
    std::string payload;
  };
  const Refusal refusals[] = {
      {"token=&team=T&state=STATE", ""},                        // empty token
      {"token=t&team=T&state=STATE&error=access_denied", "access_denied"},  // provider error wins
      {"token=t&team=T&state=other", ""},                       // wrong state
      {"token=t&team=T&xstate=STATE", ""},                      // only exact names count
      {"token=t&team=T", ""},                                   // no state
  };
  for (const auto& r : refusals) {
    const auto s = new_slack_state();
    std::string query = r.query;
    if (auto at = query.find("STATE"); at != std::string::npos) query.replace(at, 5, s);
    EXPECT_EQ(get("GET /slack/callback?" + query + " HTTP/1.1\r\n\r\n"), ok_answer());
    EXPECT_EQ(emitter_.named("slack-connect-error").back().payload, r.payload) << r.query;
  }
  EXPECT_EQ(slack_.size(), 1u);
  EXPECT_EQ(shown_, 1);
}

TEST_F(CallbackServerTest, GoogleCallbackChecksStateAndDecodesTheCodeOnce) {
  for (std::string code : {"4/abc", "4%2Fabc"}) {
    const auto flow = begin_google_flow();
    get("GET /gmail/callback?state=" + flow.state + "&code=" + code + "&scope=y HTTP/1.1\r\n\r\n");
  }
  ASSERT_EQ(google_.size(), 2u);
  EXPECT_EQ(google_[0].first, "4/abc");
  EXPECT_EQ(google_[1].first, "4/abc");
  EXPECT_EQ(google_[0].second.size(), 43u);  // the PKCE verifier goes with it
  EXPECT_NE(google_[0].second, google_[1].second);

  // Wrong state, missing state, no flow at all: refused, no exchange.
  begin_google_flow();
  get("GET /gmail/callback?state=forged&code=4/abc HTTP/1.1\r\n\r\n");
  begin_google_flow();
  get("GET /gmail/callback?code=4/abc HTTP/1.1\r\n\r\n");
  get("GET /gmail/callback?state=x&code=4/abc HTTP/1.1\r\n\r\n");
  EXPECT_EQ(google_.size(), 2u);
  EXPECT_EQ(emitter_.count("gmail-connect-error"), 3u);

  // No code (an error redirect): the page and nothing else; the flow stays for the real redirect.
  const auto flow = begin_google_flow();
  EXPECT_EQ(get("GET /gmail/callback?code=&x HTTP/1.1\r\n\r\n"), ok_answer());
  EXPECT_EQ(get("GET /gmail/callback?error=access_denied HTTP/1.1\r\n\r\n"), ok_answer());
  EXPECT_EQ(emitter_.count("gmail-connect-error"), 3u);
  get("GET /gmail/callback?code=c1&state=" + flow.state + " HTTP/1.1\r\n\r\n");
  ASSERT_EQ(google_.size(), 3u);
  EXPECT_EQ(google_[2].first, "c1");
  EXPECT_EQ(pkce_challenge(google_[2].second), flow.code_challenge);
}

// A callback with a wrong state (or none) is refused without taking the pending flow: the real
// redirect that follows still completes, once.
TEST_F(CallbackServerTest, GoogleCallbackWithAnotherStateLeavesTheFlowPending) {
  const auto flow = begin_google_flow();
  get("GET /gmail/callback?state=forged&code=evil HTTP/1.1\r\n\r\n");
  get("GET /gmail/callback?code=evil HTTP/1.1\r\n\r\n");
  get("GET /gmail/callback?state=" + flow.state.substr(1) + "&code=evil HTTP/1.1\r\n\r\n");
  EXPECT_EQ(emitter_.count("gmail-connect-error"), 3u);
  EXPECT_TRUE(google_.empty());
  get("GET /gmail/callback?state=" + flow.state + "&code=real HTTP/1.1\r\n\r\n");
  ASSERT_EQ(google_.size(), 1u);
  EXPECT_EQ(google_[0].first, "real");
  EXPECT_EQ(pkce_challenge(google_[0].second), flow.code_challenge);
  get("GET /gmail/callback?state=" + flow.state + "&code=again HTTP/1.1\r\n\r\n");  // single use
  EXPECT_EQ(google_.size(), 1u);
}

TEST(QueryParam, ExactNamesAndOneDecoding) {
  const std::string t = "/slack/callback?token=a%2Fb+c&team=T1&state=s";
  EXPECT_EQ(query_param(t, "token"), "a/b c");
  EXPECT_EQ(query_param(t, "team"), "T1");
  EXPECT_EQ(query_param(t, "state"), "s");
  EXPECT_EQ(query_param(t, "error"), "");
  EXPECT_EQ(query_param("/x?v=%zz", "v"), "%zz");
  EXPECT_EQ(query_param("/x?v=ab%4", "v"), "ab%4");
  EXPECT_EQ(query_param("/x?v=%252F", "v"), "%2F");  // decoded once only
  EXPECT_EQ(query_param("/x?xstate=1&state=2", "state"), "2");
  EXPECT_EQ(query_param("/x?xstate=1", "state"), "");
  EXPECT_EQ(query_param("/x?state", "state"), "");
  EXPECT_EQ(query_param("/x?a=1&state=&b=2", "state"), "");
  EXPECT_EQ(query_param("/x?a=%FF", "a"), "\xEF\xBF\xBD");
  EXPECT_EQ(query_param("/x?a=1=2", "a"), "1=2");
  EXPECT_EQ(query_param("/x#state=1", "state"), "");
}

TEST(CallbackServerBind, BusyPortIsRetriedFiveTimesThenReported) {
  PortHolder holder;
  boost::asio::io_context io;
  CountingSleeper sleeper;
  ServerOptions options;
  options.port = holder.port;
  options.sleeper = &sleeper;
  logging::LogCapture logs;
  CallbackServer server(io, options, {});
  auto bound = server.start();
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(), "Failed to bind OAuth callback server on 127.0.0.1:" + std::to_string(holder.port) +
                               ": Address already in use");
  EXPECT_EQ(sleeper.waits, std::vector<std::chrono::nanoseconds>(5, 1s));
  EXPECT_TRUE(logs.contains("OAuth callback port 127.0.0.1:" + std::to_string(holder.port) +
                            " is busy; retry 5/5 in 1s"));
}

TEST(CallbackServerBind, PortFreedDuringTheRetriesIsTaken) {
  PortHolder holder;
  boost::asio::io_context io;
  CountingSleeper sleeper;
  sleeper.on_wait = [&](size_t n) {
    if (n == 2) holder.release();
  };
  ServerOptions options;
  options.port = holder.port;
  options.sleeper = &sleeper;
  CallbackServer server(io, options, {});
  ASSERT_TRUE(server.start());
  EXPECT_EQ(sleeper.waits.size(), 2u);
  EXPECT_EQ(server.port(), holder.port);
  std::thread t([&] { io.run_for(5s); });
  EXPECT_EQ(raw_exchange(server.port(), "GET /nothing HTTP/1.1\r\n\r\n"), kNotFound);
  io.stop();
  t.join();
}

}  // namespace
}  // namespace orvalo::oauth_server

namespace orvalo::oauth_server {
namespace {

// The whole road: browser redirect -> callback server -> Google exchange -> token endpoint.
TEST(GoogleConnection, TokenEndpointGetsTheDecodedCodeAndTheVerifier) {
  testing::FakeHttpServer google;
  std::mutex mutex;
  std::vector<std::map<std::string, std::string>> forms;
  google.route("POST", "/token", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    forms.emplace_back();
    for (const auto& [k, v] : req.params) forms.back()[k] = v;
    res.set_content(R"({"access_token":"AT","refresh_token":"RT","scope":"calendar"})", "application/json");
  });
  google.route("GET", "/oauth2/v2/userinfo", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"email":"me@x.com"})", "application/json");
  });
  google.start();

  testing::RecordingEmitter emitter;
  GoogleAccountFields stored;
  GoogleExchangeDeps deps;
  deps.token_url = google.url("/token");
  deps.userinfo_url = google.url("/oauth2/v2/userinfo");
  deps.client_id = "cid";
  deps.client_secret = "secret";
  deps.emitter = &emitter;
  deps.load_settings = [&] { return stored; };
  deps.write_settings = [&](const GoogleAccountFields& f) { stored = f; };
  GoogleExchange exchange(deps);

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  CallbackHandlers handlers;
  handlers.emitter = &emitter;
  handlers.start_google_exchange = [&](std::string code, std::string verifier) {
    boost::asio::post(io, [&exchange, code, verifier] { (void)exchange.run(code, verifier); });
  };
  ServerOptions options;
  options.port = 0;
  CallbackServer server(io, options, handlers);
  ASSERT_TRUE(server.start());
  std::thread runner([&] { io.run(); });

  std::vector<std::string> verifiers;
  for (std::string code : {"4/abc", "4%2Fabc"}) {
    const auto flow = begin_google_flow();
    raw_exchange(server.port(), "GET /gmail/callback?state=" + flow.state + "&code=" + code + " HTTP/1.1\r\n\r\n");
    // The exchange runs after the answer; wait for its event.
    for (int i = 0; i < 500 && emitter.count("gmail-connected") < verifiers.size() + 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(forms.size(), verifiers.size() + 1);
    EXPECT_EQ(forms.back()["code"], "4/abc") << code;
    EXPECT_EQ(pkce_challenge(forms.back()["code_verifier"]), flow.code_challenge);
    verifiers.push_back(forms.back()["code_verifier"]);
  }
  EXPECT_EQ(emitter.count("gmail-connected"), 2u);
  EXPECT_EQ(stored.gmail_access_token, "AT");
  EXPECT_EQ(stored.google_calendar_email, "me@x.com");
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace orvalo::oauth_server
