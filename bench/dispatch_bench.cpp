// Command dispatch against plain references, reported as ratios after the runs:
//   name lookup of all 385 names: find_command vs std::unordered_map<std::string_view, int>
//   a 5 MB base64 argument through the dispatcher (parse, decode, body, encode) vs a bare
//   nlohmann parse and dump of the same payload.
#include <benchmark/benchmark.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/dispatch/command_table.h"
#include "commands/dispatch/dispatcher.h"

#include "ratio_reporter.h"

namespace {

using namespace orvalo;

// Copies the names once, in table order. Both lookup benchmarks go through this list, so each
// lookup is for a name that exists and misses are not measured.
const std::vector<std::string>& all_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& c : commands::command_table()) v.emplace_back(c.name);
    return v;
  }();
  return names;
}

void BM_LookupTable(benchmark::State& state) {
  const auto& names = all_names();
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(commands::find_command(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_LookupTable);

void BM_LookupUnorderedMap(benchmark::State& state) {
  const auto& names = all_names();
  std::unordered_map<std::string_view, int> map;
  // The list was made from the table entry by entry, so index i is valid in both. The map is
  // filled before the timed loop, which leaves only the find calls in the measurement.
  for (std::size_t i = 0; i < names.size(); ++i) map.emplace(commands::command_table()[i].name, static_cast<int>(i));
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(map.find(n));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_LookupUnorderedMap);

// Builds {"path": ...} with 5,242,880 random characters, once and from a fixed seed, so both
// benchmarks read identical bytes. None of the 64 characters needs escaping in JSON, so the
// payload is only 11 bytes longer than the data.
const std::string& large_payload() {
  static const std::string payload = [] {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(7);
    std::string data(5 * 1024 * 1024, 'A');
    // The remainder stays within 0 to 63 and so never picks the array's terminating zero.
    for (auto& c : data) c = kAlphabet[rng() % 64];
    return nlohmann::json{{"path", data}}.dump();
  }();
  return payload;
}

// The bound body returns its argument, so the reply is about as large as the request and the cost
// of encoding it counts too.
void BM_DispatchLargePayload(benchmark::State& state) {
  commands::CommandBodies bodies;
  bodies.bind<commands::CommandId::load_screenshot>(
      [](std::string path) -> std::expected<std::string, std::string> { return path; });
  shell::StateMap map;
  // Runs a task on the calling thread before execute returns, so work handed to it falls inside
  // the timed iteration.
  struct Inline final : runtime::TaskExecutor {
    void execute(std::function<void()> t) override { t(); }
  } inline_tasks;
  commands::Dispatcher dispatcher(bodies, map, inline_tasks);
  const std::string& payload = large_payload();
  std::size_t answered = 0;
  for (auto _ : state) {
    dispatcher.handle(commands::Call{"load_screenshot", payload, "main", [&](shell::InvokeResult r) {
                                       // Adding up the reply sizes uses each result, and
                                       // DoNotOptimize after the loop keeps the sum alive.
                                       answered += r.json.size();
                                     }});
  }
  benchmark::DoNotOptimize(answered);
  // Counts the request bytes only, in both benchmarks, so their throughput figures can be
  // compared.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_DispatchLargePayload)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseDump(benchmark::State& state) {
  const std::string& payload = large_payload();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(payload);
    // Writes out just the string under "path", which matches the body's reply, not the whole
    // object.
    std::string out = v["path"].dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  // These benchmarks take no arguments, so their names carry no suffix and must equal the function
  // names.
  reporter.print_ratio("find_command / unordered_map lookup", "BM_LookupTable", "BM_LookupUnorderedMap");
  reporter.print_ratio("dispatch 5 MB argument / nlohmann parse+dump", "BM_DispatchLargePayload", "BM_NlohmannParseDump");
  benchmark::Shutdown();
  return 0;
}
