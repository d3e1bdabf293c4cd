// Cloud narration of a 30-chunk script against a speech worker on 127.0.0.1 that takes 200 ms
// per chunk: with two requests in flight the whole script should take about 30 x 200 ms / 2.
// Prints the measured time over that ideal (1.2 or less expected).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/http.h"
#include "narration/synthesis.h"
#include "ratio_reporter.h"
#include "silent_log.h"

namespace {

using namespace std::chrono_literals;
using orvalo::narration::NarrationError;

constexpr int kChunks = 30;
constexpr auto kPerChunk = 200ms;

std::string script() {
  std::string out;
  for (int i = 0; i < kChunks; ++i) {
    out += "Chunk " + std::to_string(i);
    for (int w = 0; w < 190; ++w) out += " word";
    out += ". ";
  }
  return out;
}

struct Worker {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  Worker() {
    server.new_task_queue = [] { return new httplib::ThreadPool(8); };
    server.Post("/", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(kPerChunk);  // the voice service's own synthesis time
      res.set_content(std::string(4800, '\x10'), "application/octet-stream");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~Worker() {
    server.stop();
    thread.join();
  }
};

void BM_NarrationThirtyChunks(benchmark::State& state) {
  Worker worker;
  const std::string url = "http://127.0.0.1:" + std::to_string(worker.port) + "/";
  const std::string text = script();
  const orvalo::narration::ChunkRequest request = [&](std::string_view chunk, std::string_view, bool,
                                                      const orvalo::narration::SpeechRequestFormat&, float)
      -> std::expected<std::vector<std::uint8_t>, NarrationError> {
    orvalo::core::http::Request r;
    r.method = "POST";
    r.url = url;
    r.body = std::string(chunk);
    r.timeout = 30s;
    auto res = orvalo::core::http::Client::shared().send(r);
    if (!res || !res->ok()) return std::unexpected(NarrationError::failed("worker"));
    return std::vector<std::uint8_t>(res->body.begin(), res->body.end());
  };
  for (auto _ : state) {
    auto audio = orvalo::narration::synthesize_narration(
        {.text = text, .voice = "Adrian", .language = "en",
         .format = {orvalo::narration::AudioContainer::Wav, 24000, std::nullopt}, .speed = 1.0f},
        request);
    if (!audio) state.SkipWithError(audio.error().message.c_str());
    benchmark::DoNotOptimize(audio);
  }
}
BENCHMARK(BM_NarrationThirtyChunks)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const auto silence = silence_logs();
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  benchmark::Shutdown();
  if (const auto measured = reporter.seconds("BM_NarrationThirtyChunks")) {
    const double ideal = kChunks * std::chrono::duration<double>(kPerChunk).count() / 2.0;
    std::printf("narration of %d chunks / ideal (%d x %lld ms / 2 = %.2f s): %.2f\n", kChunks, kChunks,
                static_cast<long long>(kPerChunk.count()), ideal, *measured / ideal);
  }
  return 0;
}
