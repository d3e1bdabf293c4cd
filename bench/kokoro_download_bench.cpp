// The on-device voice download against a local server: a 64 MiB file through
// kokoro::kokoro_download_file (streamed to the .partial file, hashed as it arrives, checked,
// renamed) with one "kokoro-download-progress" event per received piece to an emitter that
// serialises each payload as the shell would, vs the same download without an emitter. The ratio
// (with events / without) is printed after the runs; 1.1 or less is expected.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "cloud_auth/endpoints.h"
#include "core/sha256.h"
#include "kokoro/install.h"
#include "ratio_reporter.h"
#include "shell/emitter.h"

namespace {
namespace fs = std::filesystem;
using namespace orvalo;

constexpr std::size_t kFileSize = 64u << 20;
constexpr const char* kName = "model_uint8_ts.onnx";

// Writes each payload out as JSON text, the work the shell does before it posts an event.
class SerialisingEmitter final : public shell::Emitter {
 public:
  void emit(std::string_view, const nlohmann::json& payload) override {
    bytes += payload.dump().size();
    ++events;
  }
  void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override { emit(event, payload); }
  std::size_t bytes = 0;
  std::size_t events = 0;
};

struct Server {
  httplib::Server server;
  std::thread thread;
  std::shared_ptr<std::string> body = std::make_shared<std::string>(kFileSize, '\0');
  int port = 0;
  fs::path root = fs::temp_directory_path() / ("orvalo-kokoro-download-bench-" + std::to_string(::getpid()));

  Server() {
    std::mt19937_64 gen(11);
    for (std::size_t i = 0; i + 8 <= body->size(); i += 8) {
      const auto v = gen();
      std::memcpy(body->data() + i, &v, 8);
    }
    server.Get("/orvalo/models/kokoro/(.*)", [this](const httplib::Request&, httplib::Response& res) {
      auto data = body;
      res.set_content_provider(data->size(), "application/octet-stream",
                               [data](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 sink.write(data->data() + offset, std::min<std::size_t>(length, 1 << 16));
                                 return true;
                               });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    fs::create_directories(root);
    auto config = cloud_auth::cloud_config();
    config.model_download_base = "http://127.0.0.1:" + std::to_string(port);
    config.allow_loopback_http_downloads = true;
    config.model_file_digests[kName] = {kFileSize, core::sha256_hex(*body)};
    cloud_auth::set_cloud_config(config);
  }
  ~Server() {
    server.stop();
    thread.join();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Server& server() {
  static Server s;
  return s;
}

void download(benchmark::State& state, shell::Emitter* emitter) {
  auto& s = server();
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(s.root / kName, ec);
    auto done = kokoro::kokoro_download_file(emitter, s.root, kName, kokoro::kokoro_file_url(kName));
    if (!done) {
      state.SkipWithError(done.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_DownloadWithProgressEvents(benchmark::State& state) {
  SerialisingEmitter emitter;
  download(state, &emitter);
  state.counters["events"] = static_cast<double>(emitter.events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DownloadWithProgressEvents)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DownloadWithoutEvents(benchmark::State& state) { download(state, nullptr); }
BENCHMARK(BM_DownloadWithoutEvents)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  benchmark::Shutdown();
  reporter.print_ratio("64 MiB download with one progress event per piece / without events",
                       "BM_DownloadWithProgressEvents", "BM_DownloadWithoutEvents");
  return 0;
}
