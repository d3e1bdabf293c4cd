// The dictation events and overlay timers, the cloud timing from a fake speech service, and the
// on-device fallback on a scripted engine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "actions/events.h"
#include "actions/fake_outputs.h"
#include "actions/local_fallback.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/jwt.h"
#include "history/history_fixture.h"
#include "logging/log.h"
#include "managers/model/manager.h"
#include "managers/transcription_fakes.h"
#include "network/reachability.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"

namespace orvalo::actions {
namespace {

using namespace std::chrono_literals;
using testing::FakeOutputs;

// Spaces, tabs and newlines all separate words, and the blanks at either end add none: the sample
// holds one, two, three and four, so the payload is 4. The empty text counts as 0.
TEST(DictationEvents, WordCountGoesToTheMainWindow) {
  FakeOutputs fake;
  emit_count_to_main(*fake.outputs(), kTranscriptionWordsEvent, word_count("  one two\tthree\nfour  "));
  // Looked up by its literal name though it was sent through the constant, so a changed constant
  // fails here.
  const auto events = fake.events("orvalo-transcription-words");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].payload, 4);
  EXPECT_EQ(word_count(""), 0u);
}

// The event, the overlay and the tray call are counted without waiting, so
// emit_transcription_failed has to make them before it returns. Only the hiding is left to a
// thread that sleeps on the fake's ManualSleeper.
TEST(DictationEvents, FailurePayloadAndItsFiveSecondOverlay) {
  FakeOutputs fake;
  emit_transcription_failed(fake.outputs(), "engine crashed", "small", 2.5f, true);
  const auto failed = fake.events("transcription-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].window, "*");
  // 2.5 has an exact binary form, so the float argument equals the double in the expected JSON; a
  // value such as 2.6f would not.
  EXPECT_EQ(failed[0].payload, (nlohmann::json{{"error", "engine crashed"}, {"engine", "small"},
                                               {"duration_secs", 2.5}, {"recovery_available", true}}));
  EXPECT_EQ(fake.count("overlay-error:overlay.transcriptionFailed {}"), 1u);
  EXPECT_EQ(fake.count("tray-idle"), 1u);
  // The timer's thread must be asleep before time is moved. If the advance came first, the sleep
  // would start late and the 5000 ms counted below would not reach its end.
  ASSERT_TRUE(fake.sleeper().wait_for_sleepers(1, 10s));
  fake.set_recording(true);  // hidden whatever happened meanwhile
  fake.sleeper().advance(4999ms);
  EXPECT_EQ(fake.count("hide-overlay"), 0u);
  // 4999 + 1 = 5000 ms ends the sleep. The hiding then comes from the timer's thread, hence a wait
  // here and not a plain count.
  fake.sleeper().advance(1ms);
  EXPECT_TRUE(fake.wait_for("hide-overlay"));
}

// JSON has no NaN and no infinity, so both must go out as null while the rest of the payload stays
// usable.
TEST(DictationEvents, FailureWithItsOwnMessageAndANonFiniteDuration) {
  for (float duration : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    // A new fake for each duration starts the counts at zero. Its destructor interrupts the
    // sleeper and joins the timer's thread, so the five seconds need not be played out.
    FakeOutputs fake;
    // A given OverlayError replaces both the default key and its empty arguments: the overlay gets
    // overlay.cloudFailed with {"code":7} in place of overlay.transcriptionFailed with {}.
    emit_transcription_failed(fake.outputs(), "x", "unknown", duration, false,
                              OverlayError{"overlay.cloudFailed", {{"code", 7}}});
    const auto failed = fake.events("transcription-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].payload["duration_secs"].is_null());
    EXPECT_EQ(failed[0].payload["recovery_available"], false);
    EXPECT_EQ(fake.count("overlay-error:overlay.cloudFailed {\"code\":7}"), 1u);
  }
}

// Same method as for the failure overlay, with another length: still shown at 3399 ms, hidden at
// 3400 ms.
TEST(DictationEvents, NothingHeardHidesTheOverlayAfterThreePointFourSeconds) {
  FakeOutputs fake;
  hide_overlay_after_nothing_heard(fake.outputs());
  ASSERT_TRUE(fake.sleeper().wait_for_sleepers(1, 10s));
  fake.sleeper().advance(3399ms);
  EXPECT_EQ(fake.count("hide-overlay"), 0u);
  fake.sleeper().advance(1ms);
  EXPECT_TRUE(fake.wait_for("hide-overlay"));
}

// The timing record as the real client reads it from a fake service's headers.
class CloudTimingTest : public ::testing::Test {
 protected:
  // Sets up a signed-in client against the fake service. The route reads headers_ and client_ms_
  // when a request arrives, so a test sets both before it calls transcribe() and may change them
  // between two calls.
  void SetUp() override {
    server_.route("POST", "/transcribe", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      for (const auto& [k, v] : headers_) res.set_header(k, v);
      // Moves the fake clock while the request is under way, so the client measures client_ms_ as
      // its total however long the real exchange takes.
      clock_.advance(client_ms_);
      res.set_content("four words right here", "text/plain");
    });
    server_.start();
    auth_.set_app_handle(&emitter_);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    // The token's exp is in whole seconds and lies an hour after the fake clock's present. The
    // tests move that clock by 1.6 s at most, so the token stays valid; auth_ has no client with
    // which to renew it.
    auth_.sessions().set(cloud_auth::AuthSession{cloud_auth::test::make_token({{"sub", "u"}, {"exp", now + 3600}}), "d"});
    deps_ = {.auth = &auth_, .settings = &settings_, .emitter = &emitter_, .clock = &clock_,
             .endpoint = server_.url("/transcribe")};
  }
  // Sends 1600 equal samples through the real client. A failed call is reported here and gives an
  // empty transcript, so the caller's own checks still run; r.error() is evaluated only on
  // failure, when there is an error to read.
  managers::cloud_stt::CloudTranscript transcribe() {
    auto r = managers::cloud_stt::transcribe_cloud(std::vector<float>(1600, 0.1f), true, std::nullopt, std::nullopt, deps_);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(managers::cloud_stt::CloudTranscript{});
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::chrono::milliseconds client_ms_{0};
  testing::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  network::Reachability reach_{clock_};
  // Built from the addresses of reach_, clock_ and sleeper_, so those must stay declared above it.
  cloud_auth::CloudAuth auth_{{.client = nullptr, .reachability = &reach_, .clock = &clock_, .sleeper = &sleeper_}};
  testing::RecordingEmitter emitter_;
  testing::MemorySettings settings_;
  // The route's handler uses mutex_, headers_, client_ms_ and clock_. Declared after them, the
  // server is destroyed before them.
  testing::FakeHttpServer server_;
  managers::cloud_stt::CloudSttDeps deps_;
};

// The overhead is the client's total less the server's total, never below zero: 600 - 900 = -300
// becomes 0, and 1000 - 900 = 100 stays.
TEST_F(CloudTimingTest, HeadersGiveTheTimingEventWithOverheadFlooredAtZero) {
  headers_ = {{"X-Orvalo-Stt-Ms", "400"}, {"X-Orvalo-Polish-Ms", "300"}, {"X-Orvalo-Total-Ms", "900"},
              {"X-Orvalo-Auth-Ms", "50"}};
  client_ms_ = 600ms;  // the client saw less than the server reports
  const auto r = transcribe();
  ASSERT_TRUE(r.timing.has_value());
  FakeOutputs fake;
  emit_cloud_timing(*fake.outputs(), *r.timing);
  const auto timing = fake.events("orvalo-cloud-timing");
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(timing[0].window, "main");
  EXPECT_EQ(timing[0].payload, (nlohmann::json{{"server_stt_ms", 400}, {"server_polish_ms", 300},
                                               {"server_auth_ms", 50}, {"server_total_ms", 900},
                                               {"client_total_ms", 600}, {"network_overhead_ms", 0}}));
  headers_.clear();
  client_ms_ = 1000ms;
  // The auth header is left out this time: the timing record must still be there, with 0 for the
  // missing part.
  headers_ = {{"X-Orvalo-Stt-Ms", "400"}, {"X-Orvalo-Polish-Ms", "300"}, {"X-Orvalo-Total-Ms", "900"}};
  const auto r2 = transcribe();
  ASSERT_TRUE(r2.timing.has_value());
  EXPECT_EQ(cloud_timing_payload(*r2.timing)["server_auth_ms"], 0);
  EXPECT_EQ(cloud_timing_payload(*r2.timing)["network_overhead_ms"], 100);
}

// The timing is optional and the text is not: without timing headers the transcript still arrives,
// and its "four words right here" is counted as 4.
TEST_F(CloudTimingTest, WithoutHeadersThereIsNoTimingButStillAWordCount) {
  const auto r = transcribe();
  EXPECT_FALSE(r.timing.has_value());
  FakeOutputs fake;
  emit_count_to_main(*fake.outputs(), kCloudWordsUsedEvent, word_count(r.text));
  EXPECT_EQ(fake.events("orvalo-cloud-words-used").at(0).payload, 4);
}

namespace tx = managers::transcription;

// A manager over a fake catalog and a scripted loader. "small" and "base" are downloaded, "large"
// is known but not downloaded, and "small" is selected unless a test changes it.
class LocalFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog_->add({.id = "small", .name = "Small", .filename = "small.bin", .is_downloaded = true});
    catalog_->add({.id = "base", .name = "Base", .filename = "base.bin", .is_downloaded = true});
    catalog_->add({.id = "large", .name = "Large", .filename = "large.bin", .is_downloaded = false});
    tx::TranscriptionManagerDeps deps;
    deps.catalog = catalog_;
    // Reads settings_ when called, so the selection made after the manager is built, here or in a
    // test, still reaches it.
    deps.settings = [this] { return settings_; };
    deps.loader = loader_.loader();
    deps.sleeper = std::make_shared<testing::ManualSleeper>();
    manager_ = std::make_unique<tx::TranscriptionManager>(std::move(deps));
    settings_.selected_model = "small";
  }
  testing::TempEnv env_;
  std::shared_ptr<testing::FakeCatalog> catalog_ = std::make_shared<testing::FakeCatalog>(env_.root() / "models");
  testing::FakeLoader loader_;
  settings::AppSettings settings_;
  // Declared last and so destroyed first, while settings_, which its settings callback reads,
  // still exists.
  std::unique_ptr<tx::TranscriptionManager> manager_;
};

TEST_F(LocalFallback, LoadedModelIsUsedWithoutALoad) {
  ASSERT_TRUE(manager_->load_model("small").has_value());
  logging::LogCapture log;
  auto text = transcribe_locally_fallback(settings_, *manager_, std::vector<float>(1600, 0.1f), std::nullopt);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "small.bin");  // the scripted engine answers with its model file's name
  // The one load is the test's own, above; a second would mean that the fallback had loaded the
  // model again.
  EXPECT_EQ(loader_.load_count(), 1);
  EXPECT_FALSE(log.contains("Local fallback"));
}

// A loaded model is not enough, it must be the selected one. The answer "small.bin" shows that the
// engine that ran was the new one and not "base".
TEST_F(LocalFallback, AnotherLoadedModelIsReplacedByTheSelectedOne) {
  ASSERT_TRUE(manager_->load_model("base").has_value());
  logging::LogCapture log;
  auto text = transcribe_locally_fallback(settings_, *manager_, std::vector<float>(1600, 0.1f), std::nullopt);
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, "small.bin");
  EXPECT_EQ(manager_->get_current_model(), "small");
  EXPECT_TRUE(log.contains("Local fallback: loading model 'small' first"));
}

TEST_F(LocalFallback, NotDownloadedModelIsNamedInTheError) {
  settings_.selected_model = "large";
  auto text = transcribe_locally_fallback(settings_, *manager_, std::vector<float>(1600, 0.1f), std::nullopt);
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().starts_with("No on-device model available for fallback (large): ")) << text.error();
  // The prefix ends with a colon, and the message must be longer than it: the reason for the
  // failed load has to follow.
  EXPECT_GT(text.error().size(), std::string("No on-device model available for fallback (large): ").size());
}

TEST_F(LocalFallback, EngineErrorsPassThroughUnchanged) {
  {
    std::lock_guard lock(loader_.script->mutex);
    // Queues one failing reply. No model is loaded beforehand, so the fallback first loads "small"
    // and then fails in the transcription, which is a different path from the failed load above.
    loader_.script->replies.push_back(testing::Reply::fail("decoder broke"));
  }
  auto text = transcribe_locally_fallback(settings_, *manager_, std::vector<float>(1600, 0.1f), std::nullopt);
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().find("decoder broke"), std::string::npos) << text.error();
}

// A built-in model is labelled with its own id, a model file the user put into the models folder
// with "custom", and an id nobody knows with "unknown". The custom model's id is its file name
// without ".bin".
TEST(ModelEngineLabel, CustomUnknownAndBuiltIn) {
  testing::TempEnv env;
  const auto data = env.data_home() / "com.tesk.orvalo";
  testing::write_file(data / "models" / "my_voice.bin", "custom whisper file");
  auto models = managers::model::ModelManager::create({.settings = std::make_shared<testing::MemorySettings>(),
                                                       .app_data_dir = data,
                                                       .resource_dir = env.root() / "bundle",
                                                       .download_base_url = "http://127.0.0.1:9"});
  ASSERT_TRUE(models.has_value()) << models.error();
  EXPECT_EQ(model_engine_label(models->get(), "my_voice"), "custom");
  EXPECT_EQ(model_engine_label(models->get(), "no-such-model"), "unknown");
  EXPECT_EQ(model_engine_label(models->get(), "small"), "small");
  // Without a manager even a built-in id cannot be looked up, so it gives "unknown" too.
  EXPECT_EQ(model_engine_label(nullptr, "small"), "unknown");
}

}  // namespace
}  // namespace orvalo::actions
