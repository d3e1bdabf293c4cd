// Peak memory of a client reading an answer far larger than what it carries: a 200 MiB Slack
// users.list page from a fake server on 127.0.0.1, read by slack::list_members through the shared
// HTTP client with its body bound, against the same answer read whole without a bound (the
// reference: what an unbounded reader costs). The peak resident-set growth of each is printed
// with the goal: the bounded read stays under 32 MiB, whatever the server sends.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "process_memory.h"
#include "core/http.h"
#include "slack/slack.h"
#include "support/fake_http_server.h"

namespace {

using namespace orvalo;

constexpr std::uint64_t kAnswerBytes = 200ull << 20;
constexpr double kGoalMib = 32.0;
double g_bounded_mib = -1;
double g_unbounded_mib = -1;

using bench::reset_peak;
using bench::status_kib;

struct Server {
  std::shared_ptr<testing::SentCount> sent = std::make_shared<testing::SentCount>();
  testing::FakeHttpServer http;
  Server() {
    http.route("GET", "/api/users.list", testing::oversized_answer(kAnswerBytes, sent, "application/json", false, 200,
                                                                  R"({"ok":true,"members":[)"));
    http.start();
  }
};

void BM_BoundedSlackListing(benchmark::State& state) {
  Server server;
  double peak = 0;
  for (auto _ : state) {
    slack::clear_users_cache();
    reset_peak();
    const std::uint64_t before = status_kib("VmRSS");
    slack::SlackOptions options;
    options.base_url = server.http.url();
    const auto members = slack::list_members("xoxp-bench", options);
    benchmark::DoNotOptimize(members);
    peak = std::max(peak, static_cast<double>(status_kib("VmHWM") - before) / 1024.0);
    if (!members.empty()) state.SkipWithError("an oversized listing gave members");
  }
  g_bounded_mib = peak;
  state.counters["peak_growth_mib"] = peak;
}

void BM_UnboundedReadReference(benchmark::State& state) {
  Server server;
  double peak = 0;
  for (auto _ : state) {
    reset_peak();
    const std::uint64_t before = status_kib("VmRSS");
    core::http::Request request;
    request.url = server.http.url("/api/users.list");
    request.timeout = std::chrono::seconds(120);
    auto response = core::http::Client::shared().send(request);
    if (!response || response->body.size() != kAnswerBytes) state.SkipWithError("the reference read failed");
    peak = std::max(peak, static_cast<double>(status_kib("VmHWM") - before) / 1024.0);
  }
  g_unbounded_mib = peak;
  state.counters["peak_growth_mib"] = peak;
}

BENCHMARK(BM_BoundedSlackListing)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnboundedReadReference)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_bounded_mib >= 0)
    std::printf("200 MiB users.list answer, bounded read: peak memory growth %.1f MiB (goal: under %.0f MiB) — %s\n",
                g_bounded_mib, kGoalMib, g_bounded_mib < kGoalMib ? "met" : "NOT met");
  if (g_unbounded_mib >= 0)
    std::printf("the same answer read whole without a bound (reference): peak memory growth %.1f MiB\n",
                g_unbounded_mib);
  return 0;
}
