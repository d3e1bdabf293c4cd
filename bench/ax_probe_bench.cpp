// One sample of the tree probe (every node's attributes, over the AT-SPI layer) against a bare
// libatspi walk of the same tree that only asks each node for its children, on the GTK
// text-fields program holding about 2,000 nodes whose clock label changes every 200 ms, on a
// private desktop (the program runs itself again under dbus-run-session with Xvfb and openbox).
// Two samples are measured: the probe's sample as it runs, once the tree has been read (the
// layer then reads only what changed since the previous sample, here a field's text, plus the
// nodes it reads again for their age), and the first sample of a new tree, which reads every
// node. It also says whether one sample fits in the probe's default
// interval of 500 ms, that is whether sampling keeps its rhythm on that tree, and whether the
// first sample of a new tree does.
//
//   build/bench/ax_probe_bench [--rounds=N]
#include <atspi/atspi.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ax_probe/sampler.h"
#include "platform/ax_tree.h"
#include "ratio_reporter.h"
#include "support/desktop_session.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {

constexpr const char* kInSession = "ORVALO_BENCH_AX_SESSION";
constexpr int kCells = 1985;  // with the window's own widgets about 2,000 nodes

pid_t g_pid = 0;
orvalo::testing::TextFieldsApp* g_app = nullptr;
std::shared_ptr<orvalo::platform::AxTree> g_tree;
std::uint64_t g_nodes = 0;
double g_sample_ms = 0;
double g_bus_reads = 0;

void BM_ProbeSample(benchmark::State& state) {
  auto app = g_tree->application(g_pid);
  if (!app) {
    state.SkipWithError("no accessibility bus");
    return;
  }
  // The probe as it runs: the first sample of all (measured on its own below) and enough after it
  // that nodes are being read again for their age, as they are from then on.
  for (std::uint64_t i = 0; i < orvalo::platform::kAxRefreshAfterSamples + 5; ++i)
    (void)orvalo::ax_probe::take_sample(*app, std::nullopt, 100000, orvalo::core::Clock::system());
  double total = 0;
  double bus_reads = 0;
  int changes = 0;
  for (auto _ : state) {
    // Something changed since the previous sample, as on a call (the clock label ticks too).
    state.PauseTiming();
    if (!g_app->command("set entry sample " + std::to_string(++changes))) {
      state.SkipWithError("the text-fields program did not answer");
      break;
    }
    state.ResumeTiming();
    auto sample = orvalo::ax_probe::take_sample(*app, std::nullopt, 100000, orvalo::core::Clock::system());
    g_nodes = sample.nodes;
    total += std::chrono::duration<double, std::milli>(sample.walk_time).count();
    bus_reads += static_cast<double>(app->read_stats().bus_reads);
    benchmark::DoNotOptimize(sample.facts.size());
  }
  g_sample_ms = total / static_cast<double>(state.iterations());
  g_bus_reads = bus_reads / static_cast<double>(state.iterations());
  state.counters["nodes"] = static_cast<double>(g_nodes);
  state.counters["bus_reads"] = g_bus_reads;
}
BENCHMARK(BM_ProbeSample)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The first sample of a tree that has read nothing yet: every node from the bus. What the probe
// does once before its first sample (the tree, its event registration) is measured apart, as
// the probe does it before its sampling starts.
double g_first_ms = 0;
double g_setup_ms = 0;
void BM_FirstSample(benchmark::State& state) {
  std::uint64_t nodes = 0;
  double first = 0, setup = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto before = std::chrono::steady_clock::now();
    auto tree = orvalo::platform::make_atspi_ax_tree();
    auto app = tree->application(g_pid);
    setup += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
    if (!app) {
      state.SkipWithError("no accessibility bus");
      return;
    }
    state.ResumeTiming();
    const auto sample = orvalo::ax_probe::take_sample(*app, std::nullopt, 100000, orvalo::core::Clock::system());
    nodes = sample.nodes;
    first += std::chrono::duration<double, std::milli>(sample.walk_time).count();
  }
  g_first_ms = first / static_cast<double>(state.iterations());
  g_setup_ms = setup / static_cast<double>(state.iterations());
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["setup_ms"] = g_setup_ms;
}
BENCHMARK(BM_FirstSample)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The reference: find the application as the probe does, then ask every node for its children.
void BM_BareTraversal(benchmark::State& state) {
  std::uint64_t nodes = 0;
  for (auto _ : state) {
    nodes = 0;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* app = nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps && !app; ++i) {
      AtspiAccessible* candidate = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (candidate && static_cast<pid_t>(atspi_accessible_get_process_id(candidate, nullptr)) == g_pid) app = candidate;
      else if (candidate) g_object_unref(candidate);
    }
    g_object_unref(desktop);
    if (!app) {
      state.SkipWithError("application not on the bus");
      return;
    }
    atspi_accessible_clear_cache(app);
    std::vector<AtspiAccessible*> stack;
    const gint windows = atspi_accessible_get_child_count(app, nullptr);
    for (gint w = 0; w < windows; ++w)
      if (AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr)) stack.push_back(window);
    while (!stack.empty()) {
      AtspiAccessible* node = stack.back();
      stack.pop_back();
      ++nodes;
      const gint n = atspi_accessible_get_child_count(node, nullptr);
      for (gint i = 0; i < n; ++i)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) stack.push_back(child);
      g_object_unref(node);
    }
    g_object_unref(app);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_BareTraversal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int run_in_session(int argc, char** argv) {
  orvalo::testing::TempEnv env;
  std::vector<std::string> args = {"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
                                   "/usr/bin/dbus-update-activation-environment HOME XDG_RUNTIME_DIR XDG_DATA_HOME "
                                   "TMPDIR && exec \"$@\"",
                                   "sh"};
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  args.push_back(self);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  orvalo::testing::ProcessOptions options;
  options.env[kInSession] = "1";
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "GTK_MODULES"})
    options.env[name] = std::nullopt;
  options.timeout = std::chrono::minutes(5);
  const auto result = orvalo::testing::run_process(args, options);
  std::fputs(result.out.c_str(), stdout);
  std::fputs(result.err.c_str(), stderr);
  return result.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv(kInSession)) return run_in_session(argc, argv);
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  orvalo::testing::DesktopSession desktop;
  if (!desktop.start()) {
    std::fprintf(stderr, "no desktop: %s\n", desktop.error().c_str());
    return 1;
  }
  orvalo::testing::TextFieldsApp app;
  if (!app.start() || !app.command("cells " + std::to_string(kCells)) || !app.command("tick start")) {
    std::fprintf(stderr, "the text-fields program did not start: %s\n", app.output().c_str());
    return 1;
  }
  g_pid = app.pid();
  g_app = &app;
  g_tree = orvalo::platform::make_atspi_ax_tree();
  if (!g_tree->trusted()) {
    std::fprintf(stderr, "the accessibility bus does not answer\n");
    return 1;
  }
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("probe sample / bare children traversal", "BM_ProbeSample", "BM_BareTraversal");
  reporter.print_ratio("first sample of a tree / bare children traversal", "BM_FirstSample", "BM_BareTraversal");
  std::printf("one sample of %llu nodes takes %.1f ms (%.1f nodes read from the bus): %s the 500 ms interval\n",
              static_cast<unsigned long long>(g_nodes), g_sample_ms, g_bus_reads,
              g_sample_ms < 500 ? "sampling keeps its rhythm at" : "sampling falls behind");
  std::printf("the first sample of a new tree takes %.1f ms (set-up before it %.1f ms): %s the 500 ms interval\n",
              g_first_ms, g_setup_ms, g_first_ms < 500 ? "it fits in" : "it falls behind");
  benchmark::Shutdown();
  return 0;
}
