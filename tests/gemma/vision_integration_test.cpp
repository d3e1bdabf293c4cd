// The vision load, the vision chat and the warm-up and release around the screenshot import,
// against the fake llama-server started for real.
#include "gemma/vision.h"

#include <gtest/gtest.h>

#include <thread>

#include "gemma/runtime.h"
#include "gemma/text_recognition.h"
#include "local_llm/pack.h"
#include "logging/log.h"
#include "support/fake_llama.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::gemma {
namespace {

using local_llm::model_path;
using local_llm::projector_path;
using local_llm::memory_check_for;
using local_llm::memory_check;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

bool wait_until(const std::function<bool()>& condition) { return testing::eventually(condition); }

// 8 << 18 pages of 4096 bytes are 8 GiB, so this returns the refusal text, which tests also use as
// the expected message.
std::optional<std::string> eight_gib() { return memory_check_for(8l << 18, 4096); }

// Whether the slot holds a server, and whether it has vision.
std::optional<bool> held_vision() {
  // Three answers: no value for an empty or poisoned slot, false for a text-only server, true for
  // one with vision. The lock is held until the return, so the server cannot be replaced between
  // the check and the read.
  auto slot = RUNTIME.lock();
  if (slot.poisoned() || !slot->has_value()) return std::nullopt;
  return (*slot)->server->vision();
}

class GemmaVision : public ::testing::Test {
 protected:
  testing::TempEnv env;
  testing::FakeLlamaRuntime fake{env.root() / "app"};
  logging::LogCapture log;

  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", fake.resource_dir().string());
    // The model and the projector are checked separately, so tests can remove one and keep the
    // other.
    testing::write_file(*model_path(), "stand-in model");
    testing::write_file(*projector_path(), "stand-in projector");
    RuntimeHooks hooks;
    hooks.memory_check = [] { return std::nullopt; };
    hooks.start_options.ready_timeout = 20s;
    hooks.start_options.probe_interval = 50ms;
    set_runtime_hooks(hooks);
    // These two flags outlive a test, so they are reset both here and in TearDown; a leftover busy
    // flag would make release_vocab_import do nothing.
    set_vision_wanted(false);
    VOCAB_IMPORT_BUSY.store(false);
  }
  void TearDown() override {
    // Both held_vision and unload treat a poisoned slot as unusable, so the mark is cleared before
    // anything is unloaded.
    RUNTIME.clear_poison();
    // Let a background load finish before the fake's folder goes.
    { std::lock_guard wait_for_loads(LOAD_LOCK); }
    // Placed after the load lock was taken and released, so that a server stored by a load that
    // has just finished is stopped too.
    unload();
    set_runtime_hooks({});
    set_text_recognition_hooks({});
    set_vision_wanted(false);
    VOCAB_IMPORT_BUSY.store(false);
  }
  // Works on a copy of the current hooks, so a test changes one hook and keeps the rest of
  // SetUp's.
  void hooks(const std::function<void(RuntimeHooks&)>& change) {
    auto h = runtime_hooks();
    change(h);
    set_runtime_hooks(h);
  }
  std::size_t ready_lines() const {
    std::size_t n = 0;
    for (const auto& m : log.messages(logging::Level::Info)) n += m.starts_with("local llm ready on") ? 1 : 0;
    return n;
  }
  bool started_with_projector() const {
    const auto args = fake.arguments();
    // Expects the flag and its path as the last two arguments. The size check comes first because
    // size() - 2 would wrap around with fewer than two.
    return args.size() >= 2 && args[args.size() - 2] == "--mmproj" && args.back() == projector_path()->string();
  }
};

local_llm::ChatParams look(std::string text) {
  return {.messages = {user_image_message(std::move(text), "data:image/png;base64,iVBORw0KGgo=")}, .timeout = 10s, .max_tokens = 8};
}

TEST_F(GemmaVision, EnsureVisionLoadsOnceAndThenGoesStraightToTheChat) {
  auto first = ensure_vision(look("one"), nullptr);
  ASSERT_TRUE(first) << first.error().detailed();
  EXPECT_EQ(*first, "echo: one");
  EXPECT_TRUE(started_with_projector());
  EXPECT_TRUE(log.contains("gemma: loaded with vision in "));
  // A successful call also marks vision as wanted, the flag that release_vocab_import clears
  // later.
  EXPECT_TRUE(vision_wanted());
  const auto pids = fake.running();
  ASSERT_EQ(pids.size(), 1u);
  auto second = ensure_vision(look("two"), nullptr);
  ASSERT_TRUE(second) << second.error().detailed();
  EXPECT_EQ(*second, "echo: two");
  EXPECT_EQ(ready_lines(), 1u);
  // The same pid as before shows that the second chat neither restarted nor replaced the server.
  EXPECT_EQ(fake.running(), pids);
  // The image goes before the text in the user message.
  auto requests = fake.requests();
  // Two chats, two requests: loading with vision sent no warm-up prompt of its own.
  ASSERT_EQ(requests.size(), 2u);
  auto body = json::parse(requests[1]["body"].get<std::string>());
  EXPECT_EQ(body["messages"][0]["content"][0]["type"], "image_url");
  EXPECT_EQ(body["messages"][0]["content"][0]["image_url"]["url"], "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(body["messages"][0]["content"][1]["text"], "two");
  // A text load with the vision server held does nothing; generation uses it.
  ASSERT_TRUE(load());
  EXPECT_EQ(held_vision(), true);
}

TEST_F(GemmaVision, EnsureVisionReplacesATextOnlyServer) {
  ASSERT_TRUE(load());
  EXPECT_EQ(held_vision(), false);
  auto reply = ensure_vision(look("x"), nullptr);
  ASSERT_TRUE(reply) << reply.error().detailed();
  EXPECT_EQ(held_vision(), true);
  // The text-only server is unloaded to make room, which is why one process remains and not two.
  EXPECT_TRUE(log.contains("gemma: unloaded"));
  EXPECT_EQ(fake.running().size(), 1u);
}

TEST_F(GemmaVision, EnsureVisionErrorsInOrder) {
  // Each row removes one more precondition; the first missing one is the answer.
  hooks([](RuntimeHooks& h) { h.memory_check = eight_gib; });
  auto low = ensure_vision(look("x"), nullptr);
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().message, *eight_gib());
  fs::remove(*projector_path());
  auto no_projector = ensure_vision(look("x"), nullptr);
  ASSERT_FALSE(no_projector);
  EXPECT_EQ(no_projector.error().message, "the on-device vision add-on is not installed");
  fs::remove(*model_path());
  auto no_pack = ensure_vision(look("x"), nullptr);
  ASSERT_FALSE(no_pack);
  EXPECT_EQ(no_pack.error().message, "the on-device intelligence pack is not installed");
  // A refused call must not leave vision marked as wanted.
  EXPECT_FALSE(vision_wanted());
  EXPECT_TRUE(fake.running().empty());
}

TEST_F(GemmaVision, EnsureVisionReportsLoadErrorsAndAModelThatWentAway) {
  fake.set_scenario({{"exit_code", 4}});
  auto failed = ensure_vision(look("x"), nullptr);
  ASSERT_FALSE(failed);
  // The scenario gives no stderr lines, so the message ends after the exit status.
  EXPECT_EQ(failed.error().message, "llama-server exited during startup (exit status: 4)");
  fake.set_scenario(json::object());
  // The unload runs between the load and the chat, so the chat finds an empty slot.
  hooks([](RuntimeHooks& h) { h.after_load = [] { unload(); }; });
  auto gone = ensure_vision(look("x"), nullptr);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "gemma: model went away");
}

TEST_F(GemmaVision, ReleaseStopsAVisionServerButNotDuringAReadingNorATextServer) {
  ASSERT_TRUE(ensure_vision(look("x"), nullptr));
  // A reading runs: nothing changes.
  VOCAB_IMPORT_BUSY.store(true);
  release_vocab_import();
  EXPECT_EQ(held_vision(), true);
  EXPECT_TRUE(vision_wanted());
  VOCAB_IMPORT_BUSY.store(false);
  release_vocab_import();
  EXPECT_EQ(held_vision(), std::nullopt);
  EXPECT_FALSE(vision_wanted());
  EXPECT_TRUE(log.contains("gemma: released the vision sidecar"));
  EXPECT_TRUE(wait_until([&] { return fake.running().empty(); }));
  // A text-only server stays.
  ASSERT_TRUE(load());
  // The pids are compared after the release, so a restart of the text server would be noticed as
  // well as a stop.
  const auto pids = fake.running();
  release_vocab_import();
  EXPECT_EQ(held_vision(), false);
  EXPECT_EQ(fake.running(), pids);
}

TEST_F(GemmaVision, ReleaseDuringAVisionLoadDropsTheNewServer) {
  // The window closes while the server starts: after the start, before the flag is read.
  hooks([](RuntimeHooks& h) { h.after_vision_start = [] { release_vocab_import(); }; });
  // Set first because a vision load whose flag is false at the end is dropped. Starting from true,
  // the release in the hook is what causes the drop.
  set_vision_wanted(true);
  // Runs the load on this thread, so the results can be checked straight away.
  preload_vision();
  EXPECT_FALSE(vision_wanted());
  EXPECT_TRUE(started_with_projector());
  EXPECT_TRUE(log.contains("gemma: vision loaded after its window closed, dropped"));
  // Dropping the server is an expected outcome and is not logged as a failed preload.
  EXPECT_FALSE(log.contains("gemma: vision preload failed"));
  EXPECT_EQ(held_vision(), std::nullopt);
  EXPECT_TRUE(fake.running().empty());
}

TEST_F(GemmaVision, PrepareOnEightGibibytesOnlyWarmsTheRecogniser) {
  hooks([](RuntimeHooks& h) { h.memory_check = eight_gib; });
  // Atomic because the recogniser is called from a background thread while this one polls the
  // count.
  std::atomic<int> warm_ups{0};
  set_text_recognition_hooks({.recognize = [&](std::span<const std::uint8_t> image) -> std::expected<std::vector<RecognizedLine>, std::string> {
    // Giving both end iterators makes std::equal compare the lengths too, so a shorter or longer
    // image does not count.
    if (std::equal(image.begin(), image.end(), kWarmUpImage.begin(), kWarmUpImage.end())) ++warm_ups;
    return std::vector<RecognizedLine>{};
  }});
  prepare_vocab_import();
  ASSERT_TRUE(wait_until([&] { return warm_ups.load() == 1; }));
  EXPECT_FALSE(vision_wanted());
  { std::lock_guard no_load_running(LOAD_LOCK); }
  // The load lock was free just before, so no load is still on its way to fill the slot.
  EXPECT_EQ(held_vision(), std::nullopt);
  EXPECT_TRUE(fake.arguments().empty());  // no server was ever started
}

TEST_F(GemmaVision, PrepareWithEverythingInstalledPreloadsTheVisionServer) {
  std::atomic<int> warm_ups{0};
  set_text_recognition_hooks({.recognize = [&](std::span<const std::uint8_t>) -> std::expected<std::vector<RecognizedLine>, std::string> {
    ++warm_ups;
    return std::vector<RecognizedLine>{};
  }});
  prepare_vocab_import();
  EXPECT_TRUE(vision_wanted());
  // prepare_vocab_import returns before the server is up, so the slot is polled.
  ASSERT_TRUE(wait_until([&] { return held_vision() == std::optional<bool>(true); }));
  EXPECT_TRUE(wait_until([&] { return warm_ups.load() == 1; }));
  EXPECT_TRUE(started_with_projector());
  // Without the projector only the warm-up runs.
  release_vocab_import();
  fs::remove(*projector_path());
  prepare_vocab_import();
  EXPECT_FALSE(vision_wanted());
  // The second warm-up shows that the recogniser is warmed whether or not the projector is
  // installed.
  EXPECT_TRUE(wait_until([&] { return warm_ups.load() == 2; }));
}

TEST_F(GemmaVision, FailedVisionPreloadIsLogged) {
  fake.set_scenario({{"exit_code", 5}});
  set_vision_wanted(true);
  preload_vision();
  EXPECT_TRUE(log.contains("gemma: vision preload failed: llama-server exited during startup (exit status: 5)"));
  // A failed start leaves the slot empty.
  EXPECT_EQ(held_vision(), std::nullopt);
}

}  // namespace
}  // namespace orvalo::gemma
