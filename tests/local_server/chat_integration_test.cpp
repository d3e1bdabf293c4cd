// The chat request and the warm-up against a fake model app on 127.0.0.1.
#include "local_server/local_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "settings/app_settings.h"
#include "support/fake_http_server.h"

namespace orvalo::local_server {
namespace {

using Kind = LocalServerError::Kind;
using testing::FakeHttpServer;

ChatParams params(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return {.messages = {ChatMessage::system("sys"), ChatMessage::user("hello \"you\"")},
          .timeout = timeout,
          .temperature = 0.2f,
          .max_tokens = 64};
}

// A fake model app answering every chat request with `status` and `body`.
struct FakeApp {
  FakeHttpServer server;
  FakeApp(int status, std::string body) {
    server.route("POST", "/v1/chat/completions", [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    server.start();
  }
  std::string base() const { return server.url("/v1"); }
};

std::string answer(const std::string& content_json) {
  return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" + content_json + "}}]}";
}

TEST(LocalServerChat, SendsTheSortedBodyWithoutAuthorisation) {
  FakeApp app(200, answer(R"("  <think>hmm</think> Polished.  ")"));
  auto got = chat(app.base() + "/", "  llama3.2:3b ", params());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "Polished.");
  auto requests = app.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":64,"messages":[{"content":"sys","role":"system"},{"content":"hello \"you\"","role":"user"}],)"
            R"("model":"llama3.2:3b","stream":false,"temperature":0.20000000298023224})");
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST(LocalServerChat, NonFiniteTemperatureIsNull) {
  FakeApp app(200, answer(R"("ok")"));
  auto p = params();
  p.temperature = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(chat(app.base(), "m", p));
  auto requests = app.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].body.find(R"("temperature":null)"), std::string::npos) << requests[0].body;
}

TEST(LocalServerChat, Replies) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> text;  // the answer, or nullopt for an error
    Kind kind = Kind::BadReply;
    std::string message_part = {};
  };
  const Case cases[] = {
      {200, R"({"choices":[]})", ""},
      {200, answer("null"), ""},
      {200, R"({"choices":[{"message":{"role":"assistant"}}]})", ""},
      {200, " \n" + answer(R"("fine")") + "\n ", "fine"},
      {200, R"({"object":"chat.completion"})", std::nullopt, Kind::BadReply, "choices"},
      {200, R"({"choices":[],"choices":[]})", std::nullopt, Kind::BadReply, "duplicate"},
      {200, R"({"choices":[{"message":{"content":"a","content":"b"}}]})", std::nullopt, Kind::BadReply, "duplicate"},
      {200, answer(R"("x")") + " trailing", std::nullopt, Kind::BadReply},
      {404, R"({"error":"model \"m\" not found, try pulling it first"})", std::nullopt, Kind::ModelMissing,
       "the server has no model named \"m\""},
      {500, R"({"error":"Model is not loaded"})", std::nullopt, Kind::ModelMissing},
      {404, "no such route", std::nullopt, Kind::BadReply, "unusable reply: http 404 Not Found: no such route"},
      {500, "boom", std::nullopt, Kind::BadReply, "unusable reply: http 500 Internal Server Error: boom"},
      {400, "the model is too big", std::nullopt, Kind::BadReply, "http 400 Bad Request: the model is too big"},
      // A huge error page: only its first few hundred bytes reach the message.
      {502, std::string(3 << 20, 'x'), std::nullopt, Kind::BadReply,
       "unusable reply: http 502 Bad Gateway: " + std::string(300, 'x') + "… (3145728 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    FakeApp app(c.status, c.body);
    auto got = chat(app.base(), "m", params());
    if (c.text) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.text);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().kind, c.kind);
      EXPECT_NE(got.error().message().find(c.message_part), std::string::npos) << got.error().message();
    }
  }
}

TEST(LocalServerChat, BlankModelSendsNothing) {
  FakeApp app(200, answer(R"("x")"));
  auto got = chat(app.base(), "   ", params());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::NoModel);
  EXPECT_EQ(app.server.request_count(), 0u);
}

TEST(LocalServerChat, RemoteBaseIsRefusedBeforeSending) {
  auto got = chat("http://192.0.2.1/v1", "m", params());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::NotLocal);
}

TEST(LocalServerChat, RefusedPortIsUnreachable) {
  const int port = testing::unused_loopback_port();
  auto got = chat("http://127.0.0.1:" + std::to_string(port) + "/v1", "m", params());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::Unreachable);
  EXPECT_EQ(got.error().code(), "unreachable");
}

TEST(LocalServerChat, SilentServerTimesOut) {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  FakeHttpServer server;
  server.route("POST", "/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    res.set_content(answer(R"("late")"), "application/json");
  });
  server.start();
  const auto started = std::chrono::steady_clock::now();
  auto got = chat(server.url("/v1"), "m", params(std::chrono::milliseconds(300)));
  const auto took = std::chrono::steady_clock::now() - started;
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::Timeout);
  EXPECT_LT(took, std::chrono::seconds(20));
}

// Warm-up: the decision, then the request it starts.
struct WarmUp : ::testing::Test {
  FakeApp app{200, answer(R"("hello")")};
  settings::AppSettings settings;
  std::vector<std::function<void()>> started;

  void SetUp() override {
    settings.ai_polish_enabled = true;
    settings.local_model_server_enabled = true;
    settings.local_model_server_url = app.base();
    settings.local_model_server_model = " llama3.2:3b ";
  }
  bool run() {
    const bool began = warm_up(settings, [this](std::function<void()> task) { started.push_back(std::move(task)); });
    for (auto& task : started) task();
    return began;
  }
};

TEST_F(WarmUp, SendsOneHi) {
  EXPECT_TRUE(run());
  ASSERT_EQ(started.size(), 1u);
  auto requests = app.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":1,"messages":[{"content":"Hi","role":"user"}],"model":"llama3.2:3b","stream":false,)"
            R"("temperature":0.20000000298023224})");
}

TEST_F(WarmUp, SendsNothingWhenNotWanted) {
  const std::function<void(settings::AppSettings&)> changes[] = {
      [](settings::AppSettings& s) { s.ai_polish_enabled = false; },
      [](settings::AppSettings& s) { s.local_model_server_enabled = false; },
      [](settings::AppSettings& s) { s.local_model_server_url = "http://192.168.1.5:11434/v1"; },
      [](settings::AppSettings& s) { s.local_model_server_url = "ftp://localhost"; },
      [](settings::AppSettings& s) { s.local_model_server_model = "   "; },
  };
  for (const auto& change : changes) {
    SetUp();
    change(settings);
    EXPECT_FALSE(run());
  }
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(app.server.request_count(), 0u);
}

}  // namespace
}  // namespace orvalo::local_server
