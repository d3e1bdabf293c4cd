// Costs of the logger and the runtime-state file against their floors, printed as ratios:
//   - a debug record that no sink wants (console at info, file at info) against one relaxed
//     atomic load: the price of leaving debug logging in hot loops;
//   - status::set_phase (mutex, record update, serialise, temporary file, rename) against a raw
//     open/write/close/rename of the same bytes.
// Runs in a temporary HOME / XDG_DATA_HOME of its own, removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "cli/cli.h"
#include "logging/log.h"
#include "logging/setup.h"
#include "status/runtime_state.h"

#include "ratio_reporter.h"

namespace {

using namespace orvalo;

std::atomic<int> g_flag{0};

void BM_RelaxedAtomicLoad(benchmark::State& state) {
  for (auto _ : state) {
    int v = g_flag.load(std::memory_order_relaxed);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RelaxedAtomicLoad)->Iterations(1'000'000);

void BM_FilteredOutDebug(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    logging::debug("orvalo_app_lib::bench", "value {} of {}", i++, "loop");
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_FilteredOutDebug)->Iterations(1'000'000);

std::filesystem::path state_folder() { return status::runtime_state_paths().front().parent_path(); }

void BM_SetPhase(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) status::set_phase((i++ & 1) ? "recording" : "transcribing");
}
BENCHMARK(BM_SetPhase)->Iterations(10'000);

void BM_RawWriteRename(benchmark::State& state) {
  const std::string bytes = status::to_json(*status::snapshot());
  const auto target = state_folder() / "raw-state.json";
  const auto tmp = state_folder() / "raw-state.tmp";
  for (auto _ : state) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    ::close(fd);
    ::rename(tmp.c_str(), target.c_str());
  }
}
BENCHMARK(BM_RawWriteRename)->Iterations(10'000);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/orvalo-logging-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path root = tmpl;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::unsetenv("ORVALO_LOG");

  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  logging::InitOptions options;
  options.console_fd = devnull;
  if (auto ok = logging::init(cli::CliArgs{}, options); !ok) {
    std::fprintf(stderr, "logging init failed: %s\n", ok.error().c_str());
    return 1;
  }
  logging::set_file_level(3);  // info: debug records go nowhere
  status::publish_startup();

  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  benchmark::Shutdown();

  std::printf("\n");
  reporter.print_ratio("BM_FilteredOutDebug / BM_RelaxedAtomicLoad", "BM_FilteredOutDebug", "BM_RelaxedAtomicLoad");
  reporter.print_ratio("BM_SetPhase / BM_RawWriteRename", "BM_SetPhase", "BM_RawWriteRename");

  status::remove_runtime_state();
  logging::shutdown();
  ::close(devnull);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
