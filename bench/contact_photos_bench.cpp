// The contact photo pass: 400 pictures from a fake image host over https that answers each request
// after 50 ms, against the ideal time of the download limit, ceil(400 / 8) x 50 ms. The ratio
// (measured / ideal) is printed after the runs; 1.0 would be a pass that loses nothing to TLS,
// file writes or scheduling.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "contact_cache/photos.h"
#include "support/temp_env.h"
#include "support/test_tls.h"

namespace {

using namespace orvalo;
namespace fs = std::filesystem;

constexpr const char* kHost = "img.orvalo.test";
constexpr int kPictures = 400;
constexpr auto kLatency = std::chrono::milliseconds(50);
double g_measured_ms = 0;
double g_ideal_ms = 0;

void BM_PhotoPass400(benchmark::State& state) {
  testing::TempEnv env;
  const auto tls = testing::make_test_certificates(env.root() / "tls", {kHost});
  testing::FakeHttpsServer server(tls);
  server.http().new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.http().Get(R"(/p/(.+))", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(kLatency);  // the host's answer time
    res.set_content(std::string(4096, 'p'), "image/jpeg");
  });
  server.start();

  contact_cache::PhotoPassOptions options;
  options.folder = env.root() / "account";
  options.resolve = {std::string(kHost) + ":" + std::to_string(server.port()) + ":127.0.0.1"};
  options.ca_file = tls.ca_file;
  options.loopback_hosts = {kHost};
  std::vector<contact_cache::ContactProfile> profiles;
  std::vector<std::string> emails;
  for (int i = 0; i < kPictures; ++i) {
    const std::string email = "p" + std::to_string(i) + "@x.com";
    profiles.push_back({email, std::nullopt,
                        "https://" + std::string(kHost) + ":" + std::to_string(server.port()) + "/p/" + std::to_string(i),
                        std::nullopt});
    emails.push_back(email);
  }

  double total_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    contact_cache::reset_attempted_photo_urls();
    fs::remove_all(options.folder);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const auto done = contact_cache::cache_contact_photos(options, profiles, emails);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (done.stored != static_cast<std::size_t>(kPictures)) state.SkipWithError("not every picture was stored");
  }
  server.stop();
  g_measured_ms = total_ms / static_cast<double>(state.iterations());
  g_ideal_ms = static_cast<double>((kPictures + contact_cache::kPhotoDownloadsInFlight - 1) /
                                   contact_cache::kPhotoDownloadsInFlight) *
               static_cast<double>(kLatency.count());
  state.counters["ideal_ms"] = g_ideal_ms;
}

BENCHMARK(BM_PhotoPass400)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ideal_ms > 0)
    std::printf("photo pass of %d pictures at 50 ms each: %.1f ms vs ideal %.1f ms, ratio %.2f\n", kPictures,
                g_measured_ms, g_ideal_ms, g_measured_ms / g_ideal_ms);
  return 0;
}
