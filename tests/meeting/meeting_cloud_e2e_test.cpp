// A cloud-mode meeting recorded by the real `orvalo` (headless) from a private PulseAudio
// microphone fed the speech sample: every utterance goes to a fake cloud worker on 127.0.0.1 as
// FLAC with the signed-in session, and the worker's text is what the meeting keeps. While the
// worker refuses, the utterances are transcribed on the device by the scripted Whisper model.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cloud_auth/jwt.h"
#include "managers/history/database.h"
#include "support/fake_http_server.h"
#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalo::testing::find_history_database;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;

std::vector<std::string> segment_texts(const fs::path& db_path, const std::string& title) {
  std::vector<std::string> out;
  auto db = history::open_connection(db_path);
  if (!db) return out;
  auto stmt = db->prepare(
      "SELECT s.text FROM meeting_segments s JOIN meetings m ON m.id = s.meeting_id WHERE m.title = ?1 "
      "AND s.speaker = 'you' ORDER BY s.id");
  if (!stmt || !stmt->bind(1, title)) return out;
  while (true) {
    auto more = stmt->step();
    if (!more || !*more) break;
    out.push_back(*stmt->get<std::string>(0));
  }
  return out;
}

TEST(MeetingCloudE2e, UtterancesOfACloudMeetingAreTranscribedByTheCloudWorker) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  const auto fifo = pulse.add_default_speakers_and_pipe_microphone();

  // The worker answers only a signed-in FLAC upload with text; it refuses while `refuse` is set.
  std::atomic<bool> refuse{false};
  std::atomic<int> flac_uploads{0};
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
  testing::FakeHttpServer worker;
  worker.route("POST", "/meeting-stt", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + token || req.get_header_value("X-Orvalo-Device-ID") != "dev-e2e") {
      res.status = 401;
      res.set_content(R"({"error":"unauthorized"})", "application/json");
      return;
    }
    if (refuse.load()) {
      res.status = 503;
      res.set_content("<html>busy</html>", "text/html");
      return;
    }
    if (req.get_header_value("Content-Type") != "audio/flac" || !req.body.starts_with("fLaC")) {
      res.status = 400;
      return;
    }
    ++flac_uploads;
    res.set_content(nlohmann::json{{"text", " heard by the cloud worker "}}.dump(), "application/json");
  });
  worker.start();

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record, {{"ORVALO_STT_URL", worker.url("/transcribe")}}));
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(testing::scripted_whisper_model_path(), app.data_dir() / "models" / "ggml-small.bin");
  const nlohmann::json settings = {{"settings",
                                    {{"transcription_mode", "cloud"},
                                     {"transcription_mode_onboarding_complete", true},
                                     {"meeting_stt_engine", "utterance"},
                                     {"log_level", "debug"}}}};
  std::ofstream(app.data_dir() / "settings_store.json") << settings.dump(2);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path);

  auto invoke = [&](const std::string& call, const std::string& answer_start) {
    EXPECT_TRUE(testing::invoke_test_hook(app, record, call, answer_start));
  };
  invoke("set_auth_session?" + nlohmann::json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump(), "ok null");

  // A meeting named `title` hears the speech sample once; its "you" segments.
  const auto samples = testing::to_s16(testing::read_audio(testing::jfk_wav_path()).samples);
  auto record_meeting = [&](const std::string& title) {
    invoke("start_meeting?" + nlohmann::json{{"title", title}, {"source", "manual"}}.dump(), "ok {\"id\":\"mtg-");
    testing::FifoFeeder microphone(fifo, samples, 16000, 1);
    microphone.wait();
    EXPECT_TRUE(eventually([&] { return !segment_texts(*db_path, title).empty(); }, 60s)) << app.log();
    invoke("stop_meeting", "ok {\"id\":\"mtg-");
    microphone.stop();
    return segment_texts(*db_path, title);
  };

  // 1. The worker answers: the meeting keeps its text, cleaned.
  const auto cloud = record_meeting("Cloud call");
  ASSERT_FALSE(cloud.empty());
  for (const auto& text : cloud) EXPECT_EQ(text, "heard by the cloud worker");
  EXPECT_GE(flac_uploads.load(), static_cast<int>(cloud.size()));
  EXPECT_EQ(app.log_count("Meeting utterance cloud STT failed"), 0u) << app.log();

  // 2. The worker refuses: the warn line, and the device's transcript instead.
  refuse = true;
  const auto local = record_meeting("Refused call");
  ASSERT_FALSE(local.empty());
  bool heard_on_device = false;
  for (const auto& text : local) {
    EXPECT_NE(text, "heard by the cloud worker");
    heard_on_device = heard_on_device || text.find("fellow") != std::string::npos;
  }
  EXPECT_TRUE(heard_on_device) << local.front();
  EXPECT_GE(app.log_count("Meeting utterance cloud STT failed, falling back to local: meeting-stt returned 503 Service Unavailable"),
            1u)
      << app.log();
}

}  // namespace
}  // namespace orvalo::managers::meeting
