// A whole dictation in the real `orvalo` (headless, no display) with a private PulseAudio
// microphone speaking a real recording, the scripted Whisper model as the on-device engine and a
// fake OpenAI-compatible model app on 127.0.0.1 as the user's local model server: the polish
// request reaches the model app, the polished text is committed to the history and announced with
// the analytics and word-count events, and the paste is handed to the main thread.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "managers/history/database.h"
#include "support/fake_http_server.h"
#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;
using orvalo::testing::find_history_database;

// The first `seconds` of the real speech sample as 16 kHz mono 16-bit samples.
std::vector<std::int16_t> speech(int seconds) {
  const Audio audio = read_audio(jfk_wav_path());
  std::vector<std::int16_t> out;
  const std::size_t n = std::min<std::size_t>(audio.samples.size(), static_cast<std::size_t>(seconds) * 16000);
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::int16_t>(audio.samples[i] * 32767.0f));
  return out;
}

TEST(DictationDeliveryE2e, PolishedByTheLocalModelServerCommittedAndAnnounced) {
  TempEnv env;
  PulseDaemon pulse;
  const auto fifo = pulse.add_pipe_source("pmic", "PipeMic", 16000, 1);
  pulse.pactl({"set-default-source", "pmic"});

  // The model app answers every polish with the text it was given, capitalised and ended.
  FakeHttpServer model_app;
  model_app.route("POST", "/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    const auto request = nlohmann::json::parse(req.body);
    std::string text = request["messages"][1]["content"].get<std::string>();
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
    if (request["messages"].size() == 2) text += " (polished).";
    const nlohmann::json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}};
    res.set_content(reply.dump(), "application/json");
  });
  model_app.start();

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_HEADLESS_RECORD", record.string()},
                                   {"DISPLAY", std::nullopt},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"ORVALO_SIGNAL_CONTROL", "1"}},
                           .args = {}});
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(scripted_whisper_model_path(), app.data_dir() / "models" / "ggml-small.bin");
  const nlohmann::json stored = {{"settings",
                                  {{"transcription_mode", "local"},
                                   {"local_model_server_enabled", true},
                                   {"local_model_server_url", model_app.url()},
                                   {"local_model_server_model", "test-model"}}}};
  write_file(app.data_dir() / "settings_store.json", stored.dump(2));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  ASSERT_EQ(::kill(app.pid(), SIGUSR1), 0);
  ASSERT_TRUE(eventually([&] { return app.log_count("TranscribeAction::start completed in") == 1; })) << app.log();
  {
    // Three seconds of speech while recording, then the stop.
    FifoFeeder microphone(fifo, speech(3), 16000, 1);
    microphone.wait();
    std::size_t sent = 1;
    ASSERT_TRUE(eventually([&] {
      if (app.log_count("TranscribeAction::stop called for binding: transcribe") == 1) return true;
      if (app.log_count("Ignoring early toggle-stop for 'transcribe'") == sent - 1) {
        ::kill(app.pid(), SIGUSR1);
        ++sent;
      }
      return false;
    })) << app.log();
    ASSERT_TRUE(eventually([&] { return app.log_count("Dictation result committed before paste") == 1; },
                           std::chrono::seconds(60)))
        << app.log();
  }

  // One polish request (the others are the one-token warm-ups), carrying the engine's transcript.
  std::vector<nlohmann::json> polish;
  for (const auto& r : model_app.requests()) {
    auto body = nlohmann::json::parse(r.body);
    if (body["messages"].size() == 2) polish.push_back(std::move(body));
  }
  ASSERT_EQ(polish.size(), 1u) << app.log();
  const auto& body = polish[0];
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["model"], "test-model");
  const std::string spoken = body["messages"][1]["content"].get<std::string>();
  EXPECT_NE(spoken.find("fellow"), std::string::npos) << spoken;

  // The row holds the polished text.
  auto db_path = find_history_database(app.data_dir());
  ASSERT_TRUE(db_path);
  auto db = managers::history::open_connection(*db_path);
  ASSERT_TRUE(db) << db.error().message;
  auto text = db->query_value<std::string>("SELECT post_processed_text FROM transcription_history");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(text->ends_with(" (polished).")) << *text;

  // Announced to the windows, then the paste was handed to the main thread.
  // Broadcast events reach every window (the main window's line is counted); the word count goes
  // to the main window only.
  ASSERT_TRUE(eventually([&] { return count_of(read_file(record), "orvalo-transcription-words") == 1; }))
      << read_file(record);
  const std::string events = read_file(record);
  EXPECT_EQ(count_of(events, "event main orvalo-transcription-words 6\n"), 1u) << events;
  EXPECT_EQ(count_of(events, "event main transcription-analytics {\"word_count\":"), 1u) << events;  // in its fixed order
  EXPECT_EQ(count_of(events, "event recording_overlay transcription-analytics {"), 1u) << events;
  EXPECT_EQ(count_of(events, "\"had_polish\":true"), count_of(events, "transcription-analytics")) << events;
  EXPECT_EQ(count_of(events, "event main transcription-result \"" + *text + "\"\n"), 1u) << events;
  EXPECT_LT(events.find("transcription-analytics"), events.find("transcription-result")) << events;
  EXPECT_EQ(app.log_count("Failed to run paste on main thread"), 0u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
