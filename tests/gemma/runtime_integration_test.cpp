// The model slot, its loads and generation against the fake llama-server started for real.
#include "gemma/runtime.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "app/run_events.h"
#include "local_llm/pack.h"
#include "local_llm/runtime.h"
#include "logging/log.h"
#include "prompts/polish_prompt.h"
#include "support/fake_clock.h"
#include "support/fake_llama.h"
#include "support/temp_env.h"

namespace orvalo::gemma {
namespace {

using local_llm::model_dir;
using local_llm::model_path;
using local_llm::memory_check_for;
using local_llm::memory_check;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Polls every 10 ms and returns false at the limit instead of failing the test, so callers wrap it
// in ASSERT_TRUE or EXPECT_TRUE where the outcome matters. The condition is tested before the
// deadline, so one that already holds returns at once.
bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The live processes running `program`.
std::vector<pid_t> processes_of(const fs::path& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    // Entries such as "self" or "meminfo" are not processes. Passing this check also means the
    // name is all digits, which std::stoi below relies on.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code read_ec;
    // The link cannot be read for a process that has just ended, for a zombie, or for another
    // user's process without the rights. Those are skipped, so a killed child that is not yet
    // reaped does not count as live. The comparison is by path text, so `program` must be the
    // resolved path.
    auto exe = fs::read_symlink(entry.path() / "exe", read_ec);
    if (!read_ec && exe == program) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// No value means no objection to loading; a string would be the reason for refusing.
std::optional<std::string> enough_memory() { return std::nullopt; }

// The member order matters: `fake` is built from env.root(), so `env` must be declared before it
// and is destroyed after it.
class GemmaRuntime : public ::testing::Test {
 protected:
  testing::TempEnv env;
  testing::FakeLlamaRuntime fake{env.root() / "app"};
  logging::LogCapture log;

  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
    auto model = model_path();
    ASSERT_TRUE(model);
    // The content is irrelevant to the fake server, but the file must exist, or loads are refused
    // because the pack is not installed.
    testing::write_file(*model, "stand-in model");
    RuntimeHooks hooks;
    hooks.memory_check = enough_memory;
    // The 20 s start limit stays below the 30 s default of wait_until, so a start that times out
    // still ends while a test is waiting for it.
    hooks.start_options.ready_timeout = 20s;
    hooks.start_options.probe_interval = 50ms;
    set_runtime_hooks(hooks);
  }
  void TearDown() override {
    // Must come before unload(), which ignores a poisoned slot and would leave the server running
    // for the next test.
    RUNTIME.clear_poison();
    unload();
    // A preload worker must be finished before its hooks are reset and the fake's folder is
    // removed.
    wait_until([] { return preload_workers_running() == 0; });
    set_runtime_hooks({});
  }
  // Changes a copy of the current hooks and installs it, so the memory check and start options
  // from SetUp stay in force unless `change` replaces them.
  void hooks(const std::function<void(RuntimeHooks&)>& change) {
    auto h = runtime_hooks();
    change(h);
    set_runtime_hooks(h);
  }
  // Counts the servers that became ready, by the line logged for each one. A count of one after
  // several loads shows that they shared a server.
  std::size_t ready_lines() const {
    std::size_t n = 0;
    for (const auto& m : log.messages(logging::Level::Info)) n += m.starts_with("local llm ready on") ? 1 : 0;
    return n;
  }
  // Also true when no preload was ever started, so it says something only after preload() has been
  // called.
  bool preload_done() const { return preload_workers_running() == 0; }
  fs::path pid_file() const { return *model_dir() / local_llm::kPidFileName; }
};

local_llm::ChatParams ask(std::string text) {
  return {.messages = {local_llm::ChatMessage::user(std::move(text))}, .timeout = 10s, .max_tokens = 16};
}

TEST_F(GemmaRuntime, TwoPreloadsInARowStartOneServerAndWarmThePromptCache) {
  fake.set_scenario({{"warmup_503", 4}});
  preload();
  preload();
  // Neither call found a model loaded, so both started a worker. The single ready line and single
  // process below show that the second worker used the first one's server.
  EXPECT_EQ(preload_workers_started(), 2u);
  ASSERT_TRUE(wait_until([&] { return preload_done(); }));
  EXPECT_TRUE(is_loaded());
  EXPECT_EQ(ready_lines(), 1u);
  EXPECT_EQ(processes_of(fake.program()).size(), 1u);
  EXPECT_TRUE(log.contains("gemma: preloaded in "));
  EXPECT_TRUE(log.contains(", prompt cache warmed in "));
  EXPECT_TRUE(fs::exists(pid_file()));
  // The warm-up: the base polish prompt and "ok", one token at temperature 0.
  auto requests = fake.requests();
  // Two workers but one request: the worker that found the model already loaded did not warm the
  // cache again.
  ASSERT_EQ(requests.size(), 1u);
  auto body = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["messages"][0]["content"], std::string(prompts::polish_system_prompt()));
  EXPECT_EQ(body["messages"][1]["content"], "ok");
  EXPECT_EQ(body["max_tokens"], 1);
  EXPECT_EQ(body["temperature"], 0.0);
  // A third preload with the model loaded starts no worker.
  preload();
  EXPECT_EQ(preload_workers_started(), 2u);
}

TEST_F(GemmaRuntime, WarmUpThatTimesOutStillStoresTheModel) {
  // The answer takes 3000 ms and the warm-up gives up after 500 ms, so the timeout is certain to
  // come first.
  fake.set_scenario({{"answers", json::array({{{"delay_ms", 3000}, {"content", "late"}}})}});
  hooks([](RuntimeHooks& h) { h.warm_up_timeout = 500ms; });
  preload();
  ASSERT_TRUE(wait_until([&] { return preload_done(); }));
  EXPECT_TRUE(is_loaded());
  bool warned = false;
  // The same line reports both results, the load that worked and the warm-up that did not, and is
  // logged as a warning rather than as info.
  for (const auto& m : log.messages(logging::Level::Warn))
    warned |= m.starts_with("gemma: preloaded in ") && m.find(", cache warm failed: local llm request failed") != std::string::npos;
  EXPECT_TRUE(warned);
  EXPECT_FALSE(log.contains("prompt cache warmed"));
}

TEST_F(GemmaRuntime, FailedPreloadLogsTheErrorAndStoresNothing) {
  // Both the exit status and the stderr text have to turn up in the logged error below.
  fake.set_scenario({{"exit_code", 3}, {"stderr_lines", json::array({"bad model"})}});
  preload();
  ASSERT_TRUE(wait_until([&] { return preload_done(); }));
  EXPECT_FALSE(is_loaded());
  EXPECT_TRUE(log.contains("gemma: preload failed: llama-server exited during startup (exit status: 3): bad model"));
  EXPECT_TRUE(processes_of(fake.program()).empty());
}

TEST_F(GemmaRuntime, GenerationWithoutWaitingStartsAPreloadAndTheNextCallAnswers) {
  // With false the call does not wait for a load. It returns an error at once and starts a preload
  // as a side effect, so a later call can succeed.
  auto first = generate(ask("hello"), false);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "the on-device model is still loading");
  EXPECT_NE(first.error().message.find("still loading"), std::string::npos);
  EXPECT_EQ(preload_workers_started(), 1u);
  ASSERT_TRUE(wait_until([&] { return preload_done(); }));
  // The outer spaces and the markup come back in the echo, which shows that the prompt is sent
  // without trimming or escaping.
  auto second = generate(ask("  hello <b>there</b> "), false);
  ASSERT_TRUE(second) << second.error().detailed();
  EXPECT_EQ(*second, "echo:   hello <b>there</b> ");
}

TEST_F(GemmaRuntime, GenerationThatWaitsUsesTheRunningPreloadsServer) {
  fake.set_scenario({{"warmup_503", 6}});
  preload();
  auto answer = generate(ask("wait"), true);
  ASSERT_TRUE(answer) << answer.error().detailed();
  EXPECT_EQ(*answer, "echo: wait");
  // The answer can arrive while the preload worker is still busy, so the worker is awaited before
  // the servers are counted.
  ASSERT_TRUE(wait_until([&] { return preload_done(); }));
  EXPECT_EQ(ready_lines(), 1u);
  EXPECT_EQ(processes_of(fake.program()).size(), 1u);
}

TEST_F(GemmaRuntime, GenerationThatWaitsLoadsOnDemandAndReportsLoadErrors) {
  auto answer = generate(ask("on demand"), true);
  ASSERT_TRUE(answer) << answer.error().detailed();
  EXPECT_EQ(*answer, "echo: on demand");
  // A generation that waits does the load itself, without a preload worker.
  EXPECT_EQ(preload_workers_started(), 0u);
  // Without this the next generation would use the server already held and never meet the failing
  // start.
  unload();
  fake.set_scenario({{"never_ready", true}});
  hooks([](RuntimeHooks& h) { h.start_options.ready_timeout = 1s; });
  auto failed = generate(ask("x"), true);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("llama-server did not become ready within 1s")) << failed.error().message;
  EXPECT_FALSE(is_loaded());
}

TEST_F(GemmaRuntime, GenerationRefusesWithoutThePackOrMemory) {
  // 8 << 18 is 2,097,152 pages; times 4096 bytes that makes 8 GiB, below the required memory.
  hooks([](RuntimeHooks& h) { h.memory_check = [] { return memory_check_for(8l << 18, 4096); }; });
  auto low = generate(ask("x"), true);
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().message, *memory_check_for(8l << 18, 4096));
  // The memory check still refuses here, yet the answer changes to the missing pack, so the pack
  // is checked before the memory.
  fs::remove(*model_path());
  auto none = generate(ask("x"), true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the on-device intelligence pack is not installed");
  EXPECT_TRUE(processes_of(fake.program()).empty());
}

TEST_F(GemmaRuntime, UnloadBetweenLoadAndRequestMeansTheModelWentAway) {
  // The hook runs after the load has stored its server and before the request is sent, and empties
  // the slot exactly in between.
  hooks([](RuntimeHooks& h) { h.after_load = [] { unload(); }; });
  auto answer = generate(ask("x"), true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "gemma: model went away");
  EXPECT_TRUE(log.contains("gemma: unloaded"));
}

TEST_F(GemmaRuntime, PoisonedSlotRefusesLoadsAndGenerationAndIgnoresUnload) {
  ASSERT_TRUE(load());
  // Taken before the slot is poisoned, because the test later needs the pid to see that this very
  // process is still alive.
  const auto pids = processes_of(fake.program());
  ASSERT_EQ(pids.size(), 1u);
  try {
    // The exception unwinds while this guard is held, and that is what poisons the slot. The
    // server inside it keeps running.
    auto slot = RUNTIME.lock();
    throw std::runtime_error("boom while holding the slot");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(RUNTIME.poisoned());
  EXPECT_FALSE(is_loaded());
  auto loaded = load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "gemma runtime lock poisoned");
  auto answer = generate(ask("x"), true);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "gemma runtime lock poisoned");
  unload();
  // Signal 0 delivers nothing; kill returns 0 if the process exists.
  EXPECT_EQ(::kill(pids[0], 0), 0) << "unload of a poisoned slot must not touch the server";
  EXPECT_FALSE(log.contains("gemma: unloaded"));
  // Poisoning did not discard the slot's content: once the mark is cleared, the same server can be
  // unloaded normally.
  RUNTIME.clear_poison();
  unload();
  EXPECT_TRUE(wait_until([&] { return processes_of(fake.program()).empty(); }));
}

TEST_F(GemmaRuntime, PreloadOnEightGibibytesIsSkippedWithoutAThread) {
  hooks([](RuntimeHooks& h) { h.memory_check = [] { return memory_check_for(8l << 18, 4096); }; });
  preload();
  // The memory check comes before the worker is started, so a refusal costs no thread.
  EXPECT_EQ(preload_workers_started(), 0u);
  EXPECT_TRUE(log.contains("gemma: preload skipped (On-device intelligence needs about 16 GB of memory, and this "
                           "computer has 8 GB."));
  EXPECT_FALSE(is_loaded());
}

TEST_F(GemmaRuntime, UnloadWithNothingLoadedLogsNothingAndAPlainUnloadDoesNotStopALoad) {
  unload();
  EXPECT_FALSE(log.contains("gemma:"));
  fake.set_scenario({{"warmup_503", 8}});
  preload();
  // Recorded arguments mean that the server process has started, so the unload below falls into
  // the running preload and not before it.
  ASSERT_TRUE(wait_until([&] { return !fake.arguments().empty(); }));
  unload();  // finds the slot empty; the preload stores its server afterwards
  ASSERT_TRUE(wait_until([&] { return preload_done(); }));
  EXPECT_TRUE(is_loaded());
}

TEST_F(GemmaRuntime, ExitHookStopsTheServerAndRemovesThePidFile) {
  ASSERT_TRUE(load());
  ASSERT_TRUE(fs::exists(pid_file()));
  app::exit_cleanup();
  EXPECT_FALSE(is_loaded());
  // Checked without waiting: the process must already be gone when exit_cleanup returns.
  EXPECT_TRUE(processes_of(fake.program()).empty());
  EXPECT_FALSE(fs::exists(pid_file()));
}

// An exit while the preload's server starts, or while it warms up, leaves no process and no pid
// file, and no later load starts one.
void exit_during_preload(GemmaRuntime& t, bool warming, testing::FakeLlamaRuntime& fake) {
  // Both scenarios keep the preload busy for about 20 s or more, one in the warm-up request and
  // one in the wait for readiness, so the exit is sure to interrupt it.
  if (warming) {
    fake.set_scenario({{"answers", json::array({{{"delay_ms", 20000}, {"content", "late"}}})}});
  } else {
    fake.set_scenario({{"never_ready", true}});
  }
  preload();
  ASSERT_TRUE(wait_until([&] { return !processes_of(fake.program()).empty(); }));
  const auto pid_file = *model_dir() / local_llm::kPidFileName;
  if (warming) ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }));
  const auto started = std::chrono::steady_clock::now();
  app::exit_cleanup();
  // Five seconds is well under the 20 s that the start or the delayed answer would take, so the
  // exit must cut the work short instead of waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(processes_of(fake.program()).empty());
  EXPECT_FALSE(fs::exists(pid_file));
  ASSERT_TRUE(wait_until([&] { return preload_workers_running() == 0; }));
  EXPECT_FALSE(is_loaded());
  // After the exit hook a load is refused, unlike after discard_and_unload, which allows later
  // loads.
  EXPECT_FALSE(load());
  EXPECT_TRUE(processes_of(fake.program()).empty());
  (void)t;
}

TEST_F(GemmaRuntime, ExitWhileThePreloadsServerStartsLeavesNoServer) { exit_during_preload(*this, false, fake); }
TEST_F(GemmaRuntime, ExitWhileThePreloadWarmsUpLeavesNoServer) { exit_during_preload(*this, true, fake); }

TEST_F(GemmaRuntime, DiscardDuringAPreloadLeavesNoServerButLaterLoadsWork) {
  fake.set_scenario({{"never_ready", true}});
  preload();
  ASSERT_TRUE(wait_until([&] { return !processes_of(fake.program()).empty(); }));
  // Cancels the start in progress. The server would otherwise keep trying until its 20 s ready
  // timeout.
  discard_and_unload(10s);
  EXPECT_TRUE(processes_of(fake.program()).empty());
  ASSERT_TRUE(wait_until([&] { return preload_done(); }));
  EXPECT_FALSE(is_loaded());
  // The worker reports the cancelled start as a failed preload, with the cancellation as its
  // reason.
  EXPECT_TRUE(log.contains("gemma: preload failed: llama-server start cancelled"));
  fake.set_scenario(json::object());
  EXPECT_TRUE(load());
  EXPECT_TRUE(is_loaded());
}

TEST_F(GemmaRuntime, IdleUnloadAtTheLimitNotBefore) {
  testing::FakeClock clock;
  hooks([&](RuntimeHooks& h) { h.clock = &clock; });
  ASSERT_TRUE(load());
  // One second short of the 600 s limit, so the model stays.
  clock.advance(599s);
  EXPECT_FALSE(unload_if_idle(600s));
  EXPECT_TRUE(is_loaded());
  // A generation renews the last use.
  ASSERT_TRUE(generate(ask("x"), false));
  // Now 1198 s have passed since the load but 599 s since the generation. One more second makes
  // exactly 600 s, and the limit itself already counts as idle.
  clock.advance(599s);
  EXPECT_FALSE(unload_if_idle(600s));
  clock.advance(1s);
  EXPECT_TRUE(unload_if_idle(600s));
  EXPECT_FALSE(is_loaded());
  EXPECT_TRUE(log.contains("gemma: unloaded after 600s idle"));
  EXPECT_TRUE(processes_of(fake.program()).empty());
  // Nothing is loaded any more, so there is nothing to unload and the result is false.
  EXPECT_FALSE(unload_if_idle(600s));
}

}  // namespace
}  // namespace orvalo::gemma
