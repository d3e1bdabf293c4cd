// A streamed meeting recorded by the real `orvalo` (headless) under a private PulseAudio: the
// speech sample fed into the microphone pipe and, 3 s later, played into the default speakers
// (whose monitor is the system audio). Both channels go live to a scripted real-time service over
// TLS (its CA trusted by configuration); keys and usage come from a fake cloud worker. A second
// meeting is cancelled while its sessions are open.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_auth/jwt.h"
#include "managers/history/database.h"
#include "meeting_stream/fake_realtime_service.h"
#include "support/fake_http_server.h"
#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "support/test_tls.h"

namespace orvalo::managers::meeting_stream {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::find_history_database;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using Mode = orvalo::testing::FakeRealtimeService::Mode;

struct Segment {
  std::string speaker;
  std::int64_t start_ms;
  std::int64_t end_ms;
  std::string text;
};

std::vector<Segment> segments_of(const fs::path& db_path, const std::string& title) {
  std::vector<Segment> out;
  auto db = history::open_connection(db_path);
  if (!db) return out;
  auto stmt = db->prepare(
      "SELECT s.speaker, s.start_ms, s.end_ms, s.text FROM meeting_segments s JOIN meetings m ON m.id = s.meeting_id "
      "WHERE m.title = ?1 ORDER BY s.start_ms");
  if (!stmt || !stmt->bind(1, title)) return out;
  while (true) {
    auto more = stmt->step();
    if (!more || !*more) break;
    out.push_back({*stmt->get<std::string>(0), *stmt->get<std::int64_t>(1), *stmt->get<std::int64_t>(2),
                   *stmt->get<std::string>(3)});
  }
  return out;
}

TEST(LiveStreamE2e, BothChannelsOfACloudMeetingAreStreamedAndACancelEndsTheSessions) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  const auto fifo = pulse.add_default_speakers_and_pipe_microphone();
  const auto tls = testing::make_test_certificates(env.root() / "tls", {"localhost"});
  testing::FakeRealtimeService service(tls, "w", Mode::TokenPerFrame);

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
  testing::FakeHttpServer worker;
  worker.route("POST", "/soniox-token", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + token) {
      res.status = 401;
      return;
    }
    res.set_content(R"({"api_key":"tmp-e2e-key"})", "application/json");
  });
  worker.route("POST", "/usage-record", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  worker.start();
  auto requests_to = [&](const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (const auto& r : worker.requests())
      if (r.path == path) out.push_back(r);
    return out;
  };

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(
      env, headless_with_hooks(record, {{"ORVALO_STT_URL", worker.url("/transcribe")},
                                        {"ORVALO_REALTIME_STREAM_URL", "wss://127.0.0.1:" + std::to_string(service.port()) +
                                                                           "/transcribe-websocket"},
                                        {"ORVALO_REALTIME_STREAM_CA_FILE", tls.ca_file.string()}}));
  const nlohmann::json settings = {{"settings",
                                    {{"transcription_mode", "cloud"},
                                     {"transcription_mode_onboarding_complete", true},
                                     {"meeting_stt_engine", "soniox-stream"},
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

  const auto speech = testing::read_audio(testing::jfk_wav_path());
  const auto samples = testing::to_s16(speech.samples);

  // 1. A streamed meeting: both copies of the sample, then stop.
  const auto before_start = std::chrono::steady_clock::now();
  invoke("start_meeting?" + nlohmann::json{{"title", "Streamed call"}, {"source", "manual"}}.dump(), "ok {\"id\":\"mtg-");
  ASSERT_TRUE(eventually([&] { return app.log_count("recording started (system audio: true)") == 1; })) << app.log();
  const auto started = std::chrono::steady_clock::now();
  {
    testing::FifoFeeder microphone(fifo, samples, 16000, 1);
    ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - started >= 3s; }, 10s));
    // From the latest the meeting can have started (the answer to the start came before it was seen).
    const auto played_at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    testing::ProcessOptions play_options;
    const auto played = testing::run_process({"/usr/bin/paplay", "--device=spk", testing::jfk_wav_path().string()}, play_options);
    ASSERT_EQ(played.exit_code, 0) << played.err;
    // paplay returns once the copy has played: the latest its speech can end, from the earliest
    // the meeting can have started.
    const auto played_until =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before_start);
    microphone.wait();
    const auto fed_for = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before_start);
    // Both channels' utterances have gone out (most of each copy's speech) before the stop; their
    // segments are closed when the sessions finish.
    ASSERT_TRUE(eventually([&] {
      const auto sessions = service.sessions();
      if (sessions.size() < 2) return false;
      for (const auto& session : sessions) {
        std::size_t bytes = 0;
        for (const auto& f : session) bytes += f.text ? 0 : f.data.size();
        if (bytes < samples.size()) return false;  // half the copy's samples, as 16-bit PCM
      }
      return true;
    }, 60s)) << app.log();
    const auto stop = app.second_launch({"orvalo://test-hook/invoke/stop_meeting"});
    ASSERT_EQ(stop.exit_code, 0) << stop.err;
    ASSERT_TRUE(eventually([&] { return read_file(record).find("meeting-recording-completed {\"duration_ms\":") != std::string::npos; },
                           120s))
        << read_file(record) << app.log();
    microphone.stop();

    const auto segments = segments_of(*db_path, "Streamed call");
    std::size_t you = 0, them = 0;
    for (const auto& s : segments) {
      SCOPED_TRACE(s.speaker + " " + std::to_string(s.start_ms) + "-" + std::to_string(s.end_ms) + " " + s.text);
      EXPECT_LT(s.start_ms, s.end_ms);
      if (s.speaker == "you") {
        ++you;
        // The microphone's copy: from the meeting's start until the feed had ended.
        EXPECT_GE(s.start_ms, 0);
        EXPECT_LE(s.end_ms, fed_for.count() + 1000);
      } else {
        ++them;
        EXPECT_EQ(s.speaker, "them:1");
        // The speakers' copy started 3 s into the meeting (the channel is kept on the wall clock
        // while the null sink's monitor delivers nothing) and ended when paplay returned. The
        // sample's speech begins 0.33 s in, an utterance starts its 450-ms pre-roll before the
        // speech and ends up to its 450-ms hang-over after it, and the channel may place what
        // plays early by the lag it tolerates (100 ms).
        EXPECT_GE(s.start_ms, played_at.count() - 300);
        EXPECT_LE(s.end_ms, played_until.count() + 1000);
      }
    }
    EXPECT_GE(you, 1u);
    EXPECT_GE(them, 1u);
    // Each channel had its own session (and its own words).
    std::vector<std::string> you_words, them_words;
    for (const auto& s : segments) (s.speaker == "you" ? you_words : them_words).push_back(s.text.substr(0, 3));
    for (const auto& w : you_words) EXPECT_EQ(std::count(them_words.begin(), them_words.end(), w), 0) << w;
  }
  const std::string text = read_file(record);
  EXPECT_NE(text.find("meeting-transcript-segment"), std::string::npos);
  EXPECT_NE(text.find("\"outcome\":\"transcribed\""), std::string::npos) << text << app.log();
  EXPECT_EQ(app.log_count("never reached the stream"), 0u) << app.log();
  EXPECT_EQ(service.sessions().size(), 2u);
  EXPECT_EQ(requests_to("/soniox-token").size(), 2u);
  // One usage report per streamed channel; it runs after the task, so wait for it.
  EXPECT_TRUE(eventually([&] { return requests_to("/usage-record").size() == 2; }, 30s));
  for (const auto& r : requests_to("/usage-record"))
    EXPECT_NE(r.body.find("meeting_speech_seconds"), std::string::npos) << r.body;
  // The key never shows in the log.
  EXPECT_EQ(app.log().find("tmp-e2e-key"), std::string::npos);

  // 2. A cancel while both sessions are open: they end, nothing more is stored or announced.
  ASSERT_TRUE(service.wait_closed(2, 30s));
  invoke("start_meeting?" + nlohmann::json{{"title", "Cancelled call"}, {"source", "manual"}}.dump(), "ok {\"id\":\"mtg-");
  ASSERT_TRUE(eventually([&] { return app.log_count("recording started (system audio: true)") == 2; })) << app.log();
  testing::FifoFeeder microphone(fifo, samples, 16000, 1);
  ASSERT_TRUE(eventually([&] {
    const auto sessions = service.sessions();
    return sessions.size() >= 3 && sessions[2].size() >= 2;  // configuration and audio
  }, 60s)) << app.log();
  invoke("cancel_meeting", "ok");
  ASSERT_TRUE(service.wait_closed(3, 30s)) << app.log();
  const auto segment_events = count_of(read_file(record), "meeting-transcript-segment");
  // The session was dropped, not drained: the end of audio never went out.
  const auto sessions = service.sessions();
  for (std::size_t i = 2; i < sessions.size(); ++i)
    for (const auto& f : sessions[i]) EXPECT_FALSE(f.text && f.data.empty()) << "session " << i;
  microphone.wait();
  invoke("is_meeting_recording", "ok false");
  EXPECT_EQ(count_of(read_file(record), "meeting-transcript-segment"), segment_events);
  EXPECT_EQ(service.sessions().size(), sessions.size());
  EXPECT_TRUE(segments_of(*db_path, "Cancelled call").empty());
  microphone.stop();
}

}  // namespace
}  // namespace orvalo::managers::meeting_stream
