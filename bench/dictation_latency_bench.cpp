// From key release to the paste call: one whole dictation task (intake, the recovery save for
// 10 s and more on its own thread beside the rest, on-device speech-to-text, dictionary, snippets,
// polish, clean-up, caret fit, counts, health, analytics, the history commit and the paste post)
// with an instant speech engine, an instant language model and a paste layer that returns at
// once, for recordings of 10 s and 60 s with 200 dictionary entries and 50 snippets. The recorder
// hands its samples over (moved), so the bench's copy of the recording is made before the clock.
// Printed after the runs: both times (goal <= 20 ms each) and the 60 s time against the 10 s one
// (goal <= 1.5). The floor beside it does what a dictation did with everything on its path: copy
// the samples, find the peak, write the recovery WAV, insert the same row in SQLite and post one
// job to the main loop. The real paste layer's fixed waits come on top of both and are printed
// apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/dictation_task.h"
#include "actions/fake_outputs.h"
#include "core/sqlite.h"
#include "history/history_fixture.h"
#include "managers/history/manager.h"
#include "managers/transcription/manager.h"
#include "managers/transcription_fakes.h"
#include "ratio_reporter.h"
#include "recovery/recovery.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "support/temp_env.h"

namespace {

using namespace orvalo;
namespace tx = managers::transcription;
using Clock = std::chrono::steady_clock;

constexpr int kSampleRate = 16000;

std::vector<float> speech_like(int seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds) * kSampleRate);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f) * std::sin(static_cast<float>(i) * 0.0007f);
  return samples;
}

// About 2.5 spoken words a second; after the first twenty, words carry a number, so that a long
// text has as many different words as real speech does.
std::string transcript_for(int seconds) {
  static const char* kWords[] = {"we", "should", "meet", "on", "the", "twenty-first", "to", "review", "the", "plan",
                                 "and", "then", "send", "the", "notes", "to", "everyone", "who", "could", "not"};
  std::string text;
  const int words = seconds * 5 / 2;
  for (int i = 0; i < words; ++i) {
    if (i) text += ' ';
    text += kWords[i % 20];
    if (i >= 20) text += std::to_string(i / 20);
  }
  return text;
}

class InstantEngine final : public tx::SpeechEngine {
 public:
  explicit InstantEngine(std::shared_ptr<std::string> text) : text_(std::move(text)) {}
  tx::EngineType type() const override { return tx::EngineType::Whisper; }
  std::expected<std::string, std::string> transcribe(std::span<const float>, const speech_engines::WhisperRunParameters&) override {
    return *text_;
  }

 private:
  std::shared_ptr<std::string> text_;
};

settings::AppSettings bench_settings() {
  settings::AppSettings s;
  s.selected_model = "small";
  s.transcription_mode = settings::TranscriptionMode::Local;
  s.ai_polish_enabled = true;
  s.local_model_server_enabled = false;
  for (int i = 0; i < 200; ++i) s.dictionary.push_back({"wordform" + std::to_string(i), "WordForm" + std::to_string(i)});
  for (int i = 0; i < 50; ++i) s.snippets.push_back({"snippet trigger " + std::to_string(i), "Expansion " + std::to_string(i)});
  s.snippets[7].trigger = "the plan";  // one trigger that occurs in the transcript
  return s;
}

// The history manager's background tasks on a thread of their own, as the application's
// blocking pool runs them; the tasks still queued run before it ends.
class BackgroundWorker {
 public:
  BackgroundWorker() : thread_([this] { run(); }) {}
  ~BackgroundWorker() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  // Returns once every task posted before has run.
  void drain() {
    std::promise<void> ran;
    auto done = ran.get_future();
    post([&ran] { ran.set_value(); });
    done.wait();
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return done_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool done_ = false;
  std::thread thread_;
};

// A whole application for the task: a real history database and recovery folder under a private
// data folder, the real transcription manager on the instant engine, recording fakes of the
// desktop whose paste notes when it was called.
struct TaskRig {
  orvalo::testing::TempEnv env;
  BackgroundWorker background;  // destroyed after the managers that post to it
  std::unique_ptr<shell::App> app;
  orvalo::testing::FakeOutputs fake;
  std::shared_ptr<managers::history::HistoryManager> history;
  std::shared_ptr<orvalo::testing::FakeCatalog> catalog;
  std::shared_ptr<std::string> spoken = std::make_shared<std::string>();
  std::shared_ptr<tx::TranscriptionManager> transcription;
  actions::DictationDeps deps;
  std::vector<float> recording;
  std::vector<float> handed;  // this run's copy, which the stop hands over
  Clock::time_point pasted_at{};

  ~TaskRig() { background.drain(); }  // its tasks use the history manager

  explicit TaskRig(int seconds) : recording(speech_like(seconds)) {
    shell::AppOptions options;
    options.backend = shell::BackendKind::Headless;
    app = std::move(*shell::AppBuilder().options(options).build(shell::Context{}));

    std::filesystem::create_directories(env.data_home() / "acct");
    managers::history::HistoryManagerDeps hdeps;
    hdeps.settings = std::make_shared<orvalo::testing::MemorySettings>();
    hdeps.spawn = [this](std::function<void()> task) { background.post(std::move(task)); };
    history = managers::history::HistoryManager::create(env.data_home() / "acct", std::move(hdeps)).value();
    fake.history = history;
    fake.settings = bench_settings();
    fake.frontmost = frontmost_app::FrontmostApp{.name = "Notes", .bundle_id = std::nullopt, .window_title = "Plan", .pid = 42};
    fake.with_watcher = false;
    *spoken = transcript_for(seconds);

    catalog = std::make_shared<orvalo::testing::FakeCatalog>(env.root() / "models");
    catalog->add({.id = "small", .name = "Small", .filename = "small.bin", .is_downloaded = true});
    tx::TranscriptionManagerDeps td;
    td.catalog = catalog;
    td.settings = [this] { return fake.settings; };
    td.loader = [this](tx::EngineType, const std::filesystem::path&)
        -> std::expected<std::unique_ptr<tx::SpeechEngine>, std::string> { return std::make_unique<InstantEngine>(spoken); };
    td.sleeper = std::make_shared<orvalo::testing::ManualSleeper>();
    transcription = std::make_shared<tx::TranscriptionManager>(std::move(td));
    (void)transcription->load_model("small");

    auto base = fake.outputs();
    auto outputs = std::make_shared<actions::Outputs>(*base);
    outputs->paste_text = [this](const std::string&, bool) -> std::expected<void, std::string> {
      pasted_at = Clock::now();
      return {};
    };
    deps.app = app.get();
    deps.outputs = outputs;
    deps.show_overlay_state = [](std::string_view) {};
    deps.stop_recording = [this](const std::string&) -> std::optional<actions::StoppedRecording> {
      const std::size_t captured = handed.size();
      return actions::StoppedRecording{std::move(handed), 40, captured};
    };
    deps.restore_after_recording = [](bool) {};
    deps.input_device_name = [] { return std::optional<std::string>("Bench microphone"); };
    deps.transcription = transcription;
    deps.available_models = []() -> std::optional<std::vector<managers::model::ModelInfo>> { return std::nullopt; };
    deps.offline_reason = [] { return std::optional<network::OfflineReason>(); };
    deps.save_recovery = [](std::span<const float> samples) { return recovery::save_recovery_wav(samples); };
    deps.clear_recovery = [] { recovery::clear_recovery_wav(); };
    deps.engine_label = [](const std::string& id) { return id; };
    deps.polish_models.settings = [this] { return fake.settings; };
    deps.polish_models.pack_installed = [] { return true; };
    deps.polish_models.generate = [](const local_llm::ChatParams& params) -> std::expected<std::string, local_llm::Error> {
      return params.messages.at(1).content;  // an instant model that keeps every word
    };
    deps.polish_models.emit_to_main = [](std::string_view, const nlohmann::json&) {};
    deps.clock = &core::Clock::system();
    deps.sleeper = std::make_shared<orvalo::testing::ManualSleeper>();
    deps.make_guard = [this] { return managers::coordinator::ProcessingGuard(*app); };
  }
};

void BM_DictationKeyReleaseToPaste(benchmark::State& state) {
  TaskRig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rig.handed = rig.recording;
    const auto released = Clock::now();
    actions::run_dictation_task(rig.deps, {.binding_id = "transcribe", .frontmost = rig.fake.frontmost});
    if (rig.pasted_at < released) {
      state.SkipWithError("the dictation did not reach the paste");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(rig.pasted_at - released).count());
  }
}
BENCHMARK(BM_DictationKeyReleaseToPaste)->Arg(10)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond);

// The unavoidable work: copy, peak, WAV, one insert of the same row, one post.
void BM_FloorRoutine(benchmark::State& state) {
  TaskRig rig(static_cast<int>(state.range(0)));
  auto db = core::sqlite::Database::open(rig.env.root() / "floor.db");
  if (!db) {
    state.SkipWithError("cannot open the floor database");
    return;
  }
  (void)db->exec("PRAGMA journal_mode=WAL");
  (void)db->exec(
      "CREATE TABLE rows (id INTEGER PRIMARY KEY, file_name TEXT, timestamp INTEGER, saved INTEGER, title TEXT, "
      "transcription_text TEXT, post_processed_text TEXT, post_process_prompt TEXT, app_bundle_id TEXT, app_name TEXT)");
  const std::string text = *rig.spoken;
  for (auto _ : state) {
    const auto released = Clock::now();
    std::vector<float> samples = rig.recording;
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    benchmark::DoNotOptimize(peak);
    if (samples.size() >= 10 * kSampleRate) (void)recovery::save_recovery_wav(samples);
    (void)db->execute(
        "INSERT INTO rows (file_name, timestamp, saved, title, transcription_text, post_processed_text, app_name) "
        "VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6)",
        std::string("orvalo-1"), std::int64_t{1}, std::string("Recording"), text, text, std::string("Notes"));
    (void)rig.deps.outputs->post_to_main([&rig] { rig.pasted_at = Clock::now(); });
    state.SetIterationTime(std::chrono::duration<double>(rig.pasted_at - released).count());
  }
}
BENCHMARK(BM_FloorRoutine)->Arg(10)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int rounds = alternation_rounds(argc, argv, 5);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  reporter.run_alternating(rounds);
  reporter.print_ratio("dictation 10 s / floor 10 s", "BM_DictationKeyReleaseToPaste/10/manual_time",
                       "BM_FloorRoutine/10/manual_time");
  reporter.print_ratio("dictation 60 s / floor 60 s", "BM_DictationKeyReleaseToPaste/60/manual_time",
                       "BM_FloorRoutine/60/manual_time");
  const auto ten = reporter.seconds("BM_DictationKeyReleaseToPaste/10/manual_time");
  const auto sixty = reporter.seconds("BM_DictationKeyReleaseToPaste/60/manual_time");
  if (ten && sixty) {
    std::printf("key release to paste: 10 s recording %.2f ms, 60 s recording %.2f ms (goal <= 20 ms each)\n",
                *ten * 1e3, *sixty * 1e3);
  }
  reporter.print_ratio("dictation 60 s / dictation 10 s (goal <= 1.5)", "BM_DictationKeyReleaseToPaste/60/manual_time",
                       "BM_DictationKeyReleaseToPaste/10/manual_time");
  const settings::AppSettings defaults;
  std::printf("fixed waits of the real paste layer, not included above: paste delay %llu ms before the paste keys; "
              "clipboard restore 500 ms after them (off the dictation's path)\n",
              static_cast<unsigned long long>(defaults.paste_delay_ms));
  benchmark::Shutdown();
  return 0;
}
