// Model download from a local object store against curl fetching the same file:
//   a 200 MB file (generated at run time) through ModelManager::download_model — size probe,
//   eight ranged requests in parallel, each written in place into the .partial file, length check,
//   rename — vs `curl -s -o` of the same address. The two alternate within each of six runs, so a
//   busy machine slows both alike; every run's ratio (ours / curl) is printed, and the largest.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "managers/model/manager.h"
#include "settings/default_bindings.h"

namespace {

namespace fs = std::filesystem;
using namespace orvalo;

constexpr size_t kFileSize = 200u * 1024 * 1024;

struct NullSettings final : settings::SettingsAccess {
  settings::AppSettings get_settings() override { return {}; }
  void write_settings(settings::AppSettings) override {}
};

struct Store {
  httplib::Server server;
  std::thread thread;
  std::shared_ptr<std::string> file = std::make_shared<std::string>(kFileSize, '\0');
  int port = 0;
  fs::path root = fs::temp_directory_path() / ("orvalo-download-bench-" + std::to_string(::getpid()));

  Store() {
    std::mt19937_64 gen(42);
    for (size_t i = 0; i + 8 <= file->size(); i += 8) {
      const auto v = gen();
      std::memcpy(file->data() + i, &v, 8);
    }
    server.Get("/orvalo/models/(.*)", [this](const httplib::Request&, httplib::Response& res) {
      auto data = file;
      res.set_content_provider(data->size(), "application/octet-stream",
                               [data](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(data->data() + offset, std::min<size_t>(length, 1 << 20));
                                 return true;
                               });
    });
    // Eight range requests connect at the same moment. The library listens with a backlog of 5,
    // and on a busy machine the accepting thread may not run before the queue is full: the
    // handshake of a connection past it is dropped and retried by the kernel only after its
    // one-second retransmission timeout, which stalls that range (and the download) by a second.
    // A store serving parallel ranges queues more; the listening socket is given room for them.
    int listening = -1;
    server.set_socket_options([&listening](socket_t sock) {
      httplib::default_socket_options(sock);
      listening = sock;
    });
    port = server.bind_to_any_port("127.0.0.1");
    if (listening >= 0) ::listen(listening, SOMAXCONN);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    fs::create_directories(root);
  }
  ~Store() {
    server.stop();
    thread.join();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Store& store() {
  static Store s;
  return s;
}

std::vector<std::pair<double, double>> g_runs;  // (ours, curl) milliseconds of each run

void BM_OursThenCurl(benchmark::State& state) {
  auto& s = store();
  auto manager = managers::model::ModelManager::create({.emitter = nullptr,
                                                        .settings = std::make_shared<NullSettings>(),
                                                        .app_data_dir = s.root / "data",
                                                        .resource_dir = s.root / "none",
                                                        .download_base_url = s.base(),
                                                        .download = {}});
  if (!manager) {
    state.SkipWithError(manager.error().c_str());
    return;
  }
  const fs::path target = s.root / "data" / "models" / "ggml-small.bin";
  const fs::path curl_target = s.root / "curl.bin";
  const std::string cmd = "curl -s -o '" + curl_target.string() + "' '" + s.base() + "/orvalo/models/ggml-small.bin'";
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(target, ec);
    fs::remove(curl_target, ec);
    auto t0 = std::chrono::steady_clock::now();
    auto r = (*manager)->download_model("small");
    const double ours = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const double curl = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0 || fs::file_size(curl_target, ec) != kFileSize || fs::file_size(target, ec) != kFileSize) {
      state.SkipWithError("curl failed or a file is short");
      return;
    }
    g_runs.emplace_back(ours, curl);
    state.SetIterationTime((ours + curl) / 1e3);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kFileSize));
}
BENCHMARK(BM_OursThenCurl)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double worst = 0;
  for (std::size_t i = 0; i < g_runs.size(); ++i) {
    const auto [ours, curl] = g_runs[i];
    std::printf("200 MB download, run %zu: ModelManager %.0f ms, curl %.0f ms, ratio %.2f\n", i + 1, ours, curl,
                ours / curl);
    worst = std::max(worst, ours / curl);
  }
  if (!g_runs.empty()) std::printf("ratio %-45s %.2f (goal <= 1.1)\n", "download / curl, largest of the runs", worst);
  return 0;
}
