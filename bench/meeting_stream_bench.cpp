// Ten minutes of queued utterances drained by the live stream (run_meeting_stream: a fresh key
// from a fake cloud worker, WsClient over TLS, the session machine) into a scripted real-time
// service on 127.0.0.1, against a bare Beast client doing the same work on one thread: it asks the
// same worker for a key, opens the same TLS WebSocket (the same server name and Host), sends the
// same configuration message, converts each frame's samples just before writing it, sends the
// end of audio and reads until the service closes. The two sides take turns run by run (one run of
// each per round), each counts with its fastest run, and the ratio is printed after the runs.
// Before each run the usage report of the stream's previous run is waited for, untimed, so that it
// is never counted in the run after it.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "cloud_auth/jwt.h"
#include "managers/history/database.h"
#include "managers/meeting_stream/live_stream.h"
#include "meeting_stream/fake_realtime_service.h"
#include "network/reachability.h"
#include "ratio_reporter.h"
#include "runtime/runtime.h"
#include "silent_log.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"
#include "support/test_tls.h"

namespace {

namespace ms = orvalo::managers::meeting_stream;
using namespace std::chrono_literals;

// 120 utterances of 5 s each: ten minutes of speech-like audio.
const std::vector<ms::StreamUtterance>& utterances() {
  static const std::vector<ms::StreamUtterance> all = [] {
    std::vector<ms::StreamUtterance> out;
    for (int u = 0; u < 120; ++u) {
      std::vector<float> samples(5 * 16000);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * (200.0 + u) * i / 16000.0));
      out.push_back({std::move(samples), static_cast<std::uint64_t>(u) * 6000});
    }
    return out;
  }();
  return all;
}

// The service, the worker and the routine, once for all runs.
struct World {
  orvalo::testing::TempEnv env;
  orvalo::testing::TestCertificates tls = orvalo::testing::make_test_certificates(env.root() / "tls", {"localhost"});
  orvalo::testing::FakeRealtimeService service{tls, "w", orvalo::testing::FakeRealtimeService::Mode::FinishAtEnd};
  orvalo::testing::FakeHttpServer worker;
  orvalo::testing::FakeClock clock;
  orvalo::testing::FakeSleeper sleeper{clock};
  orvalo::network::Reachability reach{clock};
  orvalo::cloud_auth::CloudAuth auth{{.client = nullptr, .reachability = &reach, .clock = &clock, .sleeper = &sleeper}};
  orvalo::runtime::Runtime runtime{{.workers = 1}};
  std::filesystem::path db_path;
  std::atomic<int> usage_reports{0};
  int stream_runs = 0;

  // Whether the service's newest session received the configuration, every frame and the end of
  // audio: the work both sides must have done.
  bool heard_everything() const {
    static const std::size_t frames = [] {
      std::size_t n = 0;
      for (const auto& u : utterances()) n += (u.samples.size() + ms::kFrameSamples - 1) / ms::kFrameSamples;
      return n;
    }();
    const std::size_t last = service.session_count() - 1;
    return service.frame_count(last) == frames + 2 && service.audio_bytes(last) == utterances().size() * 5 * 16000 * 2;
  }

  // Waits (untimed, at most 10 s) until every stream run so far has sent its usage report.
  void settle() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (usage_reports.load() < stream_runs && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
  }

  World() {
    worker.route("POST", "/soniox-token", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"api_key":"bench-key"})", "application/json");
    });
    worker.route("POST", "/usage-record", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
      usage_reports.fetch_add(1);
    });
    worker.start();
    auto config = orvalo::cloud_auth::cloud_config();
    config.speech_worker_base = worker.url();
    config.realtime_stream_url = url();
    config.realtime_stream_ca_file = tls.ca_file.string();
    orvalo::cloud_auth::set_cloud_config(config);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    auth.sessions().set(orvalo::cloud_auth::AuthSession{
        orvalo::cloud_auth::test::make_token({{"sub", "bench"}, {"exp", now + 3600}}), "dev-bench"});
    const auto folder = env.root() / "account";
    std::filesystem::create_directories(folder);
    (void)orvalo::managers::history::open_history_database(folder);
    db_path = orvalo::managers::history::database_path(folder);
  }
  std::string url() const { return "wss://127.0.0.1:" + std::to_string(service.port()) + "/transcribe-websocket"; }
};

World& world() {
  static World w;
  return w;
}

void BM_LiveStream(benchmark::State& state) {
  const auto silence = silence_logs();
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.settle();
    ++w.stream_runs;
    auto [tx, rx] = orvalo::core::make_channel<ms::StreamUtterance>();
    auto backlog = std::make_shared<std::atomic<std::uint64_t>>(utterances().size());
    for (const auto& u : utterances()) tx.send(u);
    tx.reset();
    state.ResumeTiming();
    ms::run_meeting_stream({w.db_path, "mtg-bench", "you", std::move(rx), backlog, nullptr},
                           {.auth = &w.auth,
                            .blocking = &w.runtime.blocking_executor(),
                            .settings = [] { return orvalo::settings::AppSettings{}; }});
    state.PauseTiming();
    if (backlog->load() != 0 || !w.heard_everything()) state.SkipWithError("utterances were left");
    state.ResumeTiming();
  }
}

void BM_BareBeastClient(benchmark::State& state) {
  namespace net = boost::asio;
  namespace websocket = boost::beast::websocket;
  auto& w = world();
  const std::string port = std::to_string(w.service.port());
  const std::string bearer = "Bearer " + w.auth.sessions().current()->access_token;
  for (auto _ : state) {
    state.PauseTiming();
    w.settle();
    state.ResumeTiming();
    httplib::Client http(w.worker.url());
    const auto answer = http.Post("/soniox-token?ttl=3600", {{"Authorization", bearer}, {"X-Orvalo-Device-ID", "dev-bench"}},
                                  "", "application/json");
    if (!answer || answer->status != 200) {
      state.SkipWithError("no key");
      break;
    }
    const ms::MintedKey key{nlohmann::json::parse(answer->body).at("api_key").get<std::string>(), std::nullopt,
                            std::nullopt};
    net::io_context ioc;
    net::ssl::context ctx(net::ssl::context::tls_client);
    ctx.load_verify_file(w.tls.ca_file.string());
    ctx.set_verify_mode(net::ssl::verify_peer);
    websocket::stream<boost::beast::ssl_stream<net::ip::tcp::socket>> ws(ioc, ctx);
    net::ip::tcp::resolver resolver(ioc);
    net::connect(boost::beast::get_lowest_layer(ws), resolver.resolve("127.0.0.1", port));
    SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "127.0.0.1");
    ws.next_layer().handshake(net::ssl::stream_base::client);
    ws.handshake("127.0.0.1:" + port, "/transcribe-websocket");
    ws.text(true);
    ws.write(net::buffer(ms::stream_config_message(key, "auto")));
    ws.binary(true);
    std::string frame;
    for (const auto& u : utterances()) {
      const std::span<const float> all(u.samples);
      for (std::size_t at = 0; at < all.size(); at += ms::kFrameSamples) {
        frame.clear();
        ms::append_pcm_s16le(all.subspan(at, std::min(ms::kFrameSamples, all.size() - at)), frame);
        ws.write(net::buffer(frame));
      }
    }
    ws.text(true);
    ws.write(net::buffer(std::string()));
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (!ec) ws.read(buffer, ec);
    state.PauseTiming();
    if (!w.heard_everything()) state.SkipWithError("frames were left");
    state.ResumeTiming();
  }
}

// One run per side per round, so that the sides alternate run by run; processor time is that of
// the whole process (the client's threads and the service's alike).
BENCHMARK(BM_LiveStream)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BareBeastClient)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 9);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("live stream / bare Beast client (ten minutes of utterances)", "BM_LiveStream",
                       "BM_BareBeastClient");
  benchmark::Shutdown();
  return 0;
}
