// The recovery retry in the real `orvalo`, headless and without a display: the kept recording is
// transcribed on the device by the scripted Whisper model, stored in the history and, since no
// clipboard exists here, shown in the main window with the clipboard error as the answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/audio/encoders.h"
#include "managers/history/database.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::recovery {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::find_history_database;
using orvalo::testing::eventually;
using orvalo::testing::headless_with_hooks;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::read_file;
using orvalo::testing::TempEnv;

TEST(RecoveryE2e, RetryStoresTheTextDeletesTheFileAndShowsItWhenTheClipboardIsMissing) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, headless_with_hooks(record));
  // A downloaded Whisper Small (the scripted test model) is selected at start.
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(orvalo::testing::scripted_whisper_model_path(), app.data_dir() / "models" / "ggml-small.bin");
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path) << "no history.db under " << app.data_dir();

  // The retry loads the model and transcribes on the device before it answers: beside a parallel
  // build (load average above 50 on 8 cores) that took over 60 s. The test route itself waits up to
  // 120 s for an answer, so the answer is waited for as long.
  auto invoke = [&](const std::string& answer) {
    auto r = app.second_launch({"orvalo://test-hook/invoke/retry_recovery_transcription"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string line = "test-hook retry_recovery_transcription " + answer;
    EXPECT_TRUE(eventually([&] { return read_file(record).find(line) != std::string::npos; }, std::chrono::seconds(120)))
        << line << "\n" << read_file(record) << app.log();
  };

  // No recording yet.
  invoke("error \"No recovery recording: No such file or directory");

  const fs::path wav = db_path->parent_path() / "recovery" / "last-recording.wav";
  fs::create_directories(wav.parent_path());
  orvalo::testing::write_file(wav, audio_toolkit::wav_bytes_16k_mono(std::vector<float>(16000, 0.0f)));
  invoke("error \"Clipboard copy failed; recovered text is saved in History\"");

  EXPECT_FALSE(fs::exists(wav));
  // The event goes through the shell's loop; the hook's answer is written directly, so either may come first.
  EXPECT_TRUE(eventually([&] { return read_file(record).find("event main show-last-transcript") != std::string::npos; },
                         std::chrono::seconds(30)))
      << read_file(record);
  auto db = managers::history::open_connection(*db_path);
  ASSERT_TRUE(db) << db.error().message;
  auto text = db->query_value<std::string>("SELECT post_processed_text FROM transcription_history");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->find("fellow"), std::string::npos) << *text;
  EXPECT_EQ(app.log_count("Recovery WAV loaded: 1.0s"), 1u) << app.log();
}

}  // namespace
}  // namespace orvalo::recovery
