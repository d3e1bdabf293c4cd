// The on-device pack commands through the dispatcher, with the fake llama-server and a fake
// download server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "gemma/download.h"
#include "gemma/runtime.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "support/fake_http_server.h"
#include "support/fake_llama.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::size_t processes_of(const fs::path& program) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code read_ec;
    if (fs::read_symlink(entry.path() / "exe", read_ec) == program && !read_ec) ++n;
  }
  return n;
}

class GemmaCommands : public ::testing::Test {
 protected:
  testing::TempEnv env;
  testing::FakeLlamaRuntime fake{env.root() / "app"};
  shell::StateMap state;
  InlineExecutor executor;
  testing::RecordingEmitter emitter;
  logging::LogCapture log;

  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
    gemma::RuntimeHooks hooks;
    hooks.memory_check = [] { return std::optional<std::string>(); };
    hooks.start_options.ready_timeout = 20s;
    hooks.start_options.probe_interval = 50ms;
    gemma::set_runtime_hooks(hooks);
  }
  void TearDown() override {
    gemma::unload();
    wait_until([] { return gemma::preload_workers_running() == 0; });
    gemma::set_runtime_hooks({});
    gemma::set_download_config(std::nullopt);
  }
  shell::InvokeResult call(const std::string& name) {
    std::optional<shell::InvokeResult> answer;
    Dispatcher dispatcher(default_command_bodies(), state, executor, &emitter);
    EXPECT_TRUE(dispatcher.handle(Call{name, "{}", "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    EXPECT_TRUE(answer) << name;
    return answer.value_or(shell::InvokeResult{});
  }
  fs::path pack_dir() const { return *local_llm::model_dir(); }
};

TEST_F(GemmaCommands, StatusWithoutThePackWithTheModelAndBlocked) {
  auto none = call("gemma_status");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.json,
            R"({"installed":false,"download_size_mb":4964,"disk_size_mb":0,"loaded":false,"downloading":false,"blocked_reason":""})");

  testing::write_file(pack_dir() / local_llm::kModelFileName, std::string((2u << 20) + 512u, 'm'));
  auto model_only = json::parse(call("gemma_status").json);
  EXPECT_EQ(model_only["installed"], true);
  EXPECT_EQ(model_only["download_size_mb"], 944);
  EXPECT_EQ(model_only["disk_size_mb"], 2);

  testing::write_file(pack_dir() / local_llm::kProjectorFileName, std::string(1u << 20, 'p'));
  auto both = json::parse(call("gemma_status").json);
  EXPECT_EQ(both["download_size_mb"], 0);
  EXPECT_EQ(both["disk_size_mb"], 3);

  fs::remove(fake.program());
  auto blocked = json::parse(call("gemma_status").json);
  EXPECT_EQ(blocked["blocked_reason"],
            "On-device intelligence isn't available for this kind of computer yet. Cloud Mode can still polish your "
            "dictation.");
}

TEST_F(GemmaCommands, StatusWhileDownloadingAndTheInstallCommand) {
  std::atomic<bool> hold{true}, holding{false};
  testing::FakeHttpServer server;
  server.route("GET", "/.*", [&](const httplib::Request&, httplib::Response& res) {
    holding = true;
    while (hold.load()) std::this_thread::sleep_for(5ms);
    res.set_content("x", "application/octet-stream");
  });
  server.start();
  // The digest of "x".
  const std::string x = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
  gemma::set_download_config(gemma::DownloadConfig{server.url(), x, x});
  std::optional<shell::InvokeResult> install;
  std::thread t([&] { install = call("gemma_install"); });
  ASSERT_TRUE(wait_until([&] { return holding.load(); }));
  EXPECT_EQ(json::parse(call("gemma_status").json)["downloading"], true);
  auto second = call("install_vocab_vision");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.json, R"("the on-device intelligence pack is not installed")");
  hold = false;
  t.join();
  ASSERT_TRUE(install);
  EXPECT_TRUE(install->ok) << install->json;
  EXPECT_EQ(install->json, "null");
  EXPECT_FALSE(emitter.named(gemma::kDownloadProgressEvent).empty());
  auto after = json::parse(call("gemma_status").json);
  EXPECT_EQ(after["downloading"], false);
  EXPECT_EQ(after["installed"], true);
  EXPECT_EQ(after["download_size_mb"], 0);
}

TEST_F(GemmaCommands, RemoveOfAMissingFolderAnswersNull) {
  ASSERT_FALSE(fs::exists(pack_dir()));
  auto r = call("gemma_remove");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_FALSE(log.contains("gemma: pack removed"));
}

TEST_F(GemmaCommands, RemoveStopsALoadedServerFirst) {
  testing::write_file(pack_dir() / local_llm::kModelFileName, "m");
  ASSERT_TRUE(gemma::load());
  ASSERT_EQ(processes_of(fake.program()), 1u);
  EXPECT_EQ(json::parse(call("gemma_status").json)["loaded"], true);
  auto r = call("gemma_remove");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(processes_of(fake.program()), 0u);
  EXPECT_FALSE(fs::exists(pack_dir()));
  EXPECT_FALSE(gemma::is_loaded());
  EXPECT_TRUE(log.contains("gemma: unloaded"));
  EXPECT_TRUE(log.contains("gemma: pack removed"));
}

TEST_F(GemmaCommands, RemoveDuringAPreloadLeavesNoServer) {
  testing::write_file(pack_dir() / local_llm::kModelFileName, "m");
  fake.set_scenario({{"warmup_503", 1000}});
  auto r = call("gemma_preload");
  EXPECT_EQ(r.json, "null");
  ASSERT_TRUE(wait_until([&] { return processes_of(fake.program()) == 1u; }));
  EXPECT_EQ(call("gemma_remove").json, "null");
  EXPECT_EQ(processes_of(fake.program()), 0u);
  ASSERT_TRUE(wait_until([] { return gemma::preload_workers_running() == 0; }));
  EXPECT_FALSE(gemma::is_loaded());
  EXPECT_EQ(processes_of(fake.program()), 0u);
  EXPECT_FALSE(fs::exists(pack_dir()));
}

TEST_F(GemmaCommands, PreloadAndUnloadAnswerNull) {
  testing::write_file(pack_dir() / local_llm::kModelFileName, "m");
  EXPECT_EQ(call("gemma_preload").json, "null");
  ASSERT_TRUE(wait_until([] { return gemma::preload_workers_running() == 0; }));
  EXPECT_TRUE(gemma::is_loaded());
  EXPECT_EQ(call("gemma_unload").json, "null");
  EXPECT_FALSE(gemma::is_loaded());
  EXPECT_EQ(processes_of(fake.program()), 0u);
}

}  // namespace
}  // namespace orvalo::commands
