// Importing recordings in the real `orvalo`, headless: the accepted extensions, a WAV that becomes
// a meeting (its row answered at once in "processing", then meeting.wav and its length written by
// the worker thread), an 80 ms file that the worker removes again with "meeting-upload-failed" to
// the main window, a type refused by name, and speech that the worker transcribes into segments.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "core/sqlite.h"
#include "managers/history/database.h"
#include "support/orvalo_instance.h"
#include "support/recording_fixtures.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::find_history_database;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;

// The id in the answer line of the last import_meeting_recording call that succeeded.
std::optional<std::string> answered_id(const std::string& record, std::size_t nth) {
  // Only answers that say "ok" match, so a refused import does not shift the count. nth starts at
  // zero: 0 is the first accepted import in the record, 1 the second. The pattern is static
  // because the polling callers run this again and again, and building a regex is slow.
  static const std::regex answer(R"re(test-hook import_meeting_recording ok \{"id":"(mtg-[0-9]+)")re");
  std::size_t n = 0;
  // The iterator points into record, which callers pass as a temporary, so the id is copied out
  // with str() before it goes away.
  for (auto it = std::sregex_iterator(record.begin(), record.end(), answer); it != std::sregex_iterator(); ++it)
    if (n++ == nth) return (*it)[1].str();
  // Fewer than nth + 1 answers so far. Callers poll until there is a value and only then
  // dereference it.
  return std::nullopt;
}

TEST(RecordingImportE2e, RecordingsBecomeMeetingsThroughTheRunningInstance) {
  // Declared before the app, so the app is destroyed first and its folders are still there while
  // it shuts down.
  TempEnv env;
  const fs::path home = env.home();
  // 88200 frames at 44100 Hz are exactly 2 seconds, which is the 2000 ms expected in duration_ms
  // below.
  orvalo::testing::write_pcm_wav(home / "talk.wav", 44100, 2, 88200,
                                 [](std::uint64_t f, unsigned c) { return orvalo::testing::test_tone(f, c, 44100); });
  // 1280 frames at 16000 Hz are 80 ms. The header and samples are valid, so only the length can
  // make this import fail.
  orvalo::testing::write_pcm_wav(home / "blip.wav", 16000, 1, 1280,
                                 [](std::uint64_t f, unsigned c) { return orvalo::testing::test_tone(f, c, 16000); });
  // The file exists and has content, so its refusal comes from the extension and not from a
  // missing or empty file.
  orvalo::testing::write_file(home / "notes.txt", "notes");

  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  // Looked up only once the instance is ready, because the data folder starts out empty and the
  // instance itself creates the database.
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path) << "no history.db under " << app.data_dir();
  const fs::path meetings_dir = db_path->parent_path() / "meetings";

  // The call travels as a URL argument of a second launch. Exit code 0 covers that launch alone;
  // what the command answered has to be read from the record file. A failed ASSERT here leaves
  // only the lambda, and the test goes on.
  auto invoke = [&](const std::string& call) {
    auto r = app.second_launch({"orvalo://test-hook/invoke/" + call});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  // The file is read afresh on each try, since the running instance writes to it while the test
  // waits.
  auto recorded = [&](const std::string& text) {
    return eventually([&] { return read_file(record).find(text) != std::string::npos; });
  };

  invoke("meeting_upload_extensions");
  EXPECT_TRUE(recorded(R"(test-hook meeting_upload_extensions ok ["mp3","m4a","mp4","aac","wav","aif","aiff","flac","ogg"])"))
      << read_file(record);

  invoke("import_meeting_recording?{\"path\":\"" + (home / "notes.txt").string() + "\"}");
  EXPECT_TRUE(recorded("test-hook import_meeting_recording error \"upload_unsupported_type\"")) << read_file(record);

  // A good recording: answered at once, converted and transcribed by the worker thread, then
  // handed to the notes step, which makes it ready.
  invoke("import_meeting_recording?{\"path\":\"" + (home / "talk.wav").string() + "\"}");
  // Must be an ASSERT: the next line dereferences the same optional.
  ASSERT_TRUE(eventually([&] { return answered_id(read_file(record), 0).has_value(); })) << read_file(record);
  const std::string id = *answered_id(read_file(record), 0);
  const std::string answer_start = "test-hook import_meeting_recording ok {\"id\":\"" + id + "\",\"title\":\"talk\"";
  EXPECT_TRUE(recorded(answer_start)) << read_file(record);
  // Searched in the whole record, so it is still found after the meeting has moved on to "ready".
  EXPECT_TRUE(recorded("\"status\":\"processing\"")) << read_file(record);
  // This wait is also the barrier for what follows: the file, the length and the status are each
  // checked once, without polling.
  EXPECT_TRUE(recorded("event main meeting-state {\"id\":\"" + id + "\",\"status\":\"ready\"}")) << read_file(record);
  EXPECT_TRUE(fs::exists(meetings_dir / id / "meeting.wav"));
  {
    // The inner block closes this connection before the next import makes the instance write to
    // the database again.
    auto db = history::open_connection(*db_path).value();
    EXPECT_EQ(db.query_value<std::int64_t>("SELECT duration_ms FROM meetings WHERE id = ?1", id).value(), 2000);
    EXPECT_EQ(db.query_value<std::string>("SELECT source || '|' || status FROM meetings WHERE id = ?1", id).value(),
              "upload|ready");
  }
  EXPECT_TRUE(fs::exists(home / "talk.wav"));
  EXPECT_FALSE(fs::exists(meetings_dir / id / "upload.flac"));

  // Too short: the worker deletes the meeting and tells the main window why.
  invoke("import_meeting_recording?{\"path\":\"" + (home / "blip.wav").string() + "\"}");
  // Index 1 is the second accepted import. The short file is accepted and gets an id like any
  // other; its length is judged later, by the worker.
  ASSERT_TRUE(eventually([&] { return answered_id(read_file(record), 1).has_value(); })) << read_file(record);
  const std::string short_id = *answered_id(read_file(record), 1);
  EXPECT_TRUE(recorded("event main meeting-upload-failed {\"id\":\"" + short_id + "\",\"error\":\"upload_empty\"}"))
      << read_file(record);
  // Neither the folder nor the row is polled for, so the worker has to finish both removals before
  // it sends the failure event.
  EXPECT_FALSE(fs::exists(meetings_dir / short_id));
  auto db = history::open_connection(*db_path).value();
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM meetings WHERE id = ?1", short_id).value(), 0);
}

TEST(RecordingImportE2e, AnImportedRecordingIsTranscribedIntoSegments) {
  TempEnv env;
  const fs::path home = env.home();
  fs::copy_file(orvalo::testing::jfk_wav_path(), home / "speech.wav");

  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  // The model is in place before the start, so the instance has it from the beginning. The folder
  // is made by hand because nothing has run in this account yet.
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(orvalo::testing::scripted_whisper_model_path(), app.data_dir() / "models" / "ggml-small.bin");
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path) << "no history.db under " << app.data_dir();

  auto r = app.second_launch({"orvalo://test-hook/invoke/import_meeting_recording?{\"path\":\"" +
                              (home / "speech.wav").string() + "\"}"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(eventually([&] { return answered_id(read_file(record), 0).has_value(); })) << read_file(record);
  const std::string id = *answered_id(read_file(record), 0);
  // The speech is cut into utterances of the other side, each announced as it is stored.
  ASSERT_TRUE(eventually(
      [&] { return read_file(record).find("event main meeting-state {\"id\":\"" + id + "\",\"status\":\"ready\"}") !=
                   std::string::npos; },
      std::chrono::seconds(60)))
      << read_file(record) << app.log();
  // One snapshot, taken after "ready", serves the text checks below, so they all judge the same
  // state of the record.
  const std::string text = read_file(record);
  const auto segment_event = text.find("event main meeting-transcript-segment {");
  ASSERT_NE(segment_event, std::string::npos) << text;
  // The search starts at the first segment event, so a match cannot come from the import's answer
  // or an earlier state event.
  EXPECT_NE(text.find("\"meeting_id\":\"" + id + "\",\"speaker\":\"them\"", segment_event), std::string::npos) << text;
  EXPECT_GE(app.log_count("Meeting " + id + ": transcribed "), 1u) << app.log();
  auto db = history::open_connection(*db_path).value();
  // One matching segment is enough, so the test does not depend on where the speech is cut. LIKE
  // ignores the case of ASCII letters in SQLite.
  EXPECT_GE(db.query_value<std::int64_t>(
                  "SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = ?1 AND speaker = 'them' AND text LIKE '%fellow%'",
                  id)
                .value(),
            1);
  // No segment may be put down to the user, since an imported file has no separate microphone
  // side.
  EXPECT_EQ(db.query_value<std::int64_t>(
                  "SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = ?1 AND speaker <> 'them'", id)
                .value(),
            0);
}

}  // namespace
}  // namespace orvalo::managers::meeting
