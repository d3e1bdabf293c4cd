// Saving a reading's audio in the application as built (headless, test route on, signed in
// through the route, the speech worker at a fake on 127.0.0.1 answering WAV audio, a private
// PulseAudio to play it on, the save dialog scripted): a cloud reading of two sentences, then
// save_read_aloud_audio writes one joined WAV with the provenance list that libsndfile reads back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include "audio_provenance/wav_fixture.h"
#include "cloud_auth/jwt.h"
#include "settings_secrets/crypto.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;

TEST(ReadAloudAudioE2e, AReadingIsSavedAsOneMarkedWavThroughTheSaveDialog) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers");
  pulse.pactl({"set-default-sink", "spk"});

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
  // Every chunk is answered with 0.3 s of a ramp; a chunk's samples start at 1000 times its order.
  std::mutex mutex;
  int answered = 0;
  testing::FakeHttpServer worker;
  worker.route("POST", "/speech", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + token) {
      res.status = 401;
      res.set_content(R"({"error":"unauthorized"})", "application/json");
      return;
    }
    std::int16_t first;
    {
      std::lock_guard lock(mutex);
      first = static_cast<std::int16_t>(1000 * ++answered);
    }
    const auto wav = audio_provenance::test::pcm16_wav(audio_provenance::test::ramp(first, 7200));
    res.set_content(nlohmann::json{{"audio", settings_secrets::base64_encode(wav)}, {"marks", nlohmann::json::array()}}.dump(),
                    "application/json");
  });
  worker.start();

  const fs::path record = env.root() / "record.txt";
  const fs::path chosen = env.root() / "kept" / "reading.wav";
  fs::create_directories(chosen.parent_path());
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_TTS_URL", worker.url()},
                                                                         {"ORVALO_HEADLESS_SAVE_DIALOG", "path:" + chosen.string()}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "save_read_aloud_audio?{\"source\":\"e2e\"}", "error \"no_audio\""))
      << "before any reading";
  ASSERT_TRUE(testing::invoke_test_hook(
      app, record, "set_auth_session?" + nlohmann::json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump(), "ok null"));
  const std::string text = "Welcome to Orvalo, the application that listens well. It also reads aloud what you hand it.";
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "speak_custom_text?" + nlohmann::json{{"text", text}}.dump(), "ok null"))
      << app.log();
  const auto requests = worker.requests();
  ASSERT_GE(requests.size(), 2u) << "the reading is read in more than one chunk\n" << app.log();

  ASSERT_TRUE(testing::invoke_test_hook(app, record, "save_read_aloud_audio?{\"source\":\"e2e\"}", "ok true")) << app.log();
  // The usage record goes out with the answer; its line can reach the record a moment later.
  std::string calls;
  testing::eventually([&] {
    calls = testing::read_file(record);
    return calls.find("event main read-aloud-track ") != std::string::npos;
  });
  EXPECT_NE(calls.find("save_dialog name=orvalo-read-aloud.wav filters=WAV:wav"), std::string::npos) << calls;
  const auto track = calls.find("event main read-aloud-track ");
  ASSERT_NE(track, std::string::npos) << calls;
  const auto payload = nlohmann::json::parse(calls.substr(track + 28, calls.find('\n', track) - track - 28));
  const std::size_t session_bytes = requests.size() * (44 + 7200 * 2);
  EXPECT_EQ(payload, (nlohmann::json{{"event", "read_aloud_audio_saved"}, {"source", "e2e"}, {"bytes", session_bytes}}));
  EXPECT_EQ(app.log_count("read_aloud: saved " + std::to_string(session_bytes) + " bytes of session audio"), 1u) << app.log();

  const auto back = audio_provenance::test::read_with_libsndfile(chosen);
  ASSERT_TRUE(back.opened) << back.error;
  ASSERT_EQ(back.samples.size(), requests.size() * 7200) << "every chunk, one after the other";
  for (std::size_t k = 0; k < requests.size(); ++k) {
    // The chunks in reading order: fetches may be answered in either order, so each chunk starts
    // at some multiple of 1000 and ramps up from there.
    const std::int16_t start = back.samples[k * 7200];
    EXPECT_EQ(start % 1000, 0) << "chunk " << k;
    EXPECT_EQ(back.samples[k * 7200 + 7199], start + 7199) << "chunk " << k;
  }
  EXPECT_EQ(back.software, std::string("Orvalo ") + ORVALO_VERSION + " \xE2\x80\x94 text-to-speech (cloud voice)");
  EXPECT_EQ(back.comment, "Synthetic speech generated by text-to-speech. This is not a recording of a human voice.");
  std::ifstream in(chosen, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(bytes.find("RIFF", 4), std::string::npos) << "one RIFF header";
}

}  // namespace
}  // namespace orvalo::commands
