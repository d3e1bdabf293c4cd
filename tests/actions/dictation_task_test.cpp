// The dictation task from the recorder's stop to its ending: the skip rules on recorder results,
// the recovery recording, the cloud route with the real client against a fake speech service on
// 127.0.0.1, the device route with the real transcription manager on a scripted engine and the
// model wait on a fake catalogue, the reports, voice commands, the wake phrase, the Chinese
// conversion, snippets and the coordinator's ProcessingFinished on every path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "accounts/bootstrap.h"
#include "actions/dictation_task.h"
#include "actions/dictation_text.h"
#include "actions/fake_outputs.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/jwt.h"
#include "history/history_fixture.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "managers/transcription/manager.h"
#include "managers/transcription_fakes.h"
#include "network/reachability.h"
#include "recovery/recovery.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::actions {
namespace {

namespace fs = std::filesystem;
namespace tx = managers::transcription;
using managers::history::HistoryManager;
using managers::model::ModelInfo;
using settings::TranscriptionMode;

// Lengths in these tests are sample counts at 16000 per second, so 4800 samples are 0.30 s and
// 22400 are 1.4 s. The expected milliseconds, log figures and file sizes below all follow from
// this rate.
constexpr std::size_t kSecond = 16000;

// A recorder result: `captured` samples of level `peak` (alternating sign), zero-padded to
// `padded` samples when that is longer.
StoppedRecording recording(std::size_t captured, std::optional<std::uint32_t> run, float peak, std::size_t padded = 0) {
  StoppedRecording r;
  // The buffer takes the larger of the two lengths and starts as silence, so a padded recording
  // ends in zeros. recording(3200, std::nullopt, 0.5F, 20000) holds 20000 samples, of which the
  // first 3200 carry the level.
  r.samples.assign(std::max(captured, padded), 0.0F);
  for (std::size_t i = 0; i < captured; ++i) r.samples[i] = (i % 2 ? peak : -peak);
  r.longest_voice_run = run;
  // Keeps the length before padding. The skip rules and the reported duration must go by this
  // count: 3200 captured samples in a buffer of 20000 are 200 ms, not 1250 ms.
  r.captured_samples = captured;
  return r;
}

TEST(IntakeVerdict, SkipRules) {
  struct Case {
    std::size_t captured;
    std::optional<std::uint32_t> run;
    float peak;
    IntakeVerdict verdict;
  };
  // The last rows fix the silence limit at 0.002, which itself passes: 0.0019 is NothingHeard and
  // 0.002 proceeds. A run of 3 is enough voice, so there the level alone decides.
  const Case cases[] = {
      {4799, std::nullopt, 0.5F, IntakeVerdict::TooShort},
      {4800, std::nullopt, 0.5F, IntakeVerdict::Proceed},
      {3200, std::nullopt, 0.5F, IntakeVerdict::TooShort},
      {22400, 2, 0.5F, IntakeVerdict::TooShort},         // 1.4 s, weak voice
      {25600, 2, 0.5F, IntakeVerdict::NoSpeech},         // 1.6 s, weak voice
      {32000, 2, 0.001F, IntakeVerdict::NothingHeard},   // 2 s, weak voice, silent input
      {32000, 3, 0.0019F, IntakeVerdict::NothingHeard},
      {32000, 3, 0.002F, IntakeVerdict::Proceed},
      {32000, std::nullopt, 0.0019F, IntakeVerdict::NothingHeard},
  };
  for (const auto& c : cases) {
    // The 99 stands in for a missing run in the failure message only; the verdict is computed from
    // the optional itself.
    EXPECT_EQ(intake_verdict(c.captured, c.run, c.peak), c.verdict)
        << c.captured << " " << c.run.value_or(99) << " " << c.peak;
  }
  EXPECT_EQ(peak_level(std::vector<float>{}), 0.0F);
  // The peak is the largest absolute value, so -0.7 counts as 0.7. A NaN sample is passed over and
  // does not spoil the result, and a buffer with nothing else in it has peak 0, the same as an
  // empty one.
  EXPECT_EQ(peak_level(std::vector<float>{0.1F, std::nanf(""), -0.7F, 0.3F}), 0.7F);
  EXPECT_EQ(peak_level(std::vector<float>{std::nanf("")}), 0.0F);
}

// Runs the whole task with real inner parts and fake edges. A test sets the fields below
// (`stopped`, `device`, `models`, `offline`), scripts the engine or the cloud answer, calls run(),
// and then reads what was recorded in out_, calls_, the history database and the log. The lambdas
// in deps_ read the fields when called, so a change made after SetUp still takes effect. A test
// with several cases resets `finished` and, where it needs clean outputs or settings, calls
// fresh_outputs().
class DictationTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Account state outlives a fixture object, so it is cleared here and again in TearDown.
    // Otherwise one test's account could decide where the next one looks for its files.
    accounts::reset_account_state_for_tests();
    fs::create_directories(env_.data_home() / "acct");
    managers::history::HistoryManagerDeps hdeps;
    hdeps.settings = std::make_shared<testing::MemorySettings>();
    // Work that the history manager spawns runs inline on the calling thread, so it is complete
    // when the spawning call returns and no test has to wait for it.
    hdeps.spawn = [](std::function<void()> task) { task(); };
    history_ = HistoryManager::create(env_.data_home() / "acct", std::move(hdeps)).value();
    // Has to follow the creation of history_, which it hands to the new outputs, and to come
    // before deps_.outputs is filled from out_ further down.
    fresh_outputs();

    catalog_ = std::make_shared<testing::FakeCatalog>(env_.root() / "models");
    catalog_->add({.id = "small", .name = "Small", .filename = "small.bin", .is_downloaded = true});
    tx::TranscriptionManagerDeps tdeps;
    tdeps.catalog = catalog_;
    // Goes through out_ on each call instead of holding on to one settings object, because
    // fresh_outputs() destroys the old FakeOutputs and the transcription manager lives on.
    tdeps.settings = [this] { return out_->settings; };
    tdeps.loader = loader_.loader();
    tdeps.sleeper = std::make_shared<testing::ManualSleeper>();
    transcription_ = std::make_shared<tx::TranscriptionManager>(std::move(tdeps));

    server_.route("POST", "/transcribe", [this](const httplib::Request& req, httplib::Response& res) {
      // Called before the lock is taken. The mutex is not recursive, so a hook that used note() or
      // cloud_answers() under it would deadlock.
      if (during_cloud_request) during_cloud_request();
      std::lock_guard lock(mutex_);
      contexts_.push_back(req.has_file("context") ? req.get_file_value("context").content : std::string());
      res.status = cloud_status_;
      for (const auto& [k, v] : cloud_headers_) res.set_header(k, v);
      res.set_content(cloud_body_, "application/json");
    });
    server_.start();
    auth_.set_app_handle(&emitter_);
    // The token's expiry is counted from the fake clock, because auth_ judges time by that same
    // clock. With the system time here, the session could look expired or far in the future.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    auth_.sessions().set(cloud_auth::AuthSession{cloud_auth::test::make_token({{"sub", "u"}, {"exp", now + 3600}}), "dev"});

    deps_.outputs = out_->outputs();
    deps_.show_overlay_state = [this](std::string_view state) { note("overlay " + std::string(state)); };
    deps_.stop_recording = [this](const std::string& binding) -> std::optional<StoppedRecording> {
      note("stop " + binding);
      if (stop_throws) throw std::runtime_error("recorder exploded");
      // Returns a copy, so `stopped` stays whole after the run and a test can compare it with what
      // the engine received.
      return stopped;
    };
    deps_.restore_after_recording = [this](bool scheduled) { note(scheduled ? "restore scheduled" : "restore"); };
    deps_.input_device_name = [this] { return device; };
    deps_.transcription = transcription_;
    deps_.available_models = [this] { return models; };
    deps_.offline_reason = [this] { return offline; };
    // Asks the same session store that the cloud client gets through auth_, so clearing the
    // session in a test signs out both the route choice and the client.
    deps_.signed_in = [this] { return auth_.sessions().current().has_value(); };
    deps_.transcribe_cloud = [this](std::span<const float> samples, bool polish, std::optional<std::string> surface,
                                    std::optional<text_field_context::TextFieldContext> field) {
      // Built afresh for each request, with pointers to fixture members, which outlive the call.
      // The endpoint is the local fake server, so the real client code runs without leaving the
      // machine.
      managers::cloud_stt::CloudSttDeps d;
      d.auth = &auth_;
      d.settings = &cloud_settings_;
      d.emitter = &emitter_;
      d.clock = &clock_;
      d.endpoint = server_.url("/transcribe");
      return managers::cloud_stt::transcribe_cloud(samples, polish, std::move(surface), std::move(field), d);
    };
    deps_.save_recovery = [](std::span<const float> samples) { return recovery::save_recovery_wav(samples); };
    deps_.clear_recovery = [] { recovery::clear_recovery_wav(); };
    deps_.launchers.open_application = [this](const std::string& name) -> std::expected<void, std::string> {
      note("open app " + name);
      if (launch_fails) return std::unexpected(std::string("no installed application has this name"));
      return {};
    };
    deps_.launchers.open_url = [this](const std::string& url) -> std::expected<void, std::string> {
      note("open url " + url);
      return {};
    };
    deps_.run_quick_ask = [this](ProcessingGuard guard, std::string question, std::string binding, std::string hotkey) {
      note("quick ask " + question + " | " + binding + " | " + hotkey);
      // Keeps the guard alive after the task has returned. `finished` then rises when the test
      // destroys handed_guard, which is how a test sees that the duty to report has moved along
      // with the guard.
      handed_guard.emplace(std::move(guard));
    };
    deps_.polish_models.settings = [this] { return out_->settings; };
    deps_.polish_models.pack_installed = [] { return false; };
    deps_.polish_models.emit_to_main = [](std::string_view, const nlohmann::json&) {};
    // Knows the one id "small" and answers "unknown" for others, so a failure report with engine
    // "small" shows that the task passed the id of the selected model.
    deps_.engine_label = [](const std::string& id) { return id == "small" ? id : std::string("unknown"); };
    deps_.clock = &clock_;
    // This sleeper serves waits inside the task, such as the model wait and the command error. The
    // delayed overlay hide is timed by out_->sleeper() instead, so the two can be observed apart.
    deps_.sleeper = std::make_shared<testing::FakeSleeper>(clock_);
    // The guard's callback counts instead of telling a coordinator. One task should raise the
    // counter by exactly one, on whichever path it ends.
    deps_.make_guard = [this] { return ProcessingGuard([this] { ++finished; }); };
  }
  void TearDown() override { accounts::reset_account_state_for_tests(); }

  // New outputs with the base settings: local mode, the "small" model, no polish, no commands.
  void fresh_outputs() {
    out_ = std::make_unique<testing::FakeOutputs>();
    // The history is shared by successive outputs, so rows from an earlier case stay in the
    // database and last_row() may still return one of them.
    out_->history = history_;
    auto& s = out_->settings;
    s.selected_model = "small";
    s.transcription_mode = TranscriptionMode::Local;
    s.ai_polish_enabled = false;
    s.voice_commands.clear();
  }

  void note(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  bool called(const std::string& what) {
    std::lock_guard lock(mutex_);
    return std::find(calls_.begin(), calls_.end(), what) != calls_.end();
  }
  // Adds one reply to the end of the engine's script. Tests queue one before each run that is
  // expected to reach the engine.
  void engine_says(std::string text) {
    std::lock_guard lock(loader_.script->mutex);
    loader_.script->replies.push_back(testing::Reply::text(std::move(text)));
  }
  void engine_fails(std::string error) {
    std::lock_guard lock(loader_.script->mutex);
    loader_.script->replies.push_back(testing::Reply::fail(std::move(error)));
  }
  // Counts engine calls over the whole test. fresh_outputs() does not reset it, so a second
  // successful run is expected to bring it to 2.
  std::size_t engine_runs() {
    std::lock_guard lock(loader_.script->mutex);
    return loader_.script->sample_counts.size();
  }
  void cloud_answers(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard lock(mutex_);
    cloud_status_ = status;
    cloud_body_ = std::move(body);
    cloud_headers_ = std::move(headers);
  }
  void cloud_mode() { out_->settings.transcription_mode = TranscriptionMode::Cloud; }

  // Runs the task on this thread over `stopped`, and checks that it told the coordinator once.
  void run(DictationTaskInput input = {}, int expected_finished = 1) {
    if (input.binding_id.empty()) input.binding_id = "transcribe";
    // Taken again for each run, since fresh_outputs() may have replaced out_ after SetUp and the
    // earlier outputs belong to the destroyed object.
    deps_.outputs = out_->outputs();
    run_dictation_task(deps_, std::move(input));
    // Compares with the total since the last reset and not with the increase, which is why tests
    // that run twice set `finished` to 0 in between.
    EXPECT_EQ(finished.load(), expected_finished);
  }
  DictationTaskInput from_app(std::string name, std::optional<std::string> title = std::nullopt) {
    DictationTaskInput input;
    input.frontmost = frontmost_app::FrontmostApp{std::move(name), std::nullopt, std::move(title), 7};
    return input;
  }

  fs::path recovery_file() { return *recovery::recovery_wav_path(); }
  std::optional<managers::history::HistoryEntry> last_row() {
    auto db = history_->connect().value();
    return HistoryManager::latest_entry(db, true).value();
  }
  std::optional<nlohmann::json> failure() {
    auto events = out_->events("transcription-failed");
    // Two reports give nullopt just as none does, so ASSERT_TRUE(failure()) also proves that the
    // failure was reported once and not repeated.
    if (events.size() != 1) return std::nullopt;
    return events[0].payload;
  }

  testing::TempEnv env_;
  std::unique_ptr<testing::FakeOutputs> out_;
  std::shared_ptr<HistoryManager> history_;
  std::shared_ptr<testing::FakeCatalog> catalog_;
  testing::FakeLoader loader_;
  std::shared_ptr<tx::TranscriptionManager> transcription_;
  // Declared ahead of sleeper_, reach_ and auth_, which are built from it. Members are constructed
  // in this order and destroyed in reverse, so the clock outlives those that refer to it.
  testing::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  network::Reachability reach_{clock_};
  cloud_auth::CloudAuth auth_{{.client = nullptr, .reachability = &reach_, .clock = &clock_, .sleeper = &sleeper_}};
  testing::RecordingEmitter emitter_;
  testing::MemorySettings cloud_settings_;
  testing::FakeHttpServer server_;
  // Guards calls_, contexts_ and the cloud_ answer fields, which are shared between the test
  // thread and the server's handler thread.
  std::mutex mutex_;
  std::vector<std::string> calls_;
  int cloud_status_ = 200;
  std::string cloud_body_;
  std::vector<std::pair<std::string, std::string>> cloud_headers_;
  std::vector<std::string> contexts_;  // the "context" part of each request (empty without one)
  std::function<void()> during_cloud_request;

  DictationDeps deps_;
  // The default passes the intake rules (2 s, a long voice run, a clear level) and is short enough
  // that the intake saves no recovery file.
  std::optional<StoppedRecording> stopped = recording(2 * kSecond, 40, 0.5F);
  std::optional<std::string> device;
  std::optional<std::vector<ModelInfo>> models;  // none: no model manager
  std::optional<network::OfflineReason> offline;
  bool stop_throws = false;
  bool launch_fails = false;
  std::atomic<int> finished{0};
  // Must stay below `finished`: members are destroyed in reverse order, and destroying a guard
  // still held here increments that counter.
  std::optional<ProcessingGuard> handed_guard;
  logging::LogCapture log_;
};

// ---- Intake ----

TEST_F(DictationTaskTest, TooShortRecordingsAreAnnouncedAndNeverTranscribed) {
  struct Case {
    StoppedRecording rec;
    std::uint32_t ms;
  };
  // The event carries whole milliseconds, rounded down: 4799 samples are 299.9 ms and are sent as
  // 299. The padded case reports the 3200 captured samples as 200 ms, and an empty recording is
  // announced as 0 and not dropped.
  Case cases[] = {{recording(4799, std::nullopt, 0.5F), 299},
                  {recording(3200, std::nullopt, 0.5F, 20000), 200},
                  {recording(22400, 2, 0.5F), 1400},
                  {recording(0, std::nullopt, 0.0F), 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.ms);
    finished = 0;
    fresh_outputs();
    stopped = c.rec;
    run();
    auto events = out_->events("recording-too-short");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].window, "*");
    EXPECT_EQ(events[0].payload, c.ms);
    EXPECT_EQ(out_->count("hide-overlay"), 1u);
    EXPECT_EQ(out_->count("tray-idle"), 1u);
    EXPECT_TRUE(out_->events("transcription-failed").empty());
  }
  // Checked after the loop, as both counters run over all four cases: none of them may have
  // reached the engine or the cloud.
  EXPECT_EQ(engine_runs(), 0u);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(called("restore"));
  // The log rounds where the event cuts off, so the same 4799 samples read 0.30s here and 299 in
  // the payload.
  EXPECT_TRUE(log_.contains("Skipping transcription: capture=0.30s longest_voice_run=None frames peak=0.50000"));
  EXPECT_TRUE(log_.contains("Skipping transcription: capture=1.40s longest_voice_run=Some(2) frames peak=0.50000"));
}

TEST_F(DictationTaskTest, NoSpeechAndNothingHeardNameTheMicrophoneAndHideThreePointFourSecondsLater) {
  struct Case {
    StoppedRecording rec;
    std::optional<std::string> device;
    std::string shown;
  };
  // Without a device name the message falls back to "the default microphone". The first case is
  // loud with little voice and the other two are nearly silent, which selects between the two
  // message keys.
  Case cases[] = {
      {recording(25600, 2, 0.5F), "USB Mic", R"(overlay-error:overlay.noSpeechHeard {"device":"USB Mic"})"},
      {recording(32000, 2, 0.001F), std::nullopt,
       R"(overlay-error:overlay.nothingHeard {"device":"the default microphone"})"},
      {recording(32000, 3, 0.0019F), "USB Mic", R"(overlay-error:overlay.nothingHeard {"device":"USB Mic"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.shown);
    finished = 0;
    fresh_outputs();
    stopped = c.rec;
    device = c.device;
    run();
    EXPECT_EQ(out_->count(c.shown), 1u);
    EXPECT_EQ(out_->count("tray-idle"), 1u);
    // The task has ended; the hide comes 3.4 s after the message, not before.
    ASSERT_TRUE(out_->sleeper().wait_for_sleepers(1, std::chrono::seconds(5)));
    out_->sleeper().advance(std::chrono::milliseconds(3399));
    // The hide waits on another thread. Seeing the sleeper settled again after 3399 ms shows that
    // it is still asleep, so the zero count below is not just a matter of that thread being slow.
    ASSERT_TRUE(out_->sleeper().wait_for_settled_sleepers(1, std::chrono::seconds(5)));
    EXPECT_EQ(out_->count("hide-overlay"), 0u);
    // Completes 3400 ms. The hide then arrives from the other thread, so the test waits for it
    // instead of counting at once.
    out_->sleeper().advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(out_->wait_for("hide-overlay"));
  }
  EXPECT_EQ(engine_runs(), 0u);
  EXPECT_TRUE(log_.contains("Skipping transcription: no voice in 1.60s from USB Mic (peak 0.50000, longest_voice_run=Some(2))"));
  EXPECT_TRUE(log_.contains(
      "Skipping transcription: input peak 0.00100 over 2.00s from the default microphone — nothing heard (OS mic access: Allowed)"));
}

// A stop may yield no recording at all. The task still restores what it changed for the recording,
// hides the overlay and sets the tray to idle, but announces neither a short recording nor a
// failure.
TEST_F(DictationTaskTest, NoRecordingOfTheBindingEndsQuietly) {
  stopped.reset();
  run();
  EXPECT_EQ(out_->count("hide-overlay"), 1u);
  EXPECT_EQ(out_->count("tray-idle"), 1u);
  EXPECT_TRUE(called("stop transcribe"));
  EXPECT_TRUE(called("restore"));
  EXPECT_TRUE(out_->events("recording-too-short").empty());
  EXPECT_TRUE(log_.contains("No samples retrieved from recording stop"));
}

TEST_F(DictationTaskTest, RecoveryIsSavedAtIntakeFromTenSeconds) {
  // The engine fails, so the failure report tells whether a recording was kept.
  stopped = recording(158400, std::nullopt, 0.5F);  // 9.9 s
  engine_fails("engine broke");
  run();
  ASSERT_TRUE(failure());
  EXPECT_EQ((*failure())["recovery_available"], false);
  EXPECT_FALSE(fs::exists(recovery_file()));

  finished = 0;
  fresh_outputs();
  // Exactly 160000 samples, so the limit is inclusive: 9.9 s is not kept and 10 s is.
  stopped = recording(10 * kSecond, std::nullopt, 0.5F);
  engine_fails("engine broke");
  run();
  ASSERT_TRUE(failure());
  EXPECT_EQ((*failure())["recovery_available"], true);
  EXPECT_EQ((*failure())["error"], "Whisper transcription failed: engine broke");
  EXPECT_EQ((*failure())["engine"], "small");
  ASSERT_TRUE(fs::exists(recovery_file()));
  // A 44-byte WAV header followed by 160000 samples of two bytes each, which is 320000 bytes.
  EXPECT_EQ(fs::file_size(recovery_file()), 44u + 320000u);
  EXPECT_TRUE(log_.contains("Global Shortcut Transcription error: Whisper transcription failed: engine broke"));
}

TEST_F(DictationTaskTest, AnOrdinaryDictationIsCommittedBeforeItIsPasted) {
  // Ten seconds is long enough for the intake to save a recovery file, which the end of the test
  // then expects to be gone.
  stopped = recording(10 * kSecond, 30, 0.4F);
  engine_says("hello from the engine");
  auto input = from_app("gedit");
  input.stop_sound_scheduled = true;
  out_->frontmost = input.frontmost;  // still in front at the paste
  run(input);
  EXPECT_TRUE(called("restore scheduled"));
  EXPECT_TRUE(called("overlay transcribing"));
  auto row = last_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->transcription_text, "hello from the engine");
  auto results = out_->events("transcription-result");
  ASSERT_EQ(results.size(), 1u);
  // The event and the paste carry the processed text, while the untouched engine text is kept in
  // the row's transcription_text.
  EXPECT_EQ(results[0].payload, row->post_processed_text);
  const auto calls = out_->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "paste:" + *row->post_processed_text + " (dictation)"), calls.end());
  // A committed dictation no longer needs its recording.
  EXPECT_FALSE(fs::exists(recovery_file()));
  // Proves that there was a file to remove. Without this line the check above would also pass if
  // nothing had ever been saved.
  EXPECT_TRUE(log_.contains("Recovery WAV saved"));
}

// The recovery save of a long recording runs beside the rest of the task: the paste is handed off
// while the save is still writing, and the committed dictation's recording is removed only after
// the save has finished (a removal before it would leave the file behind).
TEST_F(DictationTaskTest, TheRecoverySaveNeitherDelaysThePasteNorOutlivesTheClear) {
  stopped = recording(12 * kSecond, 30, 0.4F);
  engine_says("a long dictation");
  bool pasted_first = false;
  // run() refreshes deps_.outputs and nothing else, so this replacement stays in force. The lambda
  // writes pasted_first by reference, so the save has to be over before the test reads the flag or
  // leaves its scope.
  deps_.save_recovery = [this, &pasted_first](std::span<const float> samples) {
    // Holds the save until the paste has been handed off; bounded, for a task that waits for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto pasted = [&] {
      const auto calls = out_->calls();
      return std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("paste:"); });
    };
    // The assignment inside the condition keeps the last answer. The loop ends with true once a
    // paste is seen, or with false after ten seconds if the task waits for the save before it
    // pastes.
    while (!(pasted_first = pasted()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return recovery::save_recovery_wav(samples);
  };
  run();
  EXPECT_TRUE(pasted_first);
  ASSERT_TRUE(last_row());
  EXPECT_EQ(last_row()->transcription_text, "a long dictation");
  EXPECT_TRUE(log_.contains("Recovery WAV saved"));
  EXPECT_FALSE(fs::exists(recovery_file()));
}

// The engine reads the recorder's samples where they lie, and the intake's save runs beside it:
// the save is seen while the engine runs (a save before speech-to-text would wait in vain).
TEST_F(DictationTaskTest, TheRecoverySaveRunsWhileTheEngineTranscribes) {
  stopped = recording(10 * kSecond, 30, 0.4F);
  engine_says("heard");
  {
    std::lock_guard lock(loader_.script->mutex);
    // Makes the scripted engine stop in mid-run until the save releases it, so the two must
    // overlap for the test to pass quickly.
    loader_.script->hold = true;
  }
  bool engine_was_running = false;
  deps_.save_recovery = [this, &engine_was_running](std::span<const float> samples) {
    {
      std::unique_lock lock(loader_.script->mutex);
      // Returns the predicate's value: true once the engine is running, false if ten seconds pass
      // without it. A task that saved first and transcribed afterwards would end up with false.
      engine_was_running = loader_.script->changed.wait_for(lock, std::chrono::seconds(10),
                                                            [&] { return loader_.script->running; });
      // Released even after a timeout, so that a failing test still finishes instead of leaving
      // the engine held.
      loader_.script->hold = false;
      loader_.script->changed.notify_all();
    }
    return recovery::save_recovery_wav(samples);
  };
  run();
  EXPECT_TRUE(engine_was_running);
  std::lock_guard lock(loader_.script->mutex);
  ASSERT_EQ(loader_.script->inputs.size(), 1u);
  // The engine must get the samples unchanged and complete. The comparison works because
  // stop_recording handed out a copy of `stopped`.
  EXPECT_EQ(loader_.script->inputs[0], stopped->samples);
}

// The exception must not leave run_dictation_task, as run() does not catch it. The guard still
// reports once, and the error's text ends up in the log.
TEST_F(DictationTaskTest, ProcessingFinishedIsSentEvenWhenTheTaskThrows) {
  stop_throws = true;
  run();
  EXPECT_TRUE(log_.contains("PANIC at dictation task: recorder exploded"));
}

// ---- Speech-to-text ----

TEST_F(DictationTaskTest, CloudWordsTimingAndRawTextForHistory) {
  cloud_mode();
  // The two texts differ so that the checks can tell them apart. The word count is 3, from "a
  // b\nc" split at runs of whitespace, and not 4 as in the raw transcript; that text is also 6
  // characters with one newline, as logged.
  cloud_answers(200, R"({"text":"a  b\nc","raw_transcript":"a b c raw"})",
                {{"X-Orvalo-Stt-Ms", "400"}, {"X-Orvalo-Polish-Ms", "900"}, {"X-Orvalo-Total-Ms", "1500"},
                 {"X-Orvalo-Auth-Ms", "100"}});
  run();
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(engine_runs(), 0u);
  auto words = out_->events("orvalo-cloud-words-used");
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].window, "main");
  EXPECT_EQ(words[0].payload, 3);
  auto timing = out_->events("orvalo-cloud-timing");
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(timing[0].window, "main");
  EXPECT_EQ(timing[0].payload["server_stt_ms"], 400);
  EXPECT_EQ(timing[0].payload["server_polish_ms"], 900);
  auto row = last_row();
  ASSERT_TRUE(row);
  // History keeps the raw transcript from the cloud as the spoken text, not the polished `text`
  // field.
  EXPECT_EQ(row->transcription_text, "a b c raw");
  EXPECT_TRUE(log_.contains("Using cloud transcription (Cloud Mode: STT + polish in single call)"));
  EXPECT_TRUE(log_.contains("cloud result pre-filter: len=6 newline_count=1"));
}

TEST_F(DictationTaskTest, TheDictationModeOverridesTheGeneralModeAndOfflineGoesToTheDevice) {
  out_->settings.transcription_mode = TranscriptionMode::Cloud;
  out_->settings.dictation_transcription_mode = TranscriptionMode::Local;
  engine_says("local words");
  run();
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_FALSE(log_.contains("Using cloud transcription"));
  // Local mode chosen by the dictation setting is not a redirected cloud dictation, so the reason
  // line must be absent. This has to be checked before the second run, because the log keeps
  // collecting through the test.
  EXPECT_FALSE(log_.contains("Cloud Mode dictation on this computer"));

  finished = 0;
  // Without the override the general Cloud mode applies again, so it is now the offline state that
  // sends the dictation to the device.
  out_->settings.dictation_transcription_mode.reset();
  offline = network::OfflineReason::NoNetwork;
  engine_says("offline words");
  run();
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(engine_runs(), 2u);
  EXPECT_TRUE(log_.contains("Cloud Mode dictation on this computer: this computer is offline"));
}

// Signed out, a Cloud Mode dictation goes to the device at once: no cloud request, no failed
// attempt in the log first.
TEST_F(DictationTaskTest, SignedOutCloudModeStaysOnTheDevice) {
  cloud_mode();
  // The server would answer well if asked, so "device words" in the history shows that the route
  // was chosen before any request and not after a failed one.
  cloud_answers(200, R"({"text":"cloud words"})");
  auth_.sessions().set(std::nullopt);
  engine_says("device words");
  run();
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(engine_runs(), 1u);
  EXPECT_TRUE(log_.contains("Cloud Mode dictation on this computer: not signed in"));
  EXPECT_FALSE(log_.contains("Using cloud transcription"));
  EXPECT_FALSE(log_.contains("Cloud transcription failed"));
  auto row = last_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->transcription_text, "device words");
}

TEST_F(DictationTaskTest, ACloudFailureFallsBackToTheDevice) {
  cloud_mode();
  cloud_answers(500, "{}");
  engine_says("device words");
  run();
  // One request for one dictation: a 500 answer leads straight to the device without another
  // attempt.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(engine_runs(), 1u);
  EXPECT_TRUE(log_.contains("Cloud transcription failed, falling back to local: Cloud STT error 500"));
  auto row = last_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->transcription_text, "device words");
  EXPECT_TRUE(out_->events("orvalo-cloud-words-used").empty());

  // The text came from the device: an empty one is reported with the device's engine, not the cloud.
  finished = 0;
  fresh_outputs();
  // fresh_outputs() went back to local mode, so cloud mode is set again. The server still answers
  // 500, because the scripted answer belongs to the fixture and not to the outputs.
  cloud_mode();
  engine_says("");
  run();
  EXPECT_EQ(engine_runs(), 2u);
  ASSERT_TRUE(failure());
  EXPECT_EQ((*failure())["error"], "empty_result");
  EXPECT_EQ((*failure())["engine"], "small");
}

TEST_F(DictationTaskTest, ARecordingTooLargeForTheCloudIsNotUploaded) {
  cloud_mode();
  // Noise barely compresses: about 835 s of it is 25.5 MiB as FLAC.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
  StoppedRecording big;
  // 835 s are 13,360,000 samples, or 26,720,000 bytes at 16 bits, which is about 25.5 MiB. The log
  // shows this as 25 MB against the limit of 24 MB.
  big.samples.resize(835 * kSecond);
  for (auto& s : big.samples) s = noise(rng);
  // Set by hand, as this recording does not come from recording(). The voice run stays empty, so
  // the intake does not take the noise for weak speech.
  big.captured_samples = big.samples.size();
  stopped = std::move(big);
  engine_says("long dictation");
  run();
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_EQ(engine_runs(), 1u);
  EXPECT_TRUE(log_.contains("Cloud transcription failed, falling back to local: Recording too large for cloud STT (25 MB > 24 MB"));
  auto row = last_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->transcription_text, "long dictation");
}

TEST_F(DictationTaskTest, TheModelWaitHandsItsMessageToTheFailureReport) {
  struct Case {
    std::string name;
    std::vector<ModelInfo> catalogue;
    std::string overlay;
    std::size_t sleeps;
  };
  // 40 MiB and 5 bytes out of 100 MiB is slightly over 40 percent and is shown as 40. With
  // partial_size at 0 no figure can be given, so the other message is used.
  ModelInfo downloading{.id = "small", .size_mb = 100, .is_downloading = true, .partial_size = 40 * 1048576 + 5};
  ModelInfo no_progress = downloading;
  no_progress.partial_size = 0;
  ModelInfo other{.id = "big", .is_downloaded = true};
  // A download in progress is polled 60 times at 500 ms, which makes the 30 s in the log. A model
  // that is neither downloaded nor downloading is given up at once, with no sleep.
  const Case cases[] = {
      {"downloading", {downloading}, R"(overlay-error:overlay.modelDownloading {"progress":40})", 60},
      {"no progress", {no_progress}, "overlay-error:overlay.modelDownloadingNoProgress null", 60},
      {"missing", {other}, "overlay-error:overlay.modelMissing null", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    finished = 0;
    fresh_outputs();
    // Removes the file left by the previous case. Each case expects one to exist at its end, and
    // an old one would hide that nothing was saved.
    fs::remove(recovery_file());
    auto sleeper = std::make_shared<testing::FakeSleeper>(clock_);
    // A new sleeper for each case, so the count of sleeps starts at zero.
    deps_.sleeper = sleeper;
    models = c.catalogue;
    stopped = recording(5 * kSecond, std::nullopt, 0.5F);
    run();
    EXPECT_EQ(sleeper->sleeps().size(), c.sleeps);
    for (auto s : sleeper->sleeps()) EXPECT_EQ(s, std::chrono::milliseconds(500));
    EXPECT_EQ(out_->count(c.overlay), 1u);
    ASSERT_TRUE(failure());
    EXPECT_EQ((*failure())["error"], "On-device model is not ready yet");
    EXPECT_EQ((*failure())["recovery_available"], true);
    // A 5 s recording is kept while the model is not ready, though the intake did not keep it.
    EXPECT_TRUE(fs::exists(recovery_file()));
    EXPECT_EQ(engine_runs(), 0u);
  }
  EXPECT_TRUE(log_.contains("Local dictation gave up waiting for 'small' after 30s (Some(40)% done)"));
  EXPECT_TRUE(log_.contains("Local dictation gave up waiting for 'small' after 30s (None% done)"));
}

TEST_F(DictationTaskTest, AModelThatFinishesDownloadingDuringTheWaitIsUsed) {
  ModelInfo info{.id = "small", .size_mb = 100, .is_downloading = true, .partial_size = 1};
  models = std::vector<ModelInfo>{info};
  auto sleeper = std::make_shared<testing::FakeSleeper>(clock_);
  deps_.sleeper = sleeper;
  // After three polls the download is complete.
  deps_.available_models = [this, sleeper]() -> std::optional<std::vector<ModelInfo>> {
    auto list = *models;
    // Progress is tied to the number of sleeps, so the model becomes usable on the look after the
    // third one, 1.5 s into the 30 s. The change is made on a copy, and `models` itself stays as
    // it was.
    if (sleeper->sleeps().size() >= 3) list[0].is_downloaded = true, list[0].is_downloading = false;
    return list;
  };
  engine_says("ready now");
  run();
  EXPECT_EQ(sleeper->sleeps().size(), 3u);
  EXPECT_EQ(engine_runs(), 1u);
  EXPECT_TRUE(out_->events("transcription-failed").empty());
}

TEST_F(DictationTaskTest, ACancelDuringTheCloudRequestDiscardsTheResult) {
  cloud_mode();
  stopped = recording(10 * kSecond, std::nullopt, 0.5F);
  cloud_answers(200, R"({"text":"never pasted","raw_transcript":"never pasted"})",
                {{"X-Orvalo-Stt-Ms", "10"}, {"X-Orvalo-Polish-Ms", "5"}, {"X-Orvalo-Total-Ms", "20"}});
  // Cancels from inside the server's handler, so the request is already under way and its answer
  // still comes back complete. The task has to notice the cancel after the call returns.
  during_cloud_request = [this] { transcription_->request_cancel(); };
  run();
  // Words and timing are reported even though the text is discarded, since the cloud did do the
  // work.
  EXPECT_EQ(out_->events("orvalo-cloud-words-used").size(), 1u);
  EXPECT_EQ(out_->events("orvalo-cloud-timing").size(), 1u);
  EXPECT_TRUE(out_->events("transcription-failed").empty());
  EXPECT_TRUE(out_->events("transcription-result").empty());
  EXPECT_FALSE(last_row());
  EXPECT_EQ(out_->count("post-to-main"), 0u);
  // Ten seconds of audio were saved at intake. A cancel discards that file too, unlike a failure,
  // which keeps it.
  EXPECT_FALSE(fs::exists(recovery_file()));
  EXPECT_TRUE(log_.contains("Transcription cancelled mid-flight — discarding result"));
}

TEST_F(DictationTaskTest, EmptyTranscriptsAreReportedWithTheirEngine) {
  engine_says("");
  run();
  ASSERT_TRUE(failure());
  EXPECT_EQ((*failure())["error"], "empty_result");
  EXPECT_EQ((*failure())["engine"], "small");
  EXPECT_EQ(out_->count("overlay-error:overlay.transcriptionFailed {}"), 1u);
  EXPECT_FALSE(last_row());

  finished = 0;
  fresh_outputs();
  cloud_mode();
  cloud_answers(200, R"({"text":"","raw_transcript":""})");
  // An empty text that came with a good cloud answer is final: the report names "cloud", and no
  // device reply is scripted for a second attempt.
  run();
  ASSERT_TRUE(failure());
  EXPECT_EQ((*failure())["error"], "empty_result");
  EXPECT_EQ((*failure())["engine"], "cloud");
  EXPECT_TRUE(log_.contains("Empty transcription for 2.00s recording — surfacing failure"));
}

TEST_F(DictationTaskTest, TheDestinationTravelsWithTheCloudRequest) {
  cloud_mode();
  out_->settings.ai_polish_enabled = true;  // the destination goes with a polish request
  cloud_answers(200, R"({"text":"ok then","raw_transcript":"ok then"})");
  struct Case {
    std::string app;
    std::string surface;
  };
  // The app's name decides the surface. A browser-hosted mail app is recognised as email by the
  // host inside its name, not treated as a general browser.
  const Case cases[] = {{"Code.exe", R"("surface":"code")"}, {"chrome-mail.google.com__Default", R"("surface":"email")"}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    finished = 0;
    run(from_app(cases[i].app));
    // Held to the end of the loop body only. The next request's handler needs the same mutex, so a
    // lock kept across run() would block it.
    std::lock_guard lock(mutex_);
    ASSERT_EQ(contexts_.size(), i + 1);
    EXPECT_NE(contexts_[i].find(cases[i].surface), std::string::npos) << cases[i].app << ": " << contexts_[i];
  }
  EXPECT_TRUE(log_.contains("app-aware: surface=Some(\"code\")"));
}

TEST_F(DictationTaskTest, ChineseScriptIsConvertedOnlyForTheTwoExactCodes) {
  struct Case {
    std::string language;
    std::string spoken;
    std::string committed;
  };
  // The conversion changes vocabulary as well as characters: 鼠标 becomes 滑鼠 and not merely the
  // traditional forms of the same two characters. The code is compared with its case, so "zh-hans"
  // leaves the text alone.
  const Case cases[] = {{"zh-Hant", "鼠标和软件", "滑鼠和軟體"},
                        {"zh-Hans", "滑鼠和軟體", "鼠标和软件"},
                        {"zh-hans", "滑鼠和軟體", "滑鼠和軟體"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    finished = 0;
    out_->settings.selected_language = c.language;
    engine_says(c.spoken);
    run();
    auto row = last_row();
    ASSERT_TRUE(row);
    // The history row keeps what was said; only the processed text is converted.
    EXPECT_EQ(row->transcription_text, c.spoken);
    EXPECT_EQ(row->post_processed_text, c.committed);
  }
  EXPECT_TRUE(log_.contains("selected_language is not Simplified or Traditional Chinese; skipping translation"));
}

// ---- Voice commands, wake phrase, snippets ----

settings::VoiceCommand command(std::string trigger, bool enabled = true) {
  return {std::move(trigger), settings::CommandActionType::OpenApplication, "Notes", enabled};
}

TEST(VoiceCommandChoice, Table) {
  struct Case {
    std::string name;
    std::vector<settings::VoiceCommand> commands;
    std::string transcript;
    std::optional<std::size_t> chosen;
  };
  // Exact matches are tried alongside filler removal, inclusion and edit distance. "email" sits
  // inside its sentence but is a single word, so it is not chosen. "open mail" is one edit from
  // both "open maid" and "open mall", and the lower index wins in either order. "open mailx" is
  // one edit from "open mail" and two from "open maids", so index 1 wins.
  const Case cases[] = {
      {"exact", {command("open notes")}, "Open notes.", 0},
      {"fillers", {command("open notes")}, "Hey orvalo, could you open my notes please?", 0},
      {"one word never by pattern", {command("email")}, "I will email you tomorrow", std::nullopt},
      {"two words inside", {command("close it"), command("open notes")}, "open notes and check the calendar", 1},
      {"a trigger of filler words, inside the text as said",
       {command("could you open")}, "Could you open the garage door for the neighbours", 0},
      {"tie keeps the earlier", {command("open maid"), command("open mall")}, "open mail", 0},
      {"tie keeps the earlier, swapped", {command("open mall"), command("open maid")}, "open mail", 0},
      {"nearer wins", {command("open maids"), command("open mail")}, "open mailx", 1},
      {"disabled", {command("open notes", false)}, "open notes", std::nullopt},
      {"empty trigger", {command("")}, "", std::nullopt},
      {"CJK ratio in characters", {command("打开笔记")}, "打开邮件", std::nullopt},
      {"CJK full stop, by the ratio", {command("打开笔记")}, "打开笔记。", 0},
      {"CJK one character off", {command("打开我的笔记本")}, "打开我的笔记", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_voice_command(c.transcript, c.commands), c.chosen) << c.name;
  }
  // Removes punctuation along with the filler words, and "my" inside the phrase too, so the
  // remainder can equal the plain trigger. Text made up of fillers alone becomes empty.
  EXPECT_EQ(strip_command_fillers("hey orvalo, could you open my notes please?"), "open notes");
  EXPECT_EQ(strip_command_fillers("open notes and check the calendar"), "open notes and check calendar");
  EXPECT_EQ(strip_command_fillers("please."), "");
  // Two of four characters differ, which gives exactly 0.5 and is too far for a match.
  EXPECT_EQ(command_edit_ratio("打开邮件", "打开笔记"), 0.5);
  // Two empty strings have no ratio. A result of 0 would mean a perfect match and let an empty
  // trigger fire on an empty transcript.
  EXPECT_FALSE(command_edit_ratio("", ""));
}

TEST_F(DictationTaskTest, AVoiceCommandRunsInsteadOfBeingPasted) {
  out_->settings.voice_commands = {command("open notes")};
  // Long enough to be saved at intake, so the missing file below shows that a command, like a
  // commit, clears the recording.
  stopped = recording(10 * kSecond, std::nullopt, 0.5F);
  engine_says("Open notes.");
  run();
  EXPECT_TRUE(called("open app Notes"));
  auto results = out_->events("transcription-result");
  ASSERT_EQ(results.size(), 1u);
  // The transcript is still announced as said, though it is neither stored in the history nor
  // posted for pasting.
  EXPECT_EQ(results[0].payload, "Open notes.");
  EXPECT_EQ(out_->count("hide-overlay"), 1u);
  EXPECT_EQ(out_->count("tray-idle"), 1u);
  EXPECT_FALSE(last_row());
  EXPECT_EQ(out_->count("post-to-main"), 0u);
  EXPECT_FALSE(fs::exists(recovery_file()));
  // The log gives the length of the transcript, 11 characters for "Open notes.", in place of its
  // words; the trigger comes from the settings and is written out.
  EXPECT_TRUE(log_.contains("Voice command detected: <11 chars> matched trigger 'open notes'"));
}

TEST_F(DictationTaskTest, AFailedVoiceCommandShowsItsErrorForTwoPointTwoSeconds) {
  out_->settings.voice_commands = {command("open notes")};
  launch_fails = true;
  auto sleeper = std::make_shared<testing::FakeSleeper>(clock_);
  deps_.sleeper = sleeper;
  engine_says("open notes");
  run();
  EXPECT_EQ(out_->count(R"(overlay-error:overlay.commandErrors.openAppFailed {"app":"Notes"})"), 1u);
  // The error is shown for 2200 ms by a sleep inside the task itself, so the overlay is hidden
  // before run() returns. The fake sleeper records the request, and no real time is spent.
  ASSERT_EQ(sleeper->sleeps().size(), 1u);
  EXPECT_EQ(sleeper->sleeps()[0], std::chrono::milliseconds(2200));
  const auto calls = out_->calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "hide-overlay");
  EXPECT_FALSE(last_row());
  EXPECT_TRUE(out_->events("transcription-result").empty());
}

TEST_F(DictationTaskTest, TheWakePhraseHandsTheGuardToQuickAsk) {
  out_->settings.hey_orvalo_enabled = true;
  out_->settings.agent_enabled = true;
  // The hotkey is looked up under the "quick_ask" binding, not the binding that started the
  // dictation, and both are passed on with the question.
  out_->settings.bindings["quick_ask"].current_binding = "ctrl+alt+q";
  engine_says("Hey Orvalo, what's the weather");
  run({}, 0);  // the task itself sends no ProcessingFinished
  // The wake phrase and the comma after it are cut off, so Quick Ask gets only the question of 18
  // characters, the figure that the log shows.
  EXPECT_TRUE(called("quick ask what's the weather | quick_ask | ctrl+alt+q"));
  EXPECT_FALSE(last_row());
  ASSERT_TRUE(handed_guard);
  // Destroying the guard runs its callback, so the single report comes now and not when the task
  // returned.
  handed_guard.reset();  // the Quick Ask turn ends
  EXPECT_EQ(finished.load(), 1);
  EXPECT_TRUE(log_.contains("Hey Orvalo wake-word matched — routing to Quick Ask: <18 chars>"));
}

TEST_F(DictationTaskTest, TheWakePhraseAloneOrWithTheAgentOffIsPasted) {
  out_->settings.hey_orvalo_enabled = true;
  out_->settings.agent_enabled = true;
  // The phrase without a question leaves nothing to ask, so it is treated as ordinary dictation
  // and stored like other text.
  engine_says("hey orvalo");
  run();
  ASSERT_TRUE(last_row());
  EXPECT_EQ(last_row()->transcription_text, "hey orvalo");

  finished = 0;
  out_->settings.agent_enabled = false;
  engine_says("hey orvalo what's the weather");
  run();
  ASSERT_TRUE(last_row());
  EXPECT_EQ(last_row()->transcription_text, "hey orvalo what's the weather");
  EXPECT_FALSE(called("quick ask what's the weather |  | "));
  EXPECT_TRUE(log_.contains("Wake phrase heard but the handoff is off (hey_orvalo=true, agent=false)"));
  // Shows that run_quick_ask was not called in either run, whatever its arguments would have been.
  EXPECT_FALSE(handed_guard);
}

TEST(SnippetPlaceholders, PositionsAndTheLiteralTailPastThePrivateUseBlock) {
  // One more than the 6400 code points from U+E000 to U+F8FF, so indices 0 to 6399 have a
  // placeholder and index 6400 has none. The filler entries use a trigger that is not in the text.
  std::vector<settings::Snippet> snippets(6401, settings::Snippet{"zz-unused-zz", "x"});
  snippets[0] = {"my address", "12 Address Road"};
  // Past the block, the expansion goes directly into the text. Its `$1` and `$$` must come through
  // as written and not be read as references in a pattern replacement.
  snippets[6400] = {"my sig", "costs $1 and $$"};
  std::vector<SnippetPlaceholder> placeholders;
  const auto out = apply_snippet_placeholders("send my address and My Sig today", snippets, placeholders);
  // Two snippets matched, but only the first has a placeholder to restore later. "My Sig" also
  // shows that triggers match without regard to case.
  ASSERT_EQ(placeholders.size(), 1u);
  EXPECT_EQ(placeholders[0].placeholder, "\xEE\x80\x80");  // U+E000
  EXPECT_EQ(placeholders[0].expansion, "12 Address Road");
  EXPECT_EQ(out, "send \xEE\x80\x80 and costs $1 and $$ today");
  EXPECT_EQ(restore_snippet_placeholders(out, placeholders), "send 12 Address Road and costs $1 and $$ today");
  // Index 6399 is the last that fits: 0xE000 + 0x18FF is 0xF8FF. The next index gives nothing, and
  // that makes the caller insert the expansion itself.
  EXPECT_EQ(snippet_placeholder(6399), "\xEF\xA3\xBF");  // U+F8FF
  EXPECT_FALSE(snippet_placeholder(6400));
  // A trigger is a whole word: "my addresses" is not "my address".
  placeholders.clear();
  EXPECT_EQ(apply_snippet_placeholders("my addresses", snippets, placeholders), "my addresses");
  EXPECT_TRUE(placeholders.empty());
}

TEST_F(DictationTaskTest, SnippetExpansionsAreKeptOutOfTheDictionaryAndTheCleanUp) {
  cloud_mode();
  out_->settings.dictionary = {{"road", "RD", false}};
  // The expansion holds what later steps would change: "road" is a dictionary word, "um" a filler
  // and "2 2" a repetition. The placeholder must stand in for it until those steps are done.
  out_->settings.snippets = {{"my address", "12 address road, um, 2 2"}};
  // "road" is also dictated outside the snippet, so one run shows both sides: this one becomes
  // "RD" while the one in the expansion stays.
  cloud_answers(200, R"({"text":"send my address by road","raw_transcript":"x"})");
  run();
  auto row = last_row();
  ASSERT_TRUE(row);
  // The dictionary changed the dictated word; the expansion reaches the text as written.
  EXPECT_NE(row->post_processed_text->find("12 address road, um, 2 2"), std::string::npos) << *row->post_processed_text;
  EXPECT_NE(row->post_processed_text->find("by RD"), std::string::npos) << *row->post_processed_text;
}

}  // namespace
}  // namespace orvalo::actions
