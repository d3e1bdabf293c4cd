// Model download from a local object store against curl fetching the same file:
//   a 200 MB file (generated at run time) through ModelManager::download_model — size probe,
//   eight ranged chunks in parallel, assembly, length check, rename — vs `curl -s -o` of the same
//   address. The ratio (ours / curl) is printed after the runs.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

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
    port = server.bind_to_any_port("127.0.0.1");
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

double g_ours_ms = 0, g_curl_ms = 0;

void BM_ModelManagerDownload(benchmark::State& state) {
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
  double total = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(target, ec);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = (*manager)->download_model("small");
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    total += std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
  g_ours_ms = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ModelManagerDownload)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CurlDownload(benchmark::State& state) {
  auto& s = store();
  const fs::path target = s.root / "curl.bin";
  const std::string cmd = "curl -s -o '" + target.string() + "' '" + s.base() + "/orvalo/models/ggml-small.bin'";
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    total += std::chrono::duration<double, std::milli>(t1 - t0).count();
  }
  g_curl_ms = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CurlDownload)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours_ms > 0 && g_curl_ms > 0) {
    std::printf("200 MB download: ModelManager %.0f ms, curl %.0f ms, ratio %.2f\n", g_ours_ms, g_curl_ms,
                g_ours_ms / g_curl_ms);
  }
  return 0;
}
