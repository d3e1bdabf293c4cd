// A meeting recorded by the real `orvalo` (headless) from a private PulseAudio microphone fed the
// speech sample: the page's start_meeting, a pause and a resume through second launches with
// --toggle-meeting-pause, the page's stop_meeting; the utterances are transcribed on the device by
// the scripted Whisper model and the finished meeting is announced.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "managers/history/database.h"
#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::find_history_database;
using orvalo::testing::count_of;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;

TEST(MeetingRecorderE2e, StartPauseResumeAndStopThroughTheRunningInstance) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  const auto fifo = pulse.add_default_speakers_and_pipe_microphone();

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(testing::scripted_whisper_model_path(), app.data_dir() / "models" / "ggml-small.bin");
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path);

  auto invoke = [&](const std::string& call, const std::string& answer_start) {
    const std::string command = call.substr(0, call.find('?'));
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(eventually([&] { return read_file(record).find("test-hook " + command + " " + answer_start) != std::string::npos; },
                           std::chrono::seconds(60)))
        << answer_start << "\n" << read_file(record) << app.log();
  };

  invoke("stop_meeting", "error \"No active meeting\"");
  invoke("start_meeting?{\"title\":\"Pulse call\",\"source\":\"manual\"}", "ok {\"id\":\"mtg-");
  EXPECT_TRUE(eventually([&] { return app.log_count("recording started (system audio: true)") == 1; })) << app.log();
  invoke("is_meeting_recording", "ok true");
  invoke("start_meeting", "error \"A meeting recording is already in progress\"");

  testing::FifoFeeder microphone(fifo, testing::to_s16(testing::read_audio(testing::jfk_wav_path()).samples), 16000, 1);
  ASSERT_TRUE(eventually([&] { return count_of(read_file(record), "meeting-speech true") >= 1; })) << read_file(record);

  // Pause and resume from a second launch.
  auto paused = app.second_launch({"--toggle-meeting-pause"});
  ASSERT_EQ(paused.exit_code, 0) << paused.err;
  ASSERT_TRUE(eventually([&] { return read_file(record).find("\"paused\":true") != std::string::npos; })) << read_file(record);
  invoke("get_meeting_overlay_state", "ok {\"active\":true,\"paused\":true,");
  const auto running_before = count_of(read_file(record), "\"paused\":false");
  auto resumed = app.second_launch({"--toggle-meeting-pause"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  ASSERT_TRUE(eventually([&] { return count_of(read_file(record), "\"paused\":false") > running_before; }))
      << read_file(record);
  invoke("get_meeting_overlay_state", "ok {\"active\":true,\"paused\":false,");

  microphone.wait();
  // The last utterance has been cut once nobody speaks any more.
  ASSERT_TRUE(eventually([&] { return count_of(read_file(record), "meeting-speech false") >= 1 &&
                                      count_of(read_file(record), "meeting-speech true") ==
                                          count_of(read_file(record), "meeting-speech false"); },
                         std::chrono::seconds(30)))
      << read_file(record);
  // The stop waits for the queued transcriptions, which may take longer than the test route waits
  // for an answer: the meeting's completion event and its "ready" state tell that it is done.
  auto stop = app.second_launch({"orvalo://test-hook/invoke/stop_meeting"});
  ASSERT_EQ(stop.exit_code, 0) << stop.err;
  ASSERT_TRUE(eventually([&] { return read_file(record).find("meeting-recording-completed {\"duration_ms\":") != std::string::npos &&
                                      read_file(record).find("\"status\":\"ready\"") != std::string::npos; },
                         std::chrono::seconds(180)))
      << read_file(record) << app.log();
  microphone.stop();

  const std::string text = read_file(record);
  EXPECT_NE(text.find("\"outcome\":\"transcribed\""), std::string::npos) << text;
  EXPECT_NE(text.find("meeting-transcript-segment"), std::string::npos) << text;
  invoke("is_meeting_recording", "ok false");

  auto db = history::open_connection(*db_path);
  ASSERT_TRUE(db);
  auto segments = db->query_value<std::int64_t>(
      "SELECT COUNT(*) FROM meeting_segments WHERE speaker = 'you' AND text LIKE '%fellow%'");
  ASSERT_TRUE(segments);
  EXPECT_GE(*segments, 1);
  auto has_system = db->query_value<std::int64_t>("SELECT has_system_audio FROM meetings WHERE title = 'Pulse call'");
  ASSERT_TRUE(has_system);
  EXPECT_EQ(*has_system, 1);
  auto audio = db->query_value<std::string>("SELECT audio_path FROM meetings WHERE title = 'Pulse call'");
  ASSERT_TRUE(audio);
  EXPECT_TRUE(fs::exists(*audio)) << *audio;
}

}  // namespace
}  // namespace orvalo::managers::meeting
