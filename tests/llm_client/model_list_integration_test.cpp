// The polish providers' model list against fake providers on 127.0.0.1.
#include "llm_client/model_list.h"

#include <gtest/gtest.h>

#include "settings/app_settings.h"
#include "support/fake_http_server.h"

namespace orvalo::llm_client {
namespace {

using testing::FakeHttpServer;

// Expected back in two places of each request: the referer header and the User-Agent.
constexpr const char* kWeb = "https://project.example";

// The handler reads body and status when a request arrives, so a test can change them after
// construction. It does so before start(), because the server answers on another thread while the
// test waits in fetch_models. The handler also captures this, so a Provider must not be moved.
struct Provider {
  FakeHttpServer server;
  std::string body = R"({"data":[{"id":"m1"}]})";
  int status = 200;

  Provider() {
    // Every GET path gets the same reply, so a wrong path would not fail by itself; tests check
    // the recorded path instead.
    server.route("GET", ".*", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
};

// The settings hold just this one provider, with its key stored under the same id. The label
// differs from the id so that error texts show which of the two they use.
settings::AppSettings with_provider(const std::string& id, const std::string& base, const std::string& key) {
  settings::AppSettings s;
  s.post_process_providers = {{.id = id, .label = "Label of " + id, .base_url = base}};
  s.post_process_api_keys = {{id, key}};
  return s;
}

TEST(ModelList, ReplyShapes) {
  // A string id wins, then a string name: the numeric id 7 falls back to "c". Bare strings count,
  // entries with neither are skipped, and the repeated "a" is kept in order. Valid JSON of another
  // shape gives an empty list, not an error.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"data":[{"id":"a"},{"name":"b"},{"id":7,"name":"c"},"d",{"x":1},{"id":"a"}]})", {"a", "b", "c", "a"}},
      {R"(["z",1,"y",null])", {"z", "y"}},
      {R"({"models":[{"id":"a"}]})", {}},
      {R"({"data":{"id":"a"}})", {}},
      {R"("text")", {}},
      {"null", {}},
  };
  for (const auto& [body, ids] : cases) {
    SCOPED_TRACE(body);
    Provider p;
    p.body = body;
    p.server.start();
    // The base address ends in two slashes, and the request must still go to "/v1/models" with
    // none doubled.
    auto got = fetch_models(with_provider("openai", p.server.url("/v1//"), "sk-1"), kWeb, "openai");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, ids);
    ASSERT_EQ(p.server.request_count(), 1u);
    EXPECT_EQ(p.server.requests()[0].path, "/v1/models");
  }
}

TEST(ModelList, HeadersByProvider) {
  {
    Provider p;
    p.server.start();
    // This provider takes its key in x-api-key and needs a version header; a bearer header must
    // not be sent beside it.
    ASSERT_TRUE(fetch_models(with_provider("anthropic", p.server.url("/v1"), "ak-2"), kWeb, "anthropic"));
    const auto r = p.server.requests().at(0);
    EXPECT_EQ(r.header("x-api-key"), "ak-2");
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("referer"), kWeb);
    EXPECT_EQ(r.header("User-Agent"), std::string("Orvalo/1.0 (+") + kWeb + ")");
    EXPECT_EQ(r.header("X-Title"), "Orvalo");
  }
  {
    Provider p;
    p.server.start();
    ASSERT_TRUE(fetch_models(with_provider("groq", p.server.url(), "  sk-3 "), kWeb, "groq"));
    const auto r = p.server.requests().at(0);
    // Sent as stored: the leading spaces arrive (the receiving parser drops the trailing one).
    EXPECT_EQ(r.header("Authorization"), "Bearer   sk-3");
    EXPECT_FALSE(r.has_header("x-api-key"));
  }
  {
    Provider p;
    p.server.start();
    // An empty key is accepted for "custom": the request goes out without either key header. Other
    // ids in this file are refused in that state.
    auto got = fetch_models(with_provider("custom", p.server.url(), ""), kWeb, "custom");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, std::vector<std::string>{"m1"});
    const auto r = p.server.requests().at(0);
    EXPECT_FALSE(r.has_header("Authorization"));
    EXPECT_FALSE(r.has_header("x-api-key"));
  }
}

TEST(ModelList, RefusalsBeforeAnyRequest) {
  Provider p;
  p.server.start();
  EXPECT_EQ(fetch_models(with_provider("openai", p.server.url(), "k"), kWeb, "nope").error(), "Provider 'nope' not found");
  // A key of blanks counts as missing, although a key with blanks around it is sent untrimmed.
  EXPECT_EQ(fetch_models(with_provider("openai", p.server.url(), "  "), kWeb, "openai").error(),
            "API key is required for Label of openai. Please add an API key to list available models.");
  EXPECT_EQ(fetch_models(with_provider("orvalo", p.server.url(), ""), kWeb, "orvalo").error(),
            "API key is required for Label of orvalo. Please add an API key to list available models.");
  // Answered from a fixed list, with neither a key nor a request.
  auto apple = fetch_models(with_provider("apple_intelligence", p.server.url(), ""), kWeb, "apple_intelligence");
  ASSERT_TRUE(apple);
  EXPECT_EQ(*apple, std::vector<std::string>{"Apple Intelligence"});

  // A line break inside a header value would end that header and start a new one, so such a key
  // must be refused before sending. The error text may name the problem but must not repeat the
  // key.
  const std::string secret = "sk-secret\r\nX-Evil: 1";
  auto bearer = fetch_models(with_provider("openai", p.server.url(), secret), kWeb, "openai");
  ASSERT_FALSE(bearer);
  // Finding the prefix at position 0 is a starts-with test; the rest of the message is left open.
  EXPECT_EQ(bearer.error().rfind("Invalid authorization header value: ", 0), 0u) << bearer.error();
  EXPECT_EQ(bearer.error().find("sk-secret"), std::string::npos);
  auto anthropic = fetch_models(with_provider("anthropic", p.server.url(), secret), kWeb, "anthropic");
  ASSERT_FALSE(anthropic);
  EXPECT_EQ(anthropic.error().rfind("Invalid API key header value: ", 0), 0u) << anthropic.error();
  EXPECT_EQ(anthropic.error().find("sk-secret"), std::string::npos);
  // One count at the end covers every call above, since they all point at the same server.
  EXPECT_EQ(p.server.request_count(), 0u);
}

TEST(ModelList, FailuresAndNoRedirect) {
  FakeHttpServer elsewhere;
  // This server would give a valid list, so a client that followed the redirect would succeed and
  // return "stolen".
  elsewhere.route("GET", ".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("[\"stolen\"]", "application/json"); });
  elsewhere.start();
  FakeHttpServer redirecting;
  redirecting.route("GET", ".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.url("/v1/models"), 302);
    res.set_content("moved", "text/plain");
  });
  redirecting.start();
  auto got = fetch_models(with_provider("openai", redirecting.url("/v1"), "sk-9"), kWeb, "openai");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Model list request failed (302 Found): moved");
  // No request at all arrived here, so the key was not passed on to the second server either.
  EXPECT_EQ(elsewhere.request_count(), 0u);

  Provider p;
  p.status = 401;
  p.body = "bad key";
  p.server.start();
  EXPECT_EQ(fetch_models(with_provider("openai", p.server.url(), "k"), kWeb, "openai").error(),
            "Model list request failed (401 Unauthorized): bad key");

  // A huge error page is cut to its first few hundred bytes in the error text.
  Provider huge;
  huge.status = 500;
  // 3 << 20 is 3145728 bytes. The error keeps 300 of them and states the full size.
  huge.body = std::string(3 << 20, 'x');
  huge.server.start();
  EXPECT_EQ(fetch_models(with_provider("openai", huge.server.url(), "k"), kWeb, "openai").error(),
            "Model list request failed (500 Internal Server Error): " + std::string(300, 'x') + "… (3145728 bytes)");

  Provider q;
  // The status is 200 but the body is not JSON, which is an error, unlike valid JSON of an
  // unexpected shape.
  q.body = "{not json";
  q.server.start();
  auto parse = fetch_models(with_provider("openai", q.server.url(), "k"), kWeb, "openai");
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().rfind("Failed to parse response: ", 0), 0u) << parse.error();

  // Nothing listens on this port, so the connection itself fails and there is no status to report.
  // Only the prefix is compared, as the rest depends on the transport.
  auto refused = fetch_models(
      with_provider("openai", "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()), "k"), kWeb, "openai");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Failed to fetch models: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace orvalo::llm_client
