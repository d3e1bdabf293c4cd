// The stream key and the usage report against a fake cloud worker on 127.0.0.1, through the real
// authenticated request routine: what is sent, how the answers read, and the failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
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

// --- The whole stream over real sockets: keys and usage from the fake worker, audio to a
// scripted real-time service over TLS.

#include "managers/history/database.h"
#include "managers/meeting_stream/live_stream.h"
#include "managers/meeting_stream/ws_client.h"
#include "meeting_stream/fake_realtime_service.h"
#include "support/temp_env.h"
#include "support/test_tls.h"

namespace orvalo::managers::meeting_stream {
namespace {

class LiveStreamSockets : public StreamCloudTest {
 protected:
  void SetUp() override {
    StreamCloudTest::SetUp();
    reply("/soniox-token", 200, R"({"api_key":"tmp-key-1"})");
    const auto folder = env_.root() / "account";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(history::open_history_database(folder));
    db_path_ = history::database_path(folder);
    auto db = history::open_connection(db_path_);
    ASSERT_TRUE(db->exec("INSERT INTO meetings (id, title, started_at, status) VALUES ('mtg-1', 'M', 1, 'recording')"));
    tls_ = testing::make_test_certificates(env_.root() / "tls", {"localhost"});
  }
  void point_at(int port, const std::string& scheme = "wss", std::string ca = "") {
    auto config = cloud_auth::cloud_config();
    config.realtime_stream_url = scheme + "://127.0.0.1:" + std::to_string(port) + "/transcribe-websocket";
    config.realtime_stream_ca_file = ca.empty() ? tls_.ca_file.string() : ca;
    cloud_auth::set_cloud_config(config);
  }
  std::vector<std::string> segment_texts() {
    std::vector<std::string> out;
    auto db = history::open_connection(db_path_);
    auto stmt = db->prepare("SELECT text FROM meeting_segments ORDER BY start_ms");
    while (true) {
      auto row = stmt->step();
      if (!row || !*row) break;
      out.push_back(*stmt->get<std::string>(0));
    }
    return out;
  }
  // Starts the stream task; the returned sender is the recorder's end of the queue.
  std::future<void> start(core::Receiver<StreamUtterance> rx, std::shared_ptr<meeting::StreamAbort> abort = nullptr) {
    meeting::LiveStreamContext context{db_path_, "mtg-1", "you", std::move(rx), backlog_, abort};
    return std::async(std::launch::async, [this, context = std::move(context)]() mutable {
      run_meeting_stream(std::move(context), LiveStreamEnv{.emitter = &emitter_, .auth = &auth_,
                                                          .blocking = &runtime_.blocking_executor(),
                                                          .settings = [] { return settings::AppSettings{}; }});
    });
  }

  testing::TempEnv env_;
  std::filesystem::path db_path_;
  testing::TestCertificates tls_;
  std::shared_ptr<std::atomic<std::uint64_t>> backlog_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(LiveStreamSockets, TwoSessionsGiveSegmentsEventsAndOneUsageReport) {
  testing::FakeRealtimeService service(tls_, "word");
  point_at(service.port());
  auto [tx, rx] = core::make_channel<StreamUtterance>();
  auto done = start(std::move(rx));
  backlog_->fetch_add(1);
  tx.send({std::vector<float>(6'000, 0.5f), 10'000});
  ASSERT_TRUE(service.wait_closed(1, 30s));
  backlog_->fetch_add(1);
  tx.send({std::vector<float>(1'600, -0.5f), 50'000});
  ASSERT_TRUE(service.wait_closed(2, 30s));
  tx.reset();
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);

  const auto sessions = service.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& s : sessions) {
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(s[0].text);
    EXPECT_EQ(nlohmann::json::parse(s[0].data)["api_key"], "tmp-key-1");
  }
  EXPECT_EQ(sessions[0][1].data.size(), 8192u);  // the first 4096 samples
  EXPECT_EQ(segment_texts(), (std::vector<std::string>{"word1", "word2"}));
  EXPECT_EQ(emitter_.count("meeting-transcript-segment"), 2u);
  EXPECT_EQ(backlog_->load(), 0u);
  EXPECT_EQ(requests_to("/soniox-token").size(), 2u);
  // The report runs on its own after the task; wait for it with a deadline.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (requests_to("/usage-record").empty() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(requests_to("/usage-record").size(), 1u);
  EXPECT_NE(requests_to("/usage-record")[0].body.find("meeting_speech_seconds"), std::string::npos);
}

// Samples that reach every branch of the conversion, eight at a time and in the tail.
std::vector<float> varied_samples(std::size_t n) {
  const float special[] = {std::nanf(""), 1.5f, -1.5f, 1.0f, -1.0f, 0.99999f, -0.00001f, 1e-40f, -INFINITY, INFINITY};
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = i % 13 == 0 ? special[(i / 13) % std::size(special)] : std::sin(static_cast<float>(i) * 0.01f) * 1.1f;
  return out;
}

TEST_F(LiveStreamSockets, EveryAudioFrameLeavesWholeMaskedAndInOrderBetweenTheConfigurationAndTheEnd) {
  testing::FakeRealtimeService service(tls_, "word", testing::FakeRealtimeService::Mode::WireFrames);
  point_at(service.port());
  const auto first = varied_samples(10'000), second = varied_samples(4'096);
  auto [tx, rx] = core::make_channel<StreamUtterance>();
  backlog_->store(3);
  tx.send({first, 1'000});
  tx.send({{}, 2'000});  // no samples: no frame
  tx.send({second, 3'000});
  tx.reset();
  auto done = start(std::move(rx));
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);

  const auto wire = service.wire_frames(0);
  ASSERT_EQ(wire.size(), 6u);
  for (const auto& f : wire) {
    EXPECT_TRUE(f.fin);  // no message is cut into fragments
    EXPECT_TRUE(f.masked);
  }
  EXPECT_EQ(wire.front().opcode, 1);
  EXPECT_EQ(nlohmann::json::parse(wire.front().payload)["api_key"], "tmp-key-1");
  std::vector<std::size_t> sizes;
  std::string audio;
  for (std::size_t i = 1; i + 1 < wire.size(); ++i) {
    EXPECT_EQ(wire[i].opcode, 2);
    sizes.push_back(wire[i].payload.size());
    audio += wire[i].payload;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8192, 8192, 3616, 8192}));
  std::string expected;
  append_pcm_s16le(first, expected);
  append_pcm_s16le(second, expected);
  EXPECT_TRUE(audio == expected);
  EXPECT_EQ(wire.back().opcode, 1);
  EXPECT_TRUE(wire.back().payload.empty());  // the end of audio
  EXPECT_EQ(backlog_->load(), 0u);
}

TEST_F(LiveStreamSockets, AConnectionLostMidUtteranceSendsTheWholeUtteranceAgainInTheNextSession) {
  testing::FakeRealtimeService service(tls_, "word", testing::FakeRealtimeService::Mode::WireFrames);
  service.drop_first_session_after(2);  // the configuration and one audio frame
  point_at(service.port());
  // Far more than the connection's buffers hold, so writes are still under way when it goes.
  const auto samples = varied_samples(8'000'000);
  auto [tx, rx] = core::make_channel<StreamUtterance>();
  backlog_->store(1);
  tx.send({samples, 0});
  tx.reset();
  auto done = start(std::move(rx));
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);

  ASSERT_EQ(service.session_count(), 2u);
  EXPECT_EQ(service.wire_frames(0).size(), 2u);
  std::string expected;
  append_pcm_s16le(samples, expected);
  EXPECT_EQ(service.audio_bytes(1), expected.size());
  EXPECT_TRUE(service.audio() == std::string(expected.data(), 8192) + expected);
  EXPECT_EQ(backlog_->load(), 0u);
  EXPECT_EQ(requests_to("/soniox-token").size(), 2u);
}

TEST_F(LiveStreamSockets, AudioOnAClosedClientFailsAndNoSamplesSendNothing) {
  testing::FakeRealtimeService service(tls_, "word", testing::FakeRealtimeService::Mode::WireFrames);
  auto client = WsClient::open("wss://127.0.0.1:" + std::to_string(service.port()) + "/transcribe-websocket",
                               tls_.ca_file.string(), [](StreamEvent) {});
  ASSERT_TRUE(client) << client.error();
  EXPECT_TRUE((*client)->send_pcm({}));
  EXPECT_TRUE((*client)->send_pcm(varied_samples(100)));
  ASSERT_TRUE(service.wait_audio_frames(1, 30s));
  (*client)->close();
  EXPECT_FALSE((*client)->send_pcm(varied_samples(100)));
  client->reset();
  const auto wire = service.wire_frames(0);
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].payload.size(), 200u);
}

TEST_F(LiveStreamSockets, PlainWsIsRefusedAndAnUntrustedCertificateFailsTheConnection) {
  EXPECT_FALSE(parse_wss_url("ws://127.0.0.1:1/transcribe-websocket"));
  auto parsed = parse_wss_url("wss://example.test:8443/transcribe-websocket");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "example.test");
  EXPECT_EQ(parsed->port, "8443");
  EXPECT_EQ(parsed->target, "/transcribe-websocket");

  testing::FakeRealtimeService service(tls_, "word");
  auto other = testing::make_test_certificates(env_.root() / "other", {"localhost"});
  for (const auto& [scheme, ca, expected] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"ws", "", "WS connect failed: wss only"}, {"wss", other.ca_file.string(), "WS connect failed: "}}) {
    SCOPED_TRACE(scheme);
    logging::LogCapture logs;
    point_at(service.port(), scheme, ca);
    auto [tx, rx] = core::make_channel<StreamUtterance>();
    auto abort = std::make_shared<meeting::StreamAbort>();
    backlog_->store(1);
    tx.send({std::vector<float>(1'600, 0.5f), 0});
    auto done = start(std::move(rx), abort);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!logs.contains(expected) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_TRUE(logs.contains(expected));
    abort->raise();  // the task is in its backoff: the abort ends it
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(backlog_->load(), 1u);
  }
  EXPECT_TRUE(service.sessions().empty() || service.sessions()[0].empty());
}

}  // namespace
}  // namespace orvalo::managers::meeting_stream
