// The recovery retry with the real cloud client against a fake speech service on 127.0.0.1, the
// real transcription manager on a scripted engine and a real history database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <thread>

#include "accounts/bootstrap.h"
#include "actions/fake_outputs.h"
#include "actions/local_fallback.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/jwt.h"
#include "history/history_fixture.h"
#include "logging/log.h"
#include "managers/history/manager.h"
#include "managers/transcription_fakes.h"
#include "network/reachability.h"
#include "recovery/recovery.h"
#include "recovery/retry.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"

namespace orvalo::recovery {
namespace {

namespace fs = std::filesystem;
namespace tx = managers::transcription;
using managers::history::HistoryManager;
using settings::TranscriptionMode;

class RecoveryRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    accounts::reset_account_state_for_tests();
    // History.
    fs::create_directories(env_.data_home() / "acct");
    managers::history::HistoryManagerDeps deps;
    deps.settings = std::make_shared<testing::MemorySettings>();
    deps.spawn = [](std::function<void()> task) { task(); };
    history_ = HistoryManager::create(env_.data_home() / "acct", std::move(deps)).value();
    out_.history = history_;
    out_.settings.selected_model = "small";
    out_.settings.transcription_mode = TranscriptionMode::Local;

    // The on-device engine: one downloaded model whose scripted engine answers in turn.
    catalog_ = std::make_shared<testing::FakeCatalog>(env_.root() / "models");
    catalog_->add({.id = "small", .name = "Small", .filename = "small.bin", .is_downloaded = true});
    tx::TranscriptionManagerDeps tdeps;
    tdeps.catalog = catalog_;
    tdeps.settings = [this] { return out_.settings; };
    tdeps.loader = loader_.loader();
    tdeps.sleeper = std::make_shared<testing::ManualSleeper>();
    transcription_ = std::make_unique<tx::TranscriptionManager>(std::move(tdeps));

    // The speech service.
    server_.route("POST", "/transcribe", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = cloud_status_;
      res.set_content(cloud_body_, "application/json");
    });
    server_.start();
    auth_.set_app_handle(&emitter_);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    auth_.sessions().set(cloud_auth::AuthSession{cloud_auth::test::make_token({{"sub", "u"}, {"exp", now + 3600}}), "dev"});

    retry_.outputs = out_.outputs();
    retry_.transcribe_cloud = [this](std::span<const float> samples) {
      managers::cloud_stt::CloudSttDeps d;
      d.auth = &auth_;
      d.settings = &cloud_settings_;
      d.emitter = &emitter_;
      d.clock = &clock_;
      d.endpoint = server_.url("/transcribe");
      return managers::cloud_stt::transcribe_cloud(samples, true, std::nullopt, std::nullopt, d);
    };
    retry_.transcribe_local = [this](std::vector<float> samples) {
      return actions::transcribe_locally_fallback(out_.settings, *transcription_, std::move(samples), std::nullopt);
    };
  }
  void TearDown() override { accounts::reset_account_state_for_tests(); }

  void engine_says(std::string text) {
    std::lock_guard lock(loader_.script->mutex);
    loader_.script->replies.push_back(testing::Reply::text(std::move(text)));
  }
  std::size_t engine_runs() {
    std::lock_guard lock(loader_.script->mutex);
    return loader_.script->sample_counts.size();
  }
  void cloud_answers(int status, std::string body) {
    std::lock_guard lock(mutex_);
    cloud_status_ = status;
    cloud_body_ = std::move(body);
  }
  fs::path file() { return *recovery_wav_path(); }
  std::optional<managers::history::HistoryEntry> last_row() {
    auto db = history_->connect().value();
    return HistoryManager::latest_entry(db, true).value();
  }

  testing::TempEnv env_;
  testing::FakeOutputs out_;
  std::shared_ptr<HistoryManager> history_;
  std::shared_ptr<testing::FakeCatalog> catalog_;
  testing::FakeLoader loader_;
  std::unique_ptr<tx::TranscriptionManager> transcription_;
  testing::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  network::Reachability reach_{clock_};
  cloud_auth::CloudAuth auth_{{.client = nullptr, .reachability = &reach_, .clock = &clock_, .sleeper = &sleeper_}};
  testing::RecordingEmitter emitter_;
  testing::MemorySettings cloud_settings_;
  testing::FakeHttpServer server_;
  std::mutex mutex_;
  int cloud_status_ = 200;
  std::string cloud_body_;
  RecoveryRetry retry_;
  logging::LogCapture log_;
};

TEST_F(RecoveryRetryTest, CloudTextIsStoredCopiedAndCounted) {
  out_.settings.dictation_transcription_mode = TranscriptionMode::Cloud;
  out_.settings.transcription_mode = TranscriptionMode::Local;  // the dictation mode wins
  cloud_answers(200, R"({"text":"Hello there, team.","raw_transcript":"hello there team"})");
  ASSERT_TRUE(save_recovery_wav(std::vector<float>(16000, 0.2f)).has_value());

  auto text = retry_recovery_transcription(retry_);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "Hello there, team.");
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(engine_runs(), 0u);
  const auto words = out_.events("orvalo-cloud-words-used");
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].window, "main");
  EXPECT_EQ(words[0].payload, 3);
  auto row = last_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->transcription_text, "hello there team");
  EXPECT_EQ(row->post_processed_text, "Hello there, team.");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(out_.clipboard(), "Hello there, team.");
  EXPECT_TRUE(log_.contains("Recovery WAV loaded: 1.0s"));
  EXPECT_TRUE(log_.contains("Recovery retry succeeded (18 chars)"));
}

TEST_F(RecoveryRetryTest, CloudFailureFallsBackToTheDeviceWithoutAWordsEvent) {
  out_.settings.transcription_mode = TranscriptionMode::Cloud;
  cloud_answers(500, "boom");
  engine_says("Typed on the device");
  ASSERT_TRUE(save_recovery_wav(std::vector<float>(8000, 0.2f)).has_value());

  auto text = retry_recovery_transcription(retry_);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "Typed on the device");
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(engine_runs(), 1u);
  EXPECT_TRUE(out_.events("orvalo-cloud-words-used").empty());
  EXPECT_TRUE(log_.contains("Recovery retry: cloud failed, falling back to local: Cloud STT error 500"));
  EXPECT_TRUE(log_.contains("Local fallback: loading model 'small' first"));
  auto row = last_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->transcription_text, "Typed on the device");  // no raw transcript: the text itself
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RecoveryRetryTest, LocalModeNeverAsksTheCloudAndSamplesAreReadAsWritten) {
  engine_says("From the device");
  std::vector<float> samples(3200);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 ? 0.5f : -0.5f);
  ASSERT_TRUE(save_recovery_wav(samples).has_value());
  ASSERT_TRUE(retry_recovery_transcription(retry_).has_value());
  EXPECT_EQ(server_.request_count(), 0u);
  std::lock_guard lock(loader_.script->mutex);
  ASSERT_EQ(loader_.script->inputs.size(), 1u);
  ASSERT_EQ(loader_.script->inputs[0].size(), samples.size());
  EXPECT_FLOAT_EQ(loader_.script->inputs[0][1], 16383.0f / 32768.0f);
  EXPECT_FLOAT_EQ(loader_.script->inputs[0][0], -16383.0f / 32768.0f);
}

TEST_F(RecoveryRetryTest, EmptyResultKeepsTheFileAndWritesNoRow) {
  engine_says("   ");
  ASSERT_TRUE(save_recovery_wav(std::vector<float>(1600, 0.1f)).has_value());
  auto text = retry_recovery_transcription(retry_);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "empty_result");
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_FALSE(last_row());
  EXPECT_FALSE(out_.clipboard());
}

TEST_F(RecoveryRetryTest, UnconfirmedClipboardStillStoresTheTextAndShowsIt) {
  engine_says("Keep this text");
  out_.copy_result = std::unexpected(std::string("Clipboard did not confirm the copied transcript"));
  ASSERT_TRUE(save_recovery_wav(std::vector<float>(1600, 0.1f)).has_value());

  auto text = retry_recovery_transcription(retry_);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Clipboard copy failed; recovered text is saved in History");
  auto row = last_row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->post_processed_text, "Keep this text");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(out_.count("show-main-window"), 1u);
  const auto shown = out_.events("show-last-transcript");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].window, "main");
  EXPECT_EQ(shown[0].payload, (nlohmann::json{{"text", "Keep this text"}, {"raw_text", nullptr}}));
  EXPECT_TRUE(log_.contains(
      "Recovery retry: clipboard verification failed; text preserved in history: Clipboard did not confirm"));
}

TEST_F(RecoveryRetryTest, FailuresBeforeTheSaveKeepTheRecording) {
  {
    auto text = retry_recovery_transcription(retry_);
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().starts_with("No recovery recording: ")) << text.error();
  }
  ASSERT_TRUE(save_recovery_wav(std::vector<float>(1600, 0.1f)).has_value());
  {
    // The selected model is not in the catalogue: the load error names it.
    out_.settings.selected_model = "missing";
    auto text = retry_recovery_transcription(retry_);
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().starts_with("No on-device model available for fallback (missing): ")) << text.error();
    EXPECT_TRUE(fs::exists(file()));
    out_.settings.selected_model = "small";
  }
  {
    engine_says("Some words");
    out_.history = nullptr;
    retry_.outputs = out_.outputs();
    auto text = retry_recovery_transcription(retry_);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "History is unavailable; recovery audio preserved");
    EXPECT_TRUE(fs::exists(file()));
  }
  {
    retry_.transcribe_local = [](std::vector<float>) -> std::expected<std::string, std::string> {
      throw std::runtime_error("worker lost");
    };
    auto text = retry_recovery_transcription(retry_);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "Recovery transcription task failed: worker lost");
    EXPECT_TRUE(fs::exists(file()));
  }
}

TEST_F(RecoveryRetryTest, ARecordingSavedDuringTheRetrySurvivesIt) {
  engine_says("The old dictation");
  ASSERT_TRUE(save_recovery_wav(std::vector<float>(1600, 0.1f)).has_value());
  {
    std::lock_guard lock(loader_.script->mutex);
    loader_.script->hold = true;
  }
  auto retried = std::async(std::launch::async, [this] { return retry_recovery_transcription(retry_); });
  loader_.script->wait_running();
  // A new dictation starts while the old one is being transcribed again.
  const std::vector<float> newer(4800, -0.3f);
  ASSERT_TRUE(save_recovery_wav(newer).has_value());
  loader_.script->open();
  auto text = retried.get();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "The old dictation");

  ASSERT_TRUE(fs::exists(file()));
  auto kept = read_recovery_file();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->bytes.size(), 44u + 2 * newer.size());
  EXPECT_TRUE(log_.contains("Recovery WAV replaced by a newer recording; keeping it"));
}

}  // namespace
}  // namespace orvalo::recovery
