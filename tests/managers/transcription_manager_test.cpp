/*
 * Runs the transcription manager against scripted engines, an in-memory catalogue and a fake
 * clock, and checks its results, model-state events and log lines. The fixture builds the manager
 * on first use and hands it callbacks into its own fields, so those fields must outlive it. Loads
 * and runs can be held inside the fakes, which lets a test place an unload or another load in the
 * middle of one. The engines share one script, and an engine with no queued reply answers with its
 * model's file name.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "logging/log.h"
#include "managers/transcription/manager.h"
#include "managers/transcription/text_style.h"
#include "support/fake_clock.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "transcription_fakes.h"

namespace orvalo::testing {
namespace {

using namespace std::chrono_literals;
using tx::EngineType;
using tx::ModelUnloadTimeout;
using tx::TranscriptionMode;

// A sleeper whose sleeps last until the test ticks (advancing the clock) or interrupts.
class GateSleeper final : public core::Sleeper {
 public:
  explicit GateSleeper(FakeClock& clock) : clock_(clock) {}
  // Blocks until a tick or an interrupt, then reports which: true after moving the fake clock by
  // the whole requested duration, false after an interrupt, with the clock untouched and a pending
  // tick left unused.
  bool sleep_for(std::chrono::nanoseconds duration) override {
    std::unique_lock lock(mutex_);
    ++sleeping_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return interrupted_ || ticks_ > 0; });
    --sleeping_;
    if (interrupted_) return false;
    // The tick is used up under the same lock hold that lowered sleeping_, so tick() cannot see
    // ticks_ at 0 while sleeping_ still counts the sleep that is ending.
    --ticks_;
    clock_.advance(duration);
    return true;
  }
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  void reset() override {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
  }
  // Lets one sleep end and waits until the watcher is asleep again (its check is done).
  void tick() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sleeping_ > 0; });
    ++ticks_;
    ++completed_target_;
    changed_.notify_all();
    // Both parts matter: ticks_ at 0 says the sleep ended, sleeping_ above 0 says the next one
    // began. With one watcher, ticks_ and sleeping_ go 1/1, 0/0, then 0/1.
    changed_.wait(lock, [&] { return ticks_ == 0 && sleeping_ > 0; });
  }

 private:
  FakeClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleeping_ = 0;
  int ticks_ = 0;
  int completed_target_ = 0;
  bool interrupted_ = false;
};

// Member order matters: env_ and clock_ come first because the constructor's initializers use
// them, and manager_ comes last so that it is destroyed first, while the settings, loader and
// clock it uses still exist.
class TranscriptionManagerTest : public ::testing::Test {
 protected:
  TranscriptionManagerTest()
      : emitter_(std::make_shared<ModelStateEmitter>()),
        catalog_(std::make_shared<FakeCatalog>(env_.data_home() / "models")),
        sleeper_(std::make_shared<GateSleeper>(clock_)) {
    catalog_->add({"whisper-a", "Whisper A", "ggml-a.bin", EngineType::Whisper});
    catalog_->add({"whisper-b", "Whisper B", "ggml-b.bin", EngineType::Whisper});
    catalog_->add({"parakeet", "Parakeet V3", "parakeet-v3", EngineType::Parakeet, true});
    // FakeCatalog::add creates a file or folder only for a model marked downloaded, so this second
    // add makes sure ggml-a.bin, ggml-b.bin and the parakeet-v3 folder are on disk.
    for (auto* id : {"whisper-a", "whisper-b", "parakeet"}) mark_downloaded(id);
  }

  void mark_downloaded(const std::string& id) {
    auto info = *catalog_->get_model_info(id);
    info.is_downloaded = true;
    catalog_->add(info);
  }

  // The first call builds the manager and takes no lock, so it has to finish before a second
  // thread calls this. Later calls return the same object.
  tx::TranscriptionManager& manager() {
    if (!manager_) {
      tx::TranscriptionManagerDeps deps;
      deps.emitter = emitter_;
      deps.catalog = catalog_;
      // Returns a copy made under the lock, because the manager's own threads may ask for the
      // settings while the test thread is in update().
      deps.settings = [this] {
        std::lock_guard lock(settings_mutex_);
        return settings_;
      };
      deps.loader = loader_.loader();
      deps.clock = &clock_;
      deps.sleeper = sleeper_;
      deps.llm_idle_check = [this](std::chrono::seconds limit) {
        std::lock_guard lock(settings_mutex_);
        llm_limits_.push_back(limit);
      };
      manager_ = std::make_unique<tx::TranscriptionManager>(std::move(deps));
    }
    return *manager_;
  }

  // Runs the change with settings_mutex_ held. The change must not call into the manager, whose
  // settings callback would lock the same non-recursive mutex again.
  void update(const std::function<void(tx::AppSettings&)>& change) {
    std::lock_guard lock(settings_mutex_);
    change(settings_);
  }

  std::vector<float> samples(std::size_t n, float value = 0.1f) { return std::vector<float>(n, value); }

  TempEnv env_;
  FakeClock clock_;
  std::shared_ptr<ModelStateEmitter> emitter_;
  std::shared_ptr<FakeCatalog> catalog_;
  std::shared_ptr<GateSleeper> sleeper_;
  FakeLoader loader_;
  std::mutex settings_mutex_;
  tx::AppSettings settings_;
  std::vector<std::chrono::seconds> llm_limits_;
  std::unique_ptr<tx::TranscriptionManager> manager_;
};

TEST_F(TranscriptionManagerTest, LoadAnnouncesItselfAndADuplicateLoadIsSilent) {
  ASSERT_TRUE(manager().load_model("whisper-a"));
  EXPECT_TRUE(manager().is_model_loaded());
  EXPECT_EQ(manager().get_current_model(), "whisper-a");
  auto events = emitter_->payloads();
  ASSERT_EQ(events.size(), 2u);
  // The name is still null because this event goes out before the model is looked up; an unknown
  // id gets it too, as the load failure test shows.
  EXPECT_EQ(events[0], (nlohmann::json{{"event_type", "loading_started"}, {"model_id", "whisper-a"},
                                       {"model_name", nullptr}, {"error", nullptr}}));
  EXPECT_EQ(events[1], (nlohmann::json{{"event_type", "loading_completed"}, {"model_id", "whisper-a"},
                                       {"model_name", "Whisper A"}, {"error", nullptr}}));

  ASSERT_TRUE(manager().load_model("whisper-a"));
  EXPECT_EQ(loader_.load_count(), 1);
  EXPECT_EQ(emitter_->payloads().size(), 2u);

  // Another model replaces the first, which is released.
  ASSERT_TRUE(manager().load_model("whisper-b"));
  EXPECT_EQ(manager().get_current_model(), "whisper-b");
  // Both engines share the script, so released counts destructions across models: 1 means
  // whisper-a's engine is gone and whisper-b's is alive.
  EXPECT_EQ(loader_.script->released, 1);
  EXPECT_EQ(*manager().transcribe(samples(100)), "ggml-b.bin");
}

TEST_F(TranscriptionManagerTest, ConcurrentLoadsOfOneModelBuildOneEngine) {
  loader_.hold = true;
  auto first = std::async(std::launch::async, [&] { return manager().load_model("whisper-a"); });
  // Waiting here does two jobs: the second call can meet a load in flight, and the manager is sure
  // to be built before another thread calls manager().
  loader_.wait_loading();
  auto second = std::async(std::launch::async, [&] { return manager().load_model("whisper-a"); });
  loader_.release();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(loader_.load_count(), 1);
  EXPECT_EQ(emitter_->types(), (std::vector<std::string>{"loading_started", "loading_completed"}));

  // A transcription started during a load waits for it, then runs on its engine. Apart from the
  // loads above: a run takes the engine out of the slot, and a load that finds the slot empty
  // meanwhile builds the model again.
  manager().unload_model();
  loader_.hold = true;
  auto load = std::async(std::launch::async, [&] { return manager().load_model("whisper-a"); });
  loader_.wait_loading();
  auto run = std::async(std::launch::async, [&] { return manager().transcribe(samples(10)); });
  loader_.release();
  EXPECT_TRUE(load.get());
  const auto text = run.get();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "ggml-a.bin");
  EXPECT_EQ(loader_.load_count(), 2);
}

TEST_F(TranscriptionManagerTest, LoadFailuresKeepThePreviousEngine) {
  // The flags after the engine type are folder, downloaded and downloading. With none set, no file
  // is created and the load stops at the downloaded check.
  catalog_->add({"absent", "Absent", "absent.bin", EngineType::Whisper, false, false});
  catalog_->add({"partial", "Partial", "partial.bin", EngineType::Whisper, false, true});
  // add() has just written partial.bin, but the .partial file beside it marks the download as
  // unfinished, so the manager must not accept the model.
  write_file(catalog_->models_dir() / "partial.bin.partial", "");
  catalog_->add({"downloading", "Busy", "busy.bin", EngineType::Whisper, false, true, true});
  catalog_->add({"nodir", "No dir", "nodir", EngineType::Parakeet, true, true}, false);
  struct Case {
    std::string id;
    std::string error;
    std::vector<std::string> events;
  };
  // Each failure comes after loading_started, but of these five only the model that is not
  // downloaded also gets loading_failed. The others report through the returned error alone.
  const std::vector<Case> cases = {
      {"unknown", "Model not found: unknown", {"loading_started"}},
      {"absent", "Model not downloaded", {"loading_started", "loading_failed"}},
      {"partial", "Complete model file not found: partial", {"loading_started"}},
      {"downloading", "Model is currently downloading: downloading", {"loading_started"}},
      {"nodir", "Complete model directory not found: nodir", {"loading_started"}},
  };
  ASSERT_TRUE(manager().load_model("whisper-a"));
  for (const auto& c : cases) {
    auto before = emitter_->payloads().size();
    auto result = manager().load_model(c.id);
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error(), c.error);
    auto types = emitter_->types();
    EXPECT_EQ(std::vector<std::string>(types.begin() + static_cast<long>(before), types.end()), c.events) << c.id;
    EXPECT_TRUE(manager().is_model_loaded());
    EXPECT_EQ(manager().get_current_model(), "whisper-a");
  }
  // Index 4: whisper-a's load sent 0 and 1, the unknown id sent 2, and the absent model sent 3 and
  // 4.
  EXPECT_EQ(emitter_->payloads()[4]["error"], "Model not downloaded");
  EXPECT_EQ(emitter_->payloads()[4]["model_name"], "Absent");

  // The parakeet folder exists, so this load passes the earlier checks and fails inside the
  // loader.
  loader_.fail_with = "bad magic";
  auto failed = manager().load_model("parakeet");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to load parakeet model parakeet: bad magic");
  EXPECT_EQ(emitter_->payloads().back()["error"], failed.error());
  EXPECT_EQ(manager().get_current_model(), "whisper-a");
  EXPECT_EQ(*manager().transcribe(samples(10)), "ggml-a.bin");
}

TEST_F(TranscriptionManagerTest, UnloadOfAnEmptySlotStillAnnouncesIt) {
  manager().unload_model();
  EXPECT_EQ(emitter_->payloads(), (std::vector<nlohmann::json>{{{"event_type", "unloaded"}, {"model_id", nullptr},
                                                                  {"model_name", nullptr}, {"error", nullptr}}}));
  ASSERT_TRUE(manager().load_model("whisper-a"));
  manager().unload_model();
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_EQ(manager().get_current_model(), std::nullopt);
  EXPECT_EQ(loader_.script->released, 1);
}

// Calls check_idle by hand, since the watcher gets no tick here. Cloud mode caps the limit at 300
// s, even for Never: with Min10, 599 s stays and 601 s unloads locally, but in the cloud 301 s is
// already enough. Immediately is not an idle limit, so 100000 s changes nothing.
TEST_F(TranscriptionManagerTest, IdleUnloadTable) {
  struct Case {
    ModelUnloadTimeout timeout;
    TranscriptionMode mode;
    std::optional<TranscriptionMode> dictation_mode;
    int idle_seconds;
    bool unloaded;
  };
  const std::vector<Case> cases = {
      {ModelUnloadTimeout::Min10, TranscriptionMode::Local, std::nullopt, 599, false},
      {ModelUnloadTimeout::Min10, TranscriptionMode::Local, std::nullopt, 601, true},
      {ModelUnloadTimeout::Min10, TranscriptionMode::Cloud, std::nullopt, 301, true},
      {ModelUnloadTimeout::Never, TranscriptionMode::Cloud, std::nullopt, 299, false},
      {ModelUnloadTimeout::Never, TranscriptionMode::Cloud, std::nullopt, 301, true},
      {ModelUnloadTimeout::Never, TranscriptionMode::Local, std::nullopt, 100000, false},
      {ModelUnloadTimeout::Immediately, TranscriptionMode::Local, std::nullopt, 100000, false},
      {ModelUnloadTimeout::Immediately, TranscriptionMode::Cloud, std::nullopt, 100000, false},
      {ModelUnloadTimeout::Sec5, TranscriptionMode::Local, std::nullopt, 6, true},
      {ModelUnloadTimeout::Hour1, TranscriptionMode::Local, std::nullopt, 3599, false},
      // The dictation mode, when set, wins over the general mode.
      {ModelUnloadTimeout::Never, TranscriptionMode::Local, TranscriptionMode::Cloud, 301, true},
      {ModelUnloadTimeout::Min10, TranscriptionMode::Cloud, TranscriptionMode::Local, 301, false},
  };
  for (const auto& c : cases) {
    update([&](auto& s) {
      s.model_unload_timeout = c.timeout;
      s.transcription_mode = c.mode;
      s.dictation_transcription_mode = c.dictation_mode;
    });
    ASSERT_TRUE(manager().load_model("whisper-a"));
    // The clock keeps running across rows, so the load above must restart the idle count;
    // otherwise the 100000 s rows would make the 3599 s row unload.
    clock_.advance(std::chrono::seconds(c.idle_seconds));
    manager().check_idle();
    EXPECT_EQ(!manager().is_model_loaded(), c.unloaded) << static_cast<int>(c.timeout) << " idle " << c.idle_seconds;
    manager().unload_model();
  }
}

TEST_F(TranscriptionManagerTest, IdleWatcherUnloadsOnItsTickAndChecksTheLanguageModelServer) {
  update([](auto& s) { s.model_unload_timeout = ModelUnloadTimeout::Sec5; });
  ASSERT_TRUE(manager().load_model("whisper-a"));
  sleeper_->tick();  // 10 s pass: more than 5 s idle
  // No wait is needed: tick() returned only once the watcher was asleep again, so its unload has
  // already happened.
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_EQ(emitter_->types().back(), "unloaded");
  {
    std::lock_guard lock(settings_mutex_);
    EXPECT_EQ(llm_limits_, std::vector<std::chrono::seconds>{5s});
  }
  // Nothing loaded: the next tick sends nothing.
  auto sent = emitter_->payloads().size();
  sleeper_->tick();
  EXPECT_EQ(emitter_->payloads().size(), sent);
  manager_.reset();  // the watcher ends on shutdown
}

TEST_F(TranscriptionManagerTest, TranscribeWithoutModelOrSamples) {
  auto missing = manager().transcribe(samples(100));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Model is not loaded for transcription.");

  // Empty input succeeds even though no model is loaded, while the 100 samples above failed: the
  // length is checked before the slot.
  EXPECT_EQ(*manager().transcribe({}), "");
  update([](auto& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
  ASSERT_TRUE(manager().load_model("whisper-a"));
  EXPECT_EQ(*manager().transcribe({}), "");
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_TRUE(loader_.script->sample_counts.empty());
}

TEST_F(TranscriptionManagerTest, ImmediatelyUnloadsAfterEachRun) {
  update([](auto& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });
  ASSERT_TRUE(manager().load_model("whisper-a"));
  EXPECT_EQ(*manager().transcribe(samples(100)), "ggml-a.bin");
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_EQ(emitter_->types().back(), "unloaded");
}

TEST_F(TranscriptionManagerTest, AThrowingEngineIsUnloadedAndAnnounced) {
  ASSERT_TRUE(manager().load_model("whisper-a"));
  // The engine throws std::runtime_error on this reply. The manager has to catch it and turn it
  // into an error result, or it would escape transcribe() and end the test.
  loader_.script->replies.push_back(Reply::panic("index out of bounds"));
  auto result = manager().transcribe(samples(100));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Transcription engine panicked: index out of bounds. The model has been unloaded and will reload on next "
            "attempt.");
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_EQ(manager().get_current_model(), std::nullopt);
  EXPECT_EQ(loader_.script->released, 1);
  EXPECT_EQ(emitter_->payloads().back(), (nlohmann::json{{"event_type", "unloaded"}, {"model_id", nullptr},
                                                         {"model_name", nullptr},
                                                         {"error", "Engine panicked: index out of bounds"}}));
  // The next load starts from an empty slot.
  ASSERT_TRUE(manager().load_model("whisper-a"));
  EXPECT_EQ(loader_.load_count(), 2);
}

// A returned error, unlike a throw, leaves the engine in the slot. The prefix follows the engine
// type, so the three models wrap the same inner message differently.
TEST_F(TranscriptionManagerTest, EngineErrorsAreWrappedAndTheEngineStays) {
  struct Case {
    std::string model;
    std::string message;
  };
  catalog_->add({"moon", "Moonshine", "moonshine", EngineType::MoonshineStreaming, true, true});
  const std::vector<Case> cases = {
      {"whisper-a", "Whisper transcription failed: Generic whisper error. Varies depending on language. Error code: -6"},
      {"parakeet", "Parakeet transcription failed: Generic whisper error. Varies depending on language. Error code: -6"},
      {"moon", "Moonshine streaming transcription failed: Generic whisper error. Varies depending on language. Error code: -6"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(manager().load_model(c.model));
    loader_.script->replies.push_back(Reply::fail("Generic whisper error. Varies depending on language. Error code: -6"));
    auto result = manager().transcribe(samples(100));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
    EXPECT_TRUE(manager().is_model_loaded());
  }
}

// A blank result from at least 16000 samples is tried once more with 1600 zeros added at each end.
// So 15999 samples get one run, while 16000 become 1600 + 16000 + 1600 = 19200.
TEST_F(TranscriptionManagerTest, ParakeetRetriesOnceWithEdgePaddingFromOneSecond) {
  ASSERT_TRUE(manager().load_model("parakeet"));
  auto& script = *loader_.script;

  script.replies = {Reply::text("  "), Reply::text("second")};
  EXPECT_EQ(*manager().transcribe(samples(15999)), "");
  EXPECT_EQ(script.sample_counts, std::vector<std::size_t>{15999});

  script.sample_counts.clear();
  script.inputs.clear();
  script.replies = {Reply::text(" \n"), Reply::text("Heard it")};
  EXPECT_EQ(*manager().transcribe(samples(16000, 0.25f)), "Heard it");
  ASSERT_EQ(script.sample_counts, (std::vector<std::size_t>{16000, 19200}));
  const auto& padded = script.inputs[1];
  EXPECT_EQ(padded[1599], 0.0f);
  EXPECT_EQ(padded[1600], 0.25f);
  EXPECT_EQ(padded[17599], 0.25f);
  EXPECT_EQ(padded[17600], 0.0f);

  // The retry's error is the run's error.
  script.sample_counts.clear();
  script.replies = {Reply::text(""), Reply::fail("ORT error")};
  auto failed = manager().transcribe(samples(20000));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Parakeet transcription failed: ORT error");

  // Whisper never retries.
  ASSERT_TRUE(manager().load_model("whisper-a"));
  script.sample_counts.clear();
  // A retry would find the queue empty and return the label ggml-a.bin, so the empty text alone
  // already rules one out.
  script.replies = {Reply::text("")};
  EXPECT_EQ(*manager().transcribe(samples(32000)), "");
  EXPECT_EQ(script.sample_counts.size(), 1u);
}

// A run takes its engine out of the slot and puts it back at the end only if nothing replaced or
// unloaded the model meanwhile. The test changes the slot while a held run is inside the engine.
TEST_F(TranscriptionManagerTest, ARunThatOutlivesItsModelDoesNotPutItBack) {
  ASSERT_TRUE(manager().load_model("whisper-a"));
  auto& script = *loader_.script;

  // A newer model loaded during the run stays in the slot; the run's engine is released.
  script.hold = true;
  auto run = std::async(std::launch::async, [&] { return manager().transcribe(samples(100)); });
  // The slot must change after the engine was taken; loading whisper-b sooner could replace
  // whisper-a before the run got it.
  script.wait_running();
  EXPECT_FALSE(manager().is_model_loaded());  // the run holds the engine
  ASSERT_TRUE(manager().load_model("whisper-b"));
  script.open();
  EXPECT_EQ(*run.get(), "ggml-a.bin");
  EXPECT_EQ(manager().get_current_model(), "whisper-b");
  EXPECT_EQ(script.released, 1);
  EXPECT_EQ(*manager().transcribe(samples(100)), "ggml-b.bin");

  // An unload during the run leaves the slot empty.
  script.hold = true;
  run = std::async(std::launch::async, [&] { return manager().transcribe(samples(100)); });
  script.wait_running();
  manager().unload_model();
  script.open();
  EXPECT_TRUE(run.get());
  EXPECT_FALSE(manager().is_model_loaded());
  EXPECT_EQ(manager().get_current_model(), std::nullopt);
  EXPECT_EQ(script.released, 2);

  // A second run while the first holds the engine fails at once.
  ASSERT_TRUE(manager().load_model("whisper-a"));
  script.hold = true;
  run = std::async(std::launch::async, [&] { return manager().transcribe(samples(100)); });
  script.wait_running();
  // A load in progress is waited for, but a run in progress is not. This call has to return on its
  // own, because the gate that would free the first run opens only afterwards.
  auto second = manager().transcribe(samples(100));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Model is not loaded for transcription.");
  script.open();
  EXPECT_TRUE(run.get());
  EXPECT_TRUE(manager().is_model_loaded());
}

TEST_F(TranscriptionManagerTest, ACrashAfterANewerLoadLeavesTheNewerModel) {
  ASSERT_TRUE(manager().load_model("whisper-a"));
  auto& script = *loader_.script;
  script.hold = true;
  script.replies = {Reply::panic("boom")};
  auto run = std::async(std::launch::async, [&] { return manager().transcribe(samples(100)); });
  script.wait_running();
  ASSERT_TRUE(manager().load_model("whisper-b"));
  auto sent = emitter_->payloads().size();
  script.open();
  EXPECT_FALSE(run.get());
  EXPECT_TRUE(manager().is_model_loaded());
  EXPECT_EQ(manager().get_current_model(), "whisper-b");
  EXPECT_EQ(emitter_->payloads().size(), sent);  // no "unloaded" for a model that is not the loaded one
}

// Filtering drops "Um," and the closing thanks, custom words turn "chat gpt" into ChatGPT and
// "kubernetis" into Kubernetes, and the dictionary then makes that K8s. The dictionary entry has
// the corrected spelling, so it has to run after the custom words. Style comes last, which is why
// VeryCasual gives k8s.
TEST_F(TranscriptionManagerTest, TextChainRunsInOrderWithThePerApplicationStyle) {
  update([](auto& s) {
    s.custom_words = {"ChatGPT", "Kubernetes"};
    s.dictionary = {{"kubernetes", "K8s"}};
    s.app_style_mappings = {{"Mail", tx::TextStyle::Casual}, {"Slack", tx::TextStyle::VeryCasual}};
    s.selected_language = "en";
  });
  ASSERT_TRUE(manager().load_model("whisper-a"));
  const std::string raw = "Um, I asked chat gpt about kubernetis. Thanks for watching!";
  logging::LogCapture capture;
  loader_.script->replies = {Reply::text(raw), Reply::text(raw), Reply::text(raw)};
  EXPECT_EQ(*manager().transcribe(samples(100)), "I asked ChatGPT about K8s.");
  EXPECT_EQ(*manager().transcribe(samples(100), "slack"), "i asked chatgpt about k8s");
  // An application with no mapping gets the Formal style, the same as no application; "slack"
  // above found its mapping despite the different case.
  EXPECT_EQ(*manager().transcribe(samples(100), "Notes"), "I asked ChatGPT about K8s.");
  EXPECT_TRUE(capture.contains("Applying text style: VeryCasual (app: slack) | dictionary: 1"));
  EXPECT_TRUE(capture.contains("Applying text style: Formal (app: none) | dictionary: 1"));
  // Dictated text reaches the log at trace level only.
  for (const auto& record : capture.records()) {
    if (record.level == logging::Level::Trace) continue;
    // "asked" is in the raw text and in each of the three results, so it serves as a marker for
    // dictated text.
    EXPECT_EQ(record.message.find("asked"), std::string::npos) << record.message;
  }
  EXPECT_TRUE(capture.contains("local transcript content: raw=\"" + raw + "\""));
}

TEST_F(TranscriptionManagerTest, FilteredToNothingIsAnEmptySuccess) {
  ASSERT_TRUE(manager().load_model("whisper-a"));
  logging::LogCapture capture;
  loader_.script->replies = {Reply::text("Thank you for watching."), Reply::text("  ")};
  EXPECT_EQ(*manager().transcribe(samples(100)), "");
  // The text has 23 characters before the filter. Logging that count tells a discarded transcript
  // from an engine that returned only blanks, as in the second run.
  EXPECT_TRUE(capture.contains("Transcription result is empty (engine had 23 chars, discarded by filter)"));
  EXPECT_EQ(*manager().transcribe(samples(100)), "");
  EXPECT_TRUE(capture.contains("Transcription result is empty (engine returned nothing)"));
}

TEST_F(TranscriptionManagerTest, WhisperRunParametersAndCancel) {
  update([](auto& s) {
    s.selected_language = "zh-Hant";
    s.translate_to_english = true;
  });
  ASSERT_TRUE(manager().load_model("whisper-a"));
  // The epoch keeps this cancel as a count of 1, but the abort flag it sets lasts only until the
  // next run starts.
  manager().request_cancel();
  EXPECT_EQ(manager().cancel_epoch(), 1u);
  ASSERT_TRUE(manager().transcribe(samples(100)));
  const auto& run = loader_.script->whisper_params.back();
  EXPECT_EQ(run.language, "zh");
  EXPECT_TRUE(run.translate);
  EXPECT_EQ(run.initial_prompt.size(), 479u);
  EXPECT_EQ(run.no_speech_thold, 0.2f);
  ASSERT_NE(run.abort, nullptr);
  EXPECT_FALSE(run.abort->load());  // a cancel before the run is cleared by it
  manager().request_cancel();
  // The recorded parameters point at the manager's live flag, so a cancel made after the run still
  // shows through them.
  EXPECT_TRUE(run.abort->load());
  EXPECT_EQ(manager().cancel_epoch(), 2u);

  tx::AppSettings s;
  struct Case {
    std::string setting;
    std::optional<std::string> language;
  };
  // "auto" becomes no language, the Chinese variants shorten to zh, and an empty setting stays an
  // empty string rather than becoming no language.
  for (const auto& c : std::vector<Case>{{"auto", std::nullopt}, {"zh-Hans", "zh"}, {"de", "de"}, {"", ""}}) {
    s.selected_language = c.setting;
    EXPECT_EQ(tx::whisper_run_parameters(s, nullptr).language, c.language) << c.setting;
  }
}

TEST_F(TranscriptionManagerTest, PreloadLoadsTheSelectedModelInTheBackground) {
  logging::LogCapture capture;
  update([](auto& s) { s.selected_model = "whisper-b"; });
  manager().preload_selected_model();
  ASSERT_TRUE(emitter_->wait_for(2));
  // The preload thread still reads the fixture's clock after its last event: its closing line
  // says it is past every use of the fixture.
  ASSERT_TRUE(eventually([&] { return capture.contains("Successfully loaded transcription model: whisper-b"); }));
  EXPECT_EQ(emitter_->types(), (std::vector<std::string>{"loading_started", "loading_completed"}));
  EXPECT_EQ(manager().get_current_model(), "whisper-b");
  manager().preload_selected_model();  // loaded: nothing happens
  EXPECT_EQ(loader_.load_count(), 1);
  // The watcher still runs after the preload thread ended.
  update([](auto& s) { s.model_unload_timeout = ModelUnloadTimeout::Sec5; });
  // This tick would block if the watcher had ended, since no thread would be asleep in the gate.
  sleeper_->tick();
  EXPECT_FALSE(manager().is_model_loaded());
}

// Casual drops a full stop that stands before white space or the end of the text, so "e.g. this"
// loses just its second one and 3.5 keeps its own. "Wait... no" loses one dot of three, but dots
// at the very end all go. VeryCasual also lower-cases, beyond ASCII too.
TEST(TextStyle, Table) {
  struct Case {
    std::string text;
    tx::TextStyle style;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Hello. How are you.", tx::TextStyle::Formal, "Hello. How are you."},
      {"Hello. How are you.", tx::TextStyle::Casual, "Hello How are you"},
      {"e.g. this", tx::TextStyle::Casual, "e.g this"},
      {"3.5 kg", tx::TextStyle::Casual, "3.5 kg"},
      {"Wait... no", tx::TextStyle::Casual, "Wait.. no"},
      {"Done...", tx::TextStyle::Casual, "Done"},
      {"Line one.\nLine two!", tx::TextStyle::Casual, "Line one\nLine two!"},
      {"Hello World.", tx::TextStyle::VeryCasual, "hello world"},
      {"Привет. Как ДЕЛА.", tx::TextStyle::VeryCasual, "привет как дела"},
      {"ΟΔΟΣ.", tx::TextStyle::VeryCasual, "οδος"},  // full lower-casing: final sigma
  };
  for (const auto& c : cases) EXPECT_EQ(tx::apply_text_style(c.text, c.style), c.expected) << c.text;
}

// In cloud mode idle_unload_limit takes the smaller of the setting and 300 s: Hour1 gives 300,
// Min2 keeps 120. llm_idle_limit takes no mode, so Hour1 stays 3600, while Never and Immediately
// give no limit at all.
TEST(IdleLimits, LanguageModelServerHasNoCloudCap) {
  EXPECT_EQ(tx::llm_idle_limit(ModelUnloadTimeout::Hour1), 3600s);
  EXPECT_EQ(tx::llm_idle_limit(ModelUnloadTimeout::Never), std::nullopt);
  EXPECT_EQ(tx::llm_idle_limit(ModelUnloadTimeout::Immediately), std::nullopt);
  EXPECT_EQ(tx::idle_unload_limit(ModelUnloadTimeout::Hour1, TranscriptionMode::Cloud), 300s);
  EXPECT_EQ(tx::idle_unload_limit(ModelUnloadTimeout::Min2, TranscriptionMode::Cloud), 120s);
}

}  // namespace
}  // namespace orvalo::testing
