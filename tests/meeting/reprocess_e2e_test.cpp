// A recording whose live transcript never arrives, in the real `orvalo` (headless) under a private
// PulseAudio fed six seconds of speech: every live utterance fails to be stored (the test's trigger
// refuses segment rows while the meeting has no length yet, which only the stop writes), so the
// stop keeps the channel files, ends "interrupted" and starts the "meeting-reprocess" thread,
// which transcribes the kept audio with the scripted Whisper model and makes the meeting ready;
// the page's process_meeting_recording then does it again from meeting.wav.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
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

TEST(MeetingReprocessE2e, ARecordingWithoutLiveSegmentsIsTranscribedAgainAfterTheStop) {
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
  {
    auto db = history::open_connection(*db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TRIGGER live_segments_fail BEFORE INSERT ON meeting_segments "
                         "WHEN (SELECT duration_ms FROM meetings WHERE id = NEW.meeting_id) = 0 "
                         "BEGIN SELECT RAISE(ABORT, 'no live segments'); END;"));
  }

  auto invoke = [&](const std::string& call, const std::string& answer_start) {
    const std::string command = call.substr(0, call.find('?'));
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(eventually([&] { return read_file(record).find("test-hook " + command + " " + answer_start) != std::string::npos; },
                           std::chrono::seconds(60)))
        << answer_start << "\n" << read_file(record) << app.log();
  };

  invoke("start_meeting?{\"title\":\"Lost call\",\"source\":\"manual\"}", "ok {\"id\":\"mtg-");
  static const std::regex started(R"re(test-hook start_meeting ok \{"id":"(mtg-[0-9]+)")re");
  std::smatch match;
  const std::string after_start = read_file(record);
  ASSERT_TRUE(std::regex_search(after_start, match, started)) << after_start;
  const std::string id = match[1].str();

  // Six seconds of speech, then the stop.
  auto speech = testing::to_s16(testing::read_audio(testing::jfk_wav_path()).samples);
  speech.resize(6 * 16000);
  testing::FifoFeeder microphone(fifo, std::move(speech), 16000, 1);
  ASSERT_TRUE(eventually([&] { return count_of(read_file(record), "meeting-speech true") >= 1; })) << read_file(record);
  microphone.wait();
  // The stop waits for the queued transcriptions, which may take longer than the test route waits
  // for an answer: the completion event tells that it is done.
  auto stop = app.second_launch({"orvalo://test-hook/invoke/stop_meeting"});
  ASSERT_EQ(stop.exit_code, 0) << stop.err;
  ASSERT_TRUE(eventually([&] { return read_file(record).find("meeting-recording-completed") != std::string::npos; },
                         std::chrono::seconds(180)))
      << read_file(record) << app.log();
  microphone.stop();

  const std::string at_stop = read_file(record);
  EXPECT_NE(at_stop.find("\"outcome\":\"interrupted\""), std::string::npos) << at_stop;
  EXPECT_NE(at_stop.find("meeting-state {\"id\":\"" + id + "\",\"status\":\"interrupted\"}"), std::string::npos) << at_stop;
  EXPECT_EQ(at_stop.find("meeting-transcript-segment"), std::string::npos) << at_stop;

  // The reprocess thread: "processing" again, then the notes step's "ready".
  const std::string ready = "meeting-state {\"id\":\"" + id + "\",\"status\":\"ready\"}";
  ASSERT_TRUE(eventually([&] { return read_file(record).find(ready) != std::string::npos; }, std::chrono::seconds(180)))
      << read_file(record) << app.log();
  EXPECT_EQ(app.log_count("Meeting " + id + ": auto-reprocessing from kept WAVs"), 1u) << app.log();
  const std::string text = read_file(record);
  const auto interrupted_at = text.find("meeting-state {\"id\":\"" + id + "\",\"status\":\"interrupted\"}");
  const auto processing_again = text.find("meeting-state {\"id\":\"" + id + "\",\"status\":\"processing\"}",
                                          interrupted_at);
  EXPECT_NE(processing_again, std::string::npos) << text;
  EXPECT_LT(processing_again, text.find(ready)) << text;

  auto db = history::open_connection(*db_path);
  ASSERT_TRUE(db);
  auto segments = db->query_value<std::int64_t>(
      "SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = ?1 AND speaker = 'you' AND text LIKE '%fellow%'", id);
  ASSERT_TRUE(segments);
  EXPECT_GE(*segments, 1);
  auto duration = db->query_value<std::int64_t>("SELECT duration_ms FROM meetings WHERE id = ?1", id);
  ASSERT_TRUE(duration);
  EXPECT_GE(*duration, 5000);
  auto audio = db->query_value<std::string>("SELECT audio_path FROM meetings WHERE id = ?1", id);
  ASSERT_TRUE(audio);
  const fs::path folder = fs::path(*audio).parent_path();
  EXPECT_EQ(fs::path(*audio).filename(), "meeting.wav");
  EXPECT_TRUE(fs::exists(*audio));
  EXPECT_FALSE(fs::exists(folder / "mic.wav"));
  EXPECT_FALSE(fs::exists(folder / "system.wav"));

  // The page's reprocess of the same meeting, now from meeting.wav; and of one that does not exist.
  // The reprocess transcribes before it answers: its second "ready" tells that it is done.
  auto again_launch = app.second_launch({"orvalo://test-hook/invoke/process_meeting_recording?{\"id\":\"" + id + "\"}"});
  ASSERT_EQ(again_launch.exit_code, 0) << again_launch.err;
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main " + ready) == 2; }, std::chrono::seconds(180)))
      << read_file(record) << app.log();
  EXPECT_EQ(read_file(record).find("test-hook process_meeting_recording error"), std::string::npos) << read_file(record);
  EXPECT_EQ(app.log_count("Meeting " + id + ": reprocessing from meeting.wav (channel WAVs gone)"), 1u) << app.log();
  invoke("process_meeting_recording?{\"id\":\"mtg-1\"}", "error \"Meeting not found: mtg-1\"");
  auto again = db->query_value<std::int64_t>(
      "SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = ?1 AND speaker = 'you' AND text LIKE '%fellow%'", id);
  ASSERT_TRUE(again);
  EXPECT_GE(*again, 1);
  EXPECT_TRUE(fs::exists(*audio));
}

}  // namespace
}  // namespace orvalo::managers::meeting
