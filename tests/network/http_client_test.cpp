// The shared HTTP client: the 30 s and 5 s limits where a request keeps the defaults, its own
// limits where it sets them, and a real round trip to a fake server on 127.0.0.1.
#include "network/http_client.h"

#include <gtest/gtest.h>

#include "support/fake_http_server.h"

namespace orvalo::network {
namespace {

using namespace std::chrono_literals;

TEST(SharedHttpClient, FillsOnlyTheLimitsARequestLeftAtTheirDefaults) {
  core::http::Request plain;
  auto limited = SharedHttpClient::with_limits(plain);
  EXPECT_EQ(limited.timeout, 30s);
  EXPECT_EQ(limited.connect_timeout, 5s);

  core::http::Request own;
  own.timeout = 120s;
  own.connect_timeout = 2s;
  auto kept = SharedHttpClient::with_limits(own);
  EXPECT_EQ(kept.timeout, 120s);
  EXPECT_EQ(kept.connect_timeout, 2s);
}

TEST(SharedHttpClient, SendsThroughTheSharedClient) {
  testing::FakeHttpServer server;
  server.route("GET", "/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  server.start();
  core::http::Request request;
  request.url = server.url("/ping");
  auto res = shared_http_client().send(request);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "pong");
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace orvalo::network
