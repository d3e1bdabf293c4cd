// Three settings commands through the dispatcher against the floor of their work, get_settings and
// save_settings_store alone: a store-only one (push to talk), one that announces its change
// (debug mode) and one that posts its side effect to the main thread of a headless application
// (learning from edits switched off). What a command adds to its one update of the store must
// stay small; the three ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "accounts/active_account.h"
#include "commands/dispatch/dispatcher.h"
#include "platform/credential_store_fake.h"
#include "settings/settings_store.h"
#include "settings_secrets/secrets.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "shell/state.h"

#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;
using namespace orvalo;

fs::path g_root;

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

struct NullEmitter final : shell::Emitter {
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
};

void prepare() {
  char tmpl[] = "/tmp/orvalo-shortcut-settings-bench-XXXXXX";
  g_root = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", g_root.c_str(), 1);
  settings_secrets::set_credential_store(std::make_shared<platform::FakeCredentialStore>());
  accounts::set_active_account(accounts::ActiveAccountContext{"bench", false});
  if (auto saved = settings::save_settings_store(settings::get_settings()); !saved)
    std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
}

// Calls `command` with {"enabled": b}, b alternating, once per iteration.
void run_switch(benchmark::State& state, shell::StateMap& map, const char* command) {
  InlineExecutor tasks;
  NullEmitter emitter;
  commands::Dispatcher dispatcher(commands::default_command_bodies(), map, tasks, &emitter);
  bool on = false;
  for (auto _ : state) {
    on = !on;
    std::optional<shell::InvokeResult> answer;
    dispatcher.handle(commands::Call{command, on ? R"({"enabled":true})" : R"({"enabled":false})", "main",
                                     [&](shell::InvokeResult r) { answer = std::move(r); }});
    if (!answer || !answer->ok) state.SkipWithError("the command failed");
  }
}

void BM_PushToTalkCommand(benchmark::State& state) {
  shell::StateMap map;
  run_switch(state, map, "change_ptt_setting");
}
BENCHMARK(BM_PushToTalkCommand)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_DebugModeCommand(benchmark::State& state) {
  shell::StateMap map;
  run_switch(state, map, "change_debug_mode_setting");
}
BENCHMARK(BM_DebugModeCommand)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_LearnFromEditsCommand(benchmark::State& state) {
  shell::AppOptions options;
  options.backend = shell::BackendKind::Headless;
  auto app = shell::AppBuilder().options(options).build(shell::Context{});
  if (!app) return state.SkipWithError("no headless application");
  (*app)->manage(std::make_shared<shell::AppHandle>(shell::AppHandle{app->get()}));
  run_switch(state, (*app)->state(), "change_learn_words_from_edits_setting");
  (*app)->headless()->flush();
}
BENCHMARK(BM_LearnFromEditsCommand)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_GetAndSave(benchmark::State& state) {
  bool on = false;
  for (auto _ : state) {
    on = !on;
    auto s = settings::get_settings();
    s.push_to_talk = on;
    if (!settings::save_settings_store(std::move(s))) state.SkipWithError("the save failed");
  }
}
BENCHMARK(BM_GetAndSave)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  prepare();
  const int rounds = alternation_rounds(argc, argv, 3);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("store-only command / get_settings + save_settings_store", "BM_PushToTalkCommand",
                       "BM_GetAndSave");
  reporter.print_ratio("command with an event / get_settings + save_settings_store", "BM_DebugModeCommand",
                       "BM_GetAndSave");
  reporter.print_ratio("command posting to the main thread / get_settings + save_settings_store",
                       "BM_LearnFromEditsCommand", "BM_GetAndSave");
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return 0;
}
