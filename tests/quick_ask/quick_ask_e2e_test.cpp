// Quick Ask in the application as built (headless, test route on, signed in through the route,
// cloud mode, the Quick Ask proxy and the speech worker at fakes on 127.0.0.1, a private
// PulseAudio with speakers and a pipe microphone): a typed reply is answered in the agent panel,
// spoken on the speakers, saved as a conversation row, and followed by a recording that opens the
// microphone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include "cloud_auth/jwt.h"
#include "core/sqlite.h"
#include "platform/audio_pulse.h"
#include "settings_secrets/crypto.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/recording_fixtures.h"
#include "support/temp_env.h"
#include "tts/monitor_capture.h"

namespace orvalo::quick_ask {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string tone_wav(const fs::path& dir) {
  const auto path = dir / "tone.wav";
  constexpr std::uint32_t rate = 24000;
  testing::write_pcm_wav(path, rate, 1, rate, [&](std::uint64_t f, unsigned) {
    return 0.3f * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(f) / rate);
  });
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The payloads of `event` sent to window `label`, in record order.
std::vector<json> recorded(const std::string& record, const std::string& label, const std::string& event) {
  std::vector<json> out;
  const std::string marker = "event " + label + " " + event + " ";
  std::size_t at = 0;
  while ((at = record.find(marker, at)) != std::string::npos) {
    const auto end = record.find('\n', at);
    out.push_back(json::parse(record.substr(at + marker.size(), end - at - marker.size()), nullptr, false));
    at = end;
  }
  return out;
}

TEST(QuickAskE2e, AReplyIsAnsweredSpokenSavedAndFollowedByARecording) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  pulse.add_default_speakers_and_pipe_microphone();

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
  const std::string answer = "It is sunny and warm today. Should I check tomorrow too?";
  std::mutex mutex;
  std::vector<json> asked;
  testing::FakeHttpServer proxy;
  proxy.route("POST", "/ask", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + token) {
      res.status = 401;
      res.set_content(R"({"error":"unauthorized"})", "application/json");
      return;
    }
    {
      std::lock_guard lock(mutex);
      asked.push_back(json::parse(req.body, nullptr, false));
    }
    res.set_content(json{{"type", "answer"}, {"answer", answer}}.dump(), "application/json");
  });
  proxy.start();
  const std::string tone = tone_wav(env.root());
  testing::FakeHttpServer worker;
  worker.route("POST", "/speech", [&](const httplib::Request&, httplib::Response& res) {
    const std::vector<std::uint8_t> bytes(tone.begin(), tone.end());
    res.set_content(json{{"audio", settings_secrets::base64_encode(bytes)}, {"marks", json::array()}}.dump(),
                    "application/json");
  });
  worker.start();

  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_TTS_URL", worker.url()},
                                                                         {"ORVALO_QUICK_ASK_URL", proxy.url("/ask")}}));
  fs::create_directories(app.data_dir());
  const json settings = {{"settings", {{"transcription_mode", "cloud"}, {"transcription_mode_onboarding_complete", true}, {"experimental_enabled", true}, {"agent_enabled", true}}}};
  std::ofstream(app.data_dir() / "settings_store.json") << settings.dump(2);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(
      app, record, "set_auth_session?" + json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump(), "ok null"));

  auto audio = platform::make_pulse_audio_system();
  tts::test::MonitorCapture monitor(*audio);
  ASSERT_TRUE(monitor.ok()) << monitor.error();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "quick_ask_reply?" + json{{"text", "  what's the weather?  "}}.dump(),
                                        "ok null"))
      << app.log();
  ASSERT_TRUE(testing::eventually([&] {
    return testing::read_file(record).find("\"phase\":\"done\"") != std::string::npos;
  })) << testing::read_file(record) << app.log();
  const auto heard = monitor.drain();

  const std::string calls = testing::read_file(record);
  std::vector<std::string> types;
  for (const auto& m : recorded(calls, "recording_overlay", "agent-panel")) {
    std::string type = m.value("type", "");
    if (type == "phase") type += ":" + m.value("phase", "");
    types.push_back(type);
  }
  const std::vector<std::string> expected{"open", "question", "openable", "phase:thinking", "text", "text",
                                          "phase:speaking", "options", "openable", "phase:done"};
  EXPECT_EQ(types, expected) << calls;
  EXPECT_EQ(recorded(calls, "main", "quick-ask-answer"), std::vector<json>{answer}) << calls;
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["messages"].back()["content"], "what's the weather?");
  }
  const auto [from, to] = tts::test::MonitorCapture::sound_span(heard);
  EXPECT_GT(to, from) << "the answer was heard on the speakers";

  const auto db_path = testing::find_history_database(app.data_dir());
  ASSERT_TRUE(db_path);
  ASSERT_TRUE(testing::eventually([&] {
    auto db = core::sqlite::Database::open(*db_path);
    if (!db) return false;
    auto stmt = db->prepare("SELECT count(*) FROM transcription_history WHERE file_name LIKE 'agent-%'");
    return stmt && stmt->step().value_or(false) && stmt->get<std::int64_t>(0).value_or(0) == 1;
  })) << app.log();

  // The follow-up recording of the conversation opens the microphone.
  EXPECT_TRUE(testing::eventually([&] { return app.log_count("Recording started: true") >= 1; })) << app.log();
}

}  // namespace
}  // namespace orvalo::quick_ask
