// The stream key and the usage report against a fake cloud worker on 127.0.0.1, through the real
// authenticated request routine: what is sent, how the answers read, and the failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

#include "logging/log.h"
#include "managers/meeting_stream/stream_key.h"
#include "managers/meeting_stream/usage_record.h"
#include "meeting/fake_meeting_cloud.h"
#include "runtime/runtime.h"

namespace orvalo::managers::meeting_stream {
namespace {

using namespace std::chrono_literals;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class StreamCloudTest : public testing::FakeMeetingCloud {
 protected:
  void SetUp() override {
    // Any prefix, so a worker address with a path of its own is answered too.
    for (const char* tail : {"/soniox-token", "/usage-record"}) {
      server_.route("POST", std::string("(.*)") + tail,
                    [this, tail = std::string(tail)](const httplib::Request& req, httplib::Response& res) {
                      Handler h;
                      {
                        std::lock_guard lock(mutex_);
                        h = stream_handlers_[tail];
                      }
                      if (h) h(req, res);
                      else res.set_content("{}", "application/json");
                    });
    }
    FakeMeetingCloud::SetUp();
  }
  void TearDown() override {
    ::unsetenv("ORVALO_STT_URL");
    FakeMeetingCloud::TearDown();
  }

  void reply(const std::string& tail, int status, std::string body) {
    std::lock_guard lock(mutex_);
    stream_handlers_[tail] = [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
  }
  MintResult mint() { return mint_stream_key(runtime_.blocking_executor(), auth_).get(); }
  void report(StreamUsage usage) {
    auto done = record_stream_usage(runtime_.blocking_executor(), usage, auth_);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  }

  logging::LogCapture logs_;
  runtime::Runtime runtime_{{.workers = 1}};

 private:
  std::mutex mutex_;
  std::map<std::string, Handler> stream_handlers_;
};

TEST_F(StreamCloudTest, TheKeyRequestIsAnEmptyPostWithTheRoutinesHeaders) {
  reply("/soniox-token", 200, R"({"api_key":"tmp-key-1","model":"stt-rt-v9","expires_at":"2026-12-16T22:00:00Z"})");
  auto key = mint();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, (MintedKey{"tmp-key-1", "stt-rt-v9", "2026-12-16T22:00:00Z"}));

  auto sent = requests_to("/soniox-token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/soniox-token?ttl=3600");
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_EQ(sent[0].header("Content-Length"), "0");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session_token_);
  EXPECT_EQ(sent[0].header("X-Orvalo-Device-ID"), "dev-1");

  // Nothing is cached: every call mints again.
  ASSERT_TRUE(mint());
  EXPECT_EQ(requests_to("/soniox-token").size(), 2u);
}

TEST_F(StreamCloudTest, KeyAnswers) {
  struct Case {
    int status;
    const char* body;
    MintResult want;
  };
  const Case cases[] = {
      {200, R"({"api_key":"k"})", MintedKey{"k", std::nullopt, std::nullopt}},
      {200, R"({"api_key":"k","model":null,"expires_at":null})", MintedKey{"k", std::nullopt, std::nullopt}},
      {201, R"( {"api_key":"k","extra":{"x":[1]}} )", MintedKey{"k", std::nullopt, std::nullopt}},
      {200, R"({})", std::unexpected("missing field `api_key`")},
      {200, R"({"api_key":"k","api_key":"k"})", std::unexpected("duplicate field `api_key`")},
      {200, R"({"api_key":42})", std::unexpected("invalid type: integer `42`, expected a string")},
      {200, R"({"api_key":"k","model":7})", std::unexpected("invalid type: integer `7`, expected a string")},
      {500, R"({"api_key":"k"})", std::unexpected("soniox-token returned 500 Internal Server Error")},
      {599, R"({})", std::unexpected("soniox-token returned 599 <unknown status code>")},
      {401, R"({"error":"nope"})", std::unexpected("soniox-token returned 401 Unauthorized")},
  };
  for (const auto& c : cases) {
    reply("/soniox-token", c.status, c.body);
    auto got = mint();
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.body << " " << (got ? debug_text(*got) : got.error());
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.body;
    } else if (!got && !c.want) {
      EXPECT_EQ(got.error(), c.want.error()) << c.body;
    }
  }
}

TEST_F(StreamCloudTest, TheKeyNeverShowsInAnErrorOrAPrintout) {
  const std::string secret = "sk-live-abcdef";
  const std::string bodies[] = {
      "\"" + secret + "\"",                           // a bare string
      "[\"" + secret + "\"]",                         // a list
      "{\"api_key\":\"" + secret + "\x01\"}",         // a control character inside the key
      "{\"api_key\":\"" + secret + "\"",              // cut short
      "{\"api_key\":\"" + secret + "\" \"model\"}",   // a missing comma
      "{\"model\":\"" + secret + "\",\"api_key\":1}",
      "{\"api_key\":\"" + secret + "\"} trailing",
  };
  for (const auto& body : bodies) {
    reply("/soniox-token", 200, body);
    auto got = mint();
    ASSERT_FALSE(got) << body;
    EXPECT_FALSE(got.error().empty()) << body;
    EXPECT_EQ(got.error().find("sk-live"), std::string::npos) << body << " -> " << got.error();
  }
  const MintedKey key{secret, "m", std::nullopt};
  std::ostringstream printed;
  printed << key;
  EXPECT_EQ(printed.str(), R"(MintedKey { api_key: <redacted>, model: "m", expires_at: None })");
  EXPECT_EQ(debug_text(key), printed.str());
  EXPECT_EQ(::testing::PrintToString(key).find("sk-live"), std::string::npos);
}

TEST_F(StreamCloudTest, NoKeyIsAskedForWithoutASession) {
  auth_.sessions().set(std::nullopt);
  auto key = mint();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "requires sign-in (no auth session)");

  auth_.sessions().set(cloud_auth::AuthSession{token(), "dev-1"});
  reach_.set_network_online(false);
  key = mint();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "not sent: this computer is offline");
  EXPECT_TRUE(requests_to("/soniox-token").empty());
}

TEST_F(StreamCloudTest, TheWorkerAddressLosesEveryTrailingTranscribe) {
  const std::pair<std::string, std::string> cases[] = {
      {server_.url("/w/transcribe/transcribe"), "/w/soniox-token"},
      {server_.url("/w/transcribe"), "/w/soniox-token"},
      {server_.url("/w/worker"), "/w/worker/soniox-token"},
      {server_.url("/w/transcribe/x"), "/w/transcribe/x/soniox-token"},
  };
  reply("/soniox-token", 200, R"({"api_key":"k"})");
  for (const auto& [address, path] : cases) {
    ::setenv("ORVALO_STT_URL", address.c_str(), 1);
    mark();
    auto key = mint();
    ASSERT_TRUE(key) << address << ": " << key.error();
    const auto sent = requests_to(path);
    ASSERT_EQ(sent.size(), 1u) << address;
    EXPECT_EQ(sent[0].target, path + "?ttl=3600");
  }
}

TEST_F(StreamCloudTest, TheUsageBodyInWholeSeconds) {
  EXPECT_EQ(stream_usage_body({.open_ms = 59'999, .speech_ms = 12'500}),
            R"({"entries":[{"feature":"meeting_stream_seconds","quantity":59},)"
            R"({"feature":"meeting_speech_seconds","quantity":12}]})");
  EXPECT_EQ(stream_usage_body({.open_ms = 61'500, .speech_ms = 0}),
            R"({"entries":[{"feature":"meeting_stream_seconds","quantity":61},)"
            R"({"feature":"meeting_speech_seconds","quantity":0}]})");

  report({.open_ms = 59'999, .speech_ms = 12'500});
  auto sent = requests_to("/usage-record");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, stream_usage_body({.open_ms = 59'999, .speech_ms = 12'500}));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + session_token_);
  EXPECT_EQ(sent[0].header("X-Orvalo-Device-ID"), "dev-1");
}

TEST_F(StreamCloudTest, ARefusedReportIsSilentAndNotRetried) {
  reply("/usage-record", 500, R"({"error":"down"})");
  report({.open_ms = 5000, .speech_ms = 1000});
  EXPECT_EQ(requests_to("/usage-record").size(), 1u);
  EXPECT_TRUE(logs_.messages(logging::Level::Warn).empty());
}

TEST_F(StreamCloudTest, TheReportIsSentWhileTheCloudIsHeldOffline) {
  // A failed connection moments ago opens the unreachable window.
  auto config = cloud_auth::cloud_config();
  const auto saved = config;
  config.speech_worker_base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  cloud_auth::set_cloud_config(config);
  ASSERT_FALSE(mint());
  ASSERT_EQ(reach_.offline_reason(), network::OfflineReason::RecentFailure);
  cloud_auth::set_cloud_config(saved);
  ASSERT_FALSE(mint());  // the key waits for the window to close

  report({.open_ms = 3000, .speech_ms = 0});
  ASSERT_EQ(requests_to("/usage-record").size(), 1u);
  EXPECT_TRUE(requests_to("/soniox-token").empty());
}

TEST_F(StreamCloudTest, ASignedOutReportLogsTheWarning) {
  auth_.sessions().set(std::nullopt);
  report({.open_ms = 3000, .speech_ms = 100});
  EXPECT_TRUE(requests_to("/usage-record").empty());
  const auto warnings = logs_.messages(logging::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "usage-record (meeting stream) failed: requires sign-in (no auth session)");
}

}  // namespace
}  // namespace orvalo::managers::meeting_stream
