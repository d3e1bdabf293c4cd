// Narration through the application as built (headless, test route on, signed in through the
// route, the speech worker's address at a fake on 127.0.0.1, a private PulseAudio): the two
// sentences of `speak_narration` are fetched as two chunks in the narration voice, are heard one
// after the other on the null sink's monitor, and the command answers null at the end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "cloud_auth/jwt.h"
#include "platform/audio_pulse.h"
#include "settings_secrets/crypto.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/recording_fixtures.h"
#include "support/temp_env.h"
#include "tts/monitor_capture.h"

namespace orvalo::read_aloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string tone_wav(const fs::path& dir, double hz, double seconds) {
  const auto path = dir / ("tone-" + std::to_string(static_cast<int>(hz)) + ".wav");
  constexpr std::uint32_t rate = 24000;
  testing::write_pcm_wav(path, rate, 1, static_cast<std::uint64_t>(rate * seconds),
                         [&](std::uint64_t f, unsigned) { return 0.3f * std::sin(2.0 * M_PI * hz * f / rate); });
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(NarrationE2e, SpeakNarrationIsHeardOnTheSpeakersThenAnswersNull) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers");
  pulse.pactl({"set-default-sink", "spk"});

  const std::string first = "Welcome to Orvalo, the application that listens well.";
  const std::string second = " It also speaks.";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
  // Each chunk is 0.8 s of a tone; only a signed-in narration request is answered.
  const std::string tone = tone_wav(env.root(), 440.0, 0.8);
  testing::FakeHttpServer worker;
  worker.route("POST", "/speech", [&](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (req.get_header_value("Authorization") != "Bearer " + token || !body.is_object() ||
        !body.value("narration", false)) {
      res.status = 401;
      res.set_content(R"({"error":"unauthorized"})", "application/json");
      return;
    }
    const std::vector<std::uint8_t> bytes(tone.begin(), tone.end());
    res.set_content(nlohmann::json{{"audio", settings_secrets::base64_encode(bytes)}, {"marks", nlohmann::json::array()}}.dump(),
                    "application/json");
  });
  worker.start();

  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_TTS_URL", worker.url()}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(
      app, record, "set_auth_session?" + nlohmann::json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump(), "ok null"));

  auto audio = platform::make_pulse_audio_system();
  tts::test::MonitorCapture monitor(*audio);
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  ASSERT_TRUE(testing::invoke_test_hook(
      app, record, "speak_narration?" + nlohmann::json{{"text", first + second}, {"language", "en"}}.dump(), "ok null"))
      << app.log();
  const auto heard = monitor.drain();

  const auto requests = worker.requests();
  ASSERT_EQ(requests.size(), 2u) << app.log();
  // The two fetches run side by side: they may arrive in either order.
  std::set<std::string> texts;
  for (const auto& r : requests) {
    const auto body = nlohmann::json::parse(r.body);
    texts.insert(body.value("text", ""));
    EXPECT_EQ(body.value("language", ""), "en");
    EXPECT_EQ(body.value("voice", ""), "beatrice_32") << "the configured cloud voice";
  }
  EXPECT_EQ(texts, (std::set<std::string>{first, second}));
  const auto [from, to] = tts::test::MonitorCapture::sound_span(heard);
  ASSERT_GT(to, from) << "nothing was heard";
  const double seconds = static_cast<double>(to - from) / monitor.rate();
  EXPECT_GE(seconds, 1.45) << "both chunks were heard";
  EXPECT_LE(seconds, 3.0) << "one after the other, the second fetched ahead";
}

}  // namespace
}  // namespace orvalo::read_aloud
