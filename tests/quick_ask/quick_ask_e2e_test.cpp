// Quick Ask in the application as built (test route on, signed in through the route, cloud mode,
// the Quick Ask proxy and the speech worker at fakes on 127.0.0.1, a private PulseAudio with
// speakers and a pipe microphone):
// - headless: a typed reply is answered in the agent panel, spoken on the speakers, saved as a
//   conversation row, and followed by a recording that opens the microphone;
// - headless: `orvalo --quick-ask` records the real speech sample fed into the pipe and stops by
//   itself at the end of speech; the scripted on-device model's sentence is the question asked;
// - the desktop binary (GTK shell) on a private Xvfb: an answer that offers two options shows
//   them as buttons on the agent panel, and a click on one runs the next turn with its value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "cloud_auth/jwt.h"
#include "core/sqlite.h"
#include "platform/audio_pulse.h"
#include "settings_secrets/crypto.h"
#include "support/desktop_session.h"
#include "support/fake_http_server.h"
#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/recording_fixtures.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "support/x_screen.h"
#include "tts/monitor_capture.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

namespace orvalo::quick_ask {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The cloud side of a Quick Ask on 127.0.0.1: the Quick Ask proxy, which answers each request with
// `answer(n)` for the n-th request (from 0) when it carries the session's token, and the speech
// worker, which answers every chunk with one second of a tone.
struct CloudFakes {
  CloudFakes() : tone(testing::tone_wav_bytes(24000, 24000)) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
    proxy.route("POST", "/ask", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer " + token) {
        res.status = 401;
        res.set_content(R"({"error":"unauthorized"})", "application/json");
        return;
      }
      std::size_t n = 0;
      {
        std::lock_guard lock(mutex);
        n = asked.size();
        asked.push_back(json::parse(req.body, nullptr, false));
      }
      res.set_content(json{{"type", "answer"}, {"answer", answer(n)}}.dump(), "application/json");
    });
    proxy.start();
    worker.route("POST", "/speech", [this](const httplib::Request&, httplib::Response& res) {
      const std::vector<std::uint8_t> bytes(tone.begin(), tone.end());
      res.set_content(json{{"audio", settings_secrets::base64_encode(bytes)}, {"marks", json::array()}}.dump(),
                      "application/json");
    });
    worker.start();
  }

  // The environment that points the application at the fakes (the speech-to-text service too, at
  // the proxy, which does not know its routes: a recording's session ticket then fails without
  // marking the cloud unreachable).
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"ORVALO_TTS_URL", worker.url()}, {"ORVALO_QUICK_ASK_URL", proxy.url("/ask")}, {"ORVALO_STT_URL", proxy.url()}};
  }
  // The requests the proxy took so far.
  std::vector<json> requests() {
    std::lock_guard lock(mutex);
    return asked;
  }
  // The question of request `n` (the last message's content), "" before it came.
  std::string question(std::size_t n) {
    std::lock_guard lock(mutex);
    if (n >= asked.size() || !asked[n].contains("messages") || asked[n]["messages"].empty()) return "";
    const auto& last = asked[n]["messages"].back();
    return last.contains("content") && last["content"].is_string() ? last["content"].get<std::string>() : "";
  }
  std::string auth_session_call() const {
    return "set_auth_session?" + json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump();
  }

  std::function<std::string(std::size_t)> answer;  // set before the first request
  std::string tone;
  std::string token;
  std::mutex mutex;
  std::vector<json> asked;  // guarded by mutex
  // Last: their handlers stop before the members above go.
  testing::FakeHttpServer proxy;
  testing::FakeHttpServer worker;
};

// The settings of a signed-in user in cloud mode with the agent and the experimental features on,
// and `more` on top.
void write_quick_ask_settings(const fs::path& data_dir, const json& more = json::object()) {
  json settings = {{"transcription_mode", "cloud"},
                   {"transcription_mode_onboarding_complete", true},
                   {"experimental_enabled", true},
                   {"agent_enabled", true}};
  settings.update(more);
  fs::create_directories(data_dir);
  std::ofstream(data_dir / "settings_store.json") << json{{"settings", settings}}.dump(2);
}

TEST(QuickAskE2e, AReplyIsAnsweredSpokenSavedAndFollowedByARecording) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  pulse.add_default_speakers_and_pipe_microphone();

  const std::string answer = "It is sunny and warm today. Should I check tomorrow too?";
  CloudFakes fakes;
  fakes.answer = [&](std::size_t) { return answer; };

  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, fakes.env()));
  write_quick_ask_settings(app.data_dir());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, fakes.auth_session_call(), "ok null"));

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
  for (const auto& m : testing::recorded_events(calls, "recording_overlay", "agent-panel")) {
    std::string type = m.value("type", "");
    if (type == "phase") type += ":" + m.value("phase", "");
    types.push_back(type);
  }
  const std::vector<std::string> expected{"open", "question", "openable", "phase:thinking", "text", "text",
                                          "phase:speaking", "options", "openable", "phase:done"};
  EXPECT_EQ(types, expected) << calls;
  EXPECT_EQ(testing::recorded_events(calls, "main", "quick-ask-answer"), std::vector<json>{answer}) << calls;
  ASSERT_EQ(fakes.requests().size(), 1u);
  EXPECT_EQ(fakes.question(0), "what's the weather?");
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

// The text lower-cased with its punctuation dropped.
std::string words_of(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::ispunct(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(QuickAskE2e, TheQuickAskFlagRecordsUntilTheEndOfSpeech) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  const fs::path fifo = pulse.add_default_speakers_and_pipe_microphone();
  CloudFakes fakes;
  fakes.answer = [](std::size_t) { return std::string("Noted."); };

  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, fakes.env()));
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(testing::scripted_whisper_model_path(), app.data_dir() / "models" / "scripted-whisper.bin");
  write_quick_ask_settings(app.data_dir(), {{"selected_model", "scripted-whisper"}, {"audio_feedback", false}, {"log_level", "debug"}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, fakes.auth_session_call(), "ok null"));

  const auto launched = app.second_launch({"--quick-ask"});
  ASSERT_EQ(launched.exit_code, 0) << launched.out << launched.err;
  ASSERT_TRUE(testing::eventually([&] { return app.log_count("Recording started: true") == 1; })) << app.log();
  // The speech sample (about 11 s) at real-time pace, then silence for as long as the pipe is open.
  const testing::Audio sample = testing::read_audio(testing::jfk_wav_path());
  testing::FifoFeeder microphone(fifo, testing::to_s16(sample.samples), 16000, 1);

  ASSERT_TRUE(testing::eventually([&] { return !fakes.question(0).empty(); }, 120s)) << app.log();
  EXPECT_EQ(words_of(fakes.question(0)), testing::kScriptedWhisperSentence) << fakes.question(0);
  const std::string log = app.log();
  EXPECT_EQ(testing::count_of(log, "Remote control: --quick-ask"), 1u) << log;
  EXPECT_EQ(testing::count_of(log, "Quick Ask: VAD end-of-speech detected"), 1u) << log;
  // The end of speech stopped the recording: the stop step ran once, before the question went out.
  EXPECT_EQ(testing::count_of(log, "Quick Ask: speech too short"), 0u) << log;
}

// The agent panel of the desktop binary: the answer's two numbered options become two buttons;
// the screenshot saved here (in $ORVALO_QUICK_ASK_SCREENSHOTS when set) shows the question, the
// answer's text and the buttons. A click on the second button sends its value as the next
// question of the same conversation.
TEST(QuickAskDesktopE2e, AnOptionButtonOnTheAgentPanelRunsTheNextTurn) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("QuickAskDesktopE2e.AnOptionButtonOnTheAgentPanelRunsTheNextTurn", 300s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  pulse.add_default_speakers_and_pipe_microphone();
  const std::string first = "I can look at two things.\n1. The forecast for tomorrow.\n2) The traffic downtown\nWhich one?";
  CloudFakes fakes;
  fakes.answer = [&](std::size_t n) { return n == 0 ? first : std::string("Traffic is light."); };

  const fs::path record = env.root() / "record.txt";
  auto options_env = fakes.env();
  options_env.insert({{"ORVALO_SHELL", std::nullopt},
                      {"ORVALO_TEST_HOOKS", "1"},
                      {"ORVALO_HEADLESS_RECORD", record.string()},
                      {"ORVALO_SIGNAL_CONTROL", std::nullopt},
                      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                      {"ORVALO_WEBVIEW_CONSOLE", "1"}});
  testing::OrvaloInstance app(env, {.env = options_env, .args = {}});
  write_quick_ask_settings(app.data_dir(), {{"audio_feedback", false}, {"log_level", "debug"}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();
  ASSERT_TRUE(testing::eventually([&] { return app.output().find("[ui] page loaded") != std::string::npos; }, 60s))
      << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, fakes.auth_session_call(), "ok null"));
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "quick_ask_reply?" + json{{"text", "what can you check?"}}.dump(),
                                        "ok null"));

  Display* d = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(d, nullptr);
  std::optional<testing::ScreenRect> panel;
  ASSERT_TRUE(testing::eventually([&] { return (panel = testing::find_viewable_window(d, "Recording", 480, 580)).has_value(); }, 60s))
      << app.log();
  // The buttons come once the answer has been spoken.
  constexpr std::uint32_t kButtonBlue = 0x2563eb;
  std::vector<testing::ScreenRect> buttons;
  const bool shown = testing::eventually([&] {
    buttons = testing::colour_regions(d, *panel, kButtonBlue, 8, 400);
    return buttons.size() == 2;
  }, 60s);
  const char* shots = std::getenv("ORVALO_QUICK_ASK_SCREENSHOTS");
  const fs::path shot_dir = shots && *shots ? fs::path(shots) : env.root();
  fs::create_directories(shot_dir);
  EXPECT_TRUE(desktop.screenshot(shot_dir / "agent-panel-options.png"));
  ASSERT_TRUE(shown) << buttons.size() << " buttons\n" << app.output() << app.log();
  EXPECT_EQ(fakes.question(0), "what can you check?");

  // The page drops the buttons the moment it takes a click on one, so buttons still on the panel
  // a while after a click mean it has not taken it (its view still busy on a loaded machine, or the
  // panel moved as it settled): the second button is found again and clicked again, no sooner than
  // every few seconds, until the reply reaches the fake.
  auto last_click = std::chrono::steady_clock::now() - 1h;
  const bool asked = testing::eventually([&] {
    if (!fakes.question(1).empty()) return true;
    if (std::chrono::steady_clock::now() - last_click < 5s) return false;
    if (auto moved = testing::find_viewable_window(d, "Recording", 480, 580)) panel = moved;
    const auto now = testing::colour_regions(d, *panel, kButtonBlue, 8, 400);
    if (now.size() != 2) return false;
    testing::click_at(d, now[1].x + now[1].width / 2, now[1].y + now[1].height / 2);
    last_click = std::chrono::steady_clock::now();
    return false;
  }, 120s);
  ASSERT_TRUE(asked) << app.output() << app.log();
  EXPECT_EQ(fakes.question(1), "The traffic downtown");
  // The same conversation: the first question and its answer come before the reply.
  const auto requests = fakes.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> contents;
  for (const auto& m : requests[1]["messages"]) contents.push_back(m.value("content", ""));
  EXPECT_EQ(contents, (std::vector<std::string>{"what can you check?", first, "The traffic downtown"}));
  // The answer of the reply offers nothing: the buttons go.
  EXPECT_TRUE(testing::eventually([&] { return testing::colour_regions(d, *panel, kButtonBlue, 8, 400).empty(); }, 60s));
  XCloseDisplay(d);
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::quick_ask
