// The model app's two commands against a fake model app on 127.0.0.1.
#include "commands/local_model_server/local_model_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "prompts/polish_prompt.h"
#include "settings/app_settings.h"
#include "support/fake_http_server.h"

namespace orvalo::commands::local_model_server {
namespace {

using testing::FakeHttpServer;

struct ListCase {
  std::string body;
  int status = 200;
  std::optional<std::vector<std::string>> names;  // nullopt: "bad_reply"
};

TEST(LocalModelServerModels, Replies) {
  const ListCase cases[] = {
      {R"({"object":"list","data":[{"id":"b"},{"id":"a","owned_by":"me"},{"id":"b"}]})", 200,
       std::vector<std::string>{"a", "b"}},
      {R"({"data":[]})", 200, std::vector<std::string>{}},
      {R"({"object":"list"})", 200, std::nullopt},
      {R"({"data":[{"id":"a"},{"name":"b"}]})", 200, std::nullopt},
      {R"({"data":[{"id":"a"}],"data":[]})", 200, std::nullopt},
      {"not json", 200, std::nullopt},
      {R"({"data":[{"id":"a"}]})", 500, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeHttpServer server;
    server.route("GET", "/v1/models", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    server.start();
    auto got = local_model_server_models(server.url("/v1/"));
    if (c.names) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.names);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "bad_reply");
    }
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(server.requests()[0].has_header("Authorization"));
  }
}

TEST(LocalModelServerModels, RefusedAddressesSendNothing) {
  FakeHttpServer server;
  server.route("GET", ".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("{\"data\":[]}", "application/json"); });
  server.start();
  // The fake listens on 127.0.0.1; the same port under a remote or malformed address is never asked.
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(local_model_server_models("http://192.168.1.20:" + port + "/v1").error(), "not_local");
  EXPECT_EQ(local_model_server_models("http://user@127.0.0.1:" + port + "/v1").error(), "invalid");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(LocalModelServerModels, TransportFailures) {
  EXPECT_EQ(local_model_server_models("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port())).error(),
            "unreachable");

  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  FakeHttpServer server;
  server.route("GET", "/v1/models", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    res.set_content("{\"data\":[]}", "application/json");
  });
  server.start();
  auto got = list_models(server.url("/v1"), std::chrono::milliseconds(300));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "timeout");
}

TEST(LocalModelServerTestCommand, TokenBudget) {
  EXPECT_EQ(token_budget(kLocalModelServerSample), 64u);
  EXPECT_EQ(token_budget("  "), 64u);
  std::string many;
  for (int i = 0; i < 30; ++i) many += "word ";
  EXPECT_EQ(token_budget(many), 90u);
  std::string huge;
  for (int i = 0; i < 1000; ++i) huge += "w ";
  EXPECT_EQ(token_budget(huge), 2048u);
}

// A fake model app answering the chat request with `content`, recording what it was sent.
struct TestCommand : ::testing::Test {
  FakeHttpServer server;
  std::string content;
  settings::AppSettings settings;

  void serve(std::string text) {
    content = std::move(text);
    server.route("POST", "/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      nlohmann::json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
      res.set_content(reply.dump(), "application/json");
    });
    server.start();
    settings.local_model_server_enabled = false;  // the test runs whatever is stored, on or off
    settings.ai_polish_enabled = false;
    settings.local_model_server_url = server.url("/v1");
    settings.local_model_server_model = "llama3.2:3b";
  }
};

TEST_F(TestCommand, GoodAnswer) {
  serve("<think>resolve the correction</think>So I was thinking we could meet on Wednesday at three.");
  auto got = test_model_app(settings);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->text, "So I was thinking we could meet on Wednesday at three.");
  EXPECT_LT(got->took_ms, 60000u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["max_tokens"], 64);
  EXPECT_EQ(body["model"], "llama3.2:3b");
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], prompts::build_polish_prompt(std::nullopt, prompts::PolishContext{}));
  EXPECT_EQ(body["messages"][1]["content"], kLocalModelServerSample);
}

TEST_F(TestCommand, EchoedSampleIsRejected) {
  serve(kLocalModelServerSample);
  auto got = test_model_app(settings);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "rejected");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(TestCommand, EmptyAnswerIsRejected) {
  serve("<think>only thoughts</think>");
  auto got = test_model_app(settings);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "rejected");
}

TEST_F(TestCommand, NothingSentWithoutModelOrLocalAddress) {
  serve("So I was thinking we could meet on Wednesday at three.");
  auto no_model = settings;
  no_model.local_model_server_model = "  ";
  EXPECT_EQ(test_model_app(no_model).error(), "no_model");
  auto remote = settings;
  remote.local_model_server_url = "http://10.1.2.3:" + std::to_string(server.port()) + "/v1";
  EXPECT_EQ(test_model_app(remote).error(), "not_local");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(LocalModelServerTestCommandErrors, ChatFailureCodes) {
  settings::AppSettings settings;
  settings.local_model_server_model = "m";
  settings.local_model_server_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/v1";
  EXPECT_EQ(test_model_app(settings).error(), "unreachable");

  FakeHttpServer server;
  server.route("POST", "/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(R"({"error":"model 'm' not found"})", "application/json");
  });
  server.start();
  settings.local_model_server_url = server.url("/v1");
  EXPECT_EQ(test_model_app(settings).error(), "model_missing");
}

}  // namespace
}  // namespace orvalo::commands::local_model_server
