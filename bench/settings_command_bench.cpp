// A settings command through the dispatcher (decode, one update of the store, side effects,
// answer) against the floor of that work: get_settings and save_settings_store alone. The
// command's side effects must not hold its answer, so the two stay close. The ratio is printed
// after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "accounts/active_account.h"
#include "commands/dispatch/dispatcher.h"
#include "platform/credential_store_fake.h"
#include "settings/settings_store.h"
#include "settings_secrets/secrets.h"
#include "shell/state.h"

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace orvalo;

fs::path g_root;

// Runs each task on the calling thread before execute returns, so whatever the dispatcher hands
// over is finished inside the call and counts in its time.
struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// Drops every event, so delivery to a window adds nothing to the measurement.
struct NullEmitter final : shell::Emitter {
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
};

// Has to run before the benchmarks: the data folder, credential store and account are set first,
// and only then are the settings read and saved, so the timed runs start from a saved store.
void prepare() {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/orvalo-settings-command-bench-XXXXXX";
  g_root = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", g_root.c_str(), 1);
  settings_secrets::set_credential_store(std::make_shared<platform::FakeCredentialStore>());
  accounts::set_active_account(accounts::ActiveAccountContext{"bench", false});
  if (auto saved = settings::save_settings_store(settings::get_settings()); !saved)
    std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
}

// The dispatcher and what it works with are built once, outside the timing. They are declared
// before it and so outlive it.
void BM_UpdateChecksCommand(benchmark::State& state) {
  shell::StateMap map;
  InlineExecutor tasks;
  NullEmitter emitter;
  commands::Dispatcher dispatcher(commands::default_command_bodies(), map, tasks, &emitter);
  bool on = false;
  for (auto _ : state) {
    // Flipping the flag makes each call change the stored value: true first, then false, and so
    // on.
    on = !on;
    // Empty again in each iteration, so an earlier answer can't pass for this one. The check below
    // expects the answer by the time handle returns.
    std::optional<shell::InvokeResult> answer;
    dispatcher.handle(commands::Call{"change_update_checks_setting", on ? R"({"enabled":true})" : R"({"enabled":false})",
                                     "main", [&](shell::InvokeResult r) { answer = std::move(r); }});
    if (!answer || !answer->ok) state.SkipWithError("the command failed");
  }
}
// The same fixed count as the reference, so both make 2000 updates per run.
BENCHMARK(BM_UpdateChecksCommand)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_GetAndSave(benchmark::State& state) {
  bool on = false;
  for (auto _ : state) {
    on = !on;
    auto s = settings::get_settings();
    // Flips the same setting as the command does, without decoding or dispatch.
    s.update_checks_enabled = on;
    if (!settings::save_settings_store(std::move(s))) state.SkipWithError("the save failed");
  }
}
BENCHMARK(BM_GetAndSave)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  prepare();
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("settings command / get_settings + save_settings_store", "BM_UpdateChecksCommand",
                       "BM_GetAndSave");
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing after the results are printed.
  fs::remove_all(g_root, ec);
  return 0;
}
