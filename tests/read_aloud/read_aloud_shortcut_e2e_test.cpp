// Reading the selection aloud from the desktop, through the application as built: the real
// `orvalo` (headless shell) on a private Xvfb with openbox and a session bus, signed in through
// the test route, its speech worker a fake on 127.0.0.1 answering WAV audio, a private PulseAudio
// to play it on, and the GTK 3 text-fields program focused with part of its entry selected. A
// second launch with --read-aloud presses the read-aloud binding; the selection comes through
// AT-SPI, is spoken through the worker and lands in the newest read-aloud history row.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_provenance/wav_fixture.h"
#include "cloud_auth/jwt.h"
#include "core/sqlite.h"
#include "managers/history/database.h"
#include "settings_secrets/crypto.h"
#include "support/desktop_session.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kEntry = "please read these words aloud";
constexpr int kSelectionStart = 7, kSelectionEnd = 23;  // "read these words"

// The newest read_aloud row's text, once there is one.
std::optional<std::string> newest_reading(const fs::path& data_dir) {
  auto path = find_history_database(data_dir);
  if (!path) return std::nullopt;
  auto db = managers::history::open_connection(*path);
  if (!db) return std::nullopt;
  auto text = db->query_value<std::string>(
      "SELECT transcription_text FROM transcription_history WHERE kind = 'read_aloud' ORDER BY id DESC LIMIT 1");
  if (!text) return std::nullopt;
  return *text;
}

std::int64_t reading_count(const fs::path& data_dir) {
  auto path = find_history_database(data_dir);
  if (!path) return 0;
  auto db = managers::history::open_connection(*path);
  if (!db) return 0;
  return db->query_value<std::int64_t>("SELECT COUNT(*) FROM transcription_history WHERE kind = 'read_aloud'").value_or(0);
}

// Gives the text-fields window the focus and waits until it is the active window.
::testing::AssertionResult focus_fields(TextFieldsApp& fields) {
  if (!fields.command("focus entry")) return ::testing::AssertionFailure() << "focus: " << fields.output();
  const bool active = eventually(
      [&] {
        auto r = run_process({"/usr/bin/xdotool", "getactivewindow", "getwindowpid"}, {.timeout = 5s});
        if (r.exit_code == 0 && r.out == std::to_string(fields.pid()) + "\n") return true;
        run_process({"/usr/bin/xdotool", "search", "--pid", std::to_string(fields.pid()), "--name",
                     TextFieldsApp::kTitle, "windowactivate"},
                    {.timeout = 5s});
        return false;
      },
      20s);
  if (!active) return ::testing::AssertionFailure() << "the text-fields window never became active";
  return ::testing::AssertionSuccess();
}

// Selects part of the text-fields window's entry, with that window in front, and asks the running
// application to read the selection aloud as a second launch with --read-aloud does.
::testing::AssertionResult select_and_ask_to_read(OrvaloInstance& app, TextFieldsApp& fields) {
  if (!fields.start()) return ::testing::AssertionFailure() << "text fields: " << fields.output();
  if (auto focused = focus_fields(fields); !focused) return focused << app.log();
  if (!fields.command(std::string("set entry ") + kEntry) ||
      !fields.command("select entry " + std::to_string(kSelectionStart) + " " + std::to_string(kSelectionEnd)))
    return ::testing::AssertionFailure() << "selection: " << fields.output();
  auto launched = app.second_launch({"--read-aloud"});
  if (launched.exit_code != 0)
    return ::testing::AssertionFailure() << "--read-aloud exited " << launched.exit_code << ": " << launched.err;
  return ::testing::AssertionSuccess();
}

TEST(ReadAloudShortcutDesktopE2e, SecondLaunchReadsTheSelectionIntoTheHistory) {
  if (!in_desktop_session())
    return run_in_desktop_session("ReadAloudShortcutDesktopE2e.SecondLaunchReadsTheSelectionIntoTheHistory", 180s);
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  TempEnv env;
  PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers");
  pulse.pactl({"set-default-sink", "spk"});

  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-e2e"}, {"exp", now + 3600}});
  std::mutex mutex;
  std::vector<std::string> spoken;
  FakeHttpServer worker;
  worker.route("POST", "/speech", [&](const httplib::Request& req, httplib::Response& res) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    {
      std::lock_guard lock(mutex);
      spoken.push_back(body.is_object() ? body.value("text", "") : "");
    }
    const auto wav = audio_provenance::test::pcm16_wav(audio_provenance::test::ramp(0, 2400));
    res.set_content(nlohmann::json{{"audio", settings_secrets::base64_encode(wav)}, {"marks", nlohmann::json::array()}}.dump(),
                    "application/json");
  });
  worker.start();

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record, {{"DISPLAY", desktop.display()}, {"ORVALO_TTS_URL", worker.url()}}));
  write_file(app.data_dir() / "settings_store.json",
             nlohmann::json{{"settings",
                             {{"transcription_mode", "cloud"},
                              {"transcription_mode_onboarding_complete", true},
                              {"read_aloud_show_text", false},
                              {"audio_feedback", false},
                              {"log_level", "debug"}}}}
                 .dump(2));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();
  ASSERT_TRUE(invoke_test_hook(
      app, record, "set_auth_session?" + nlohmann::json{{"accessToken", token}, {"deviceId", "dev-e2e"}}.dump(), "ok null"));

  TextFieldsApp fields;
  ASSERT_TRUE(select_and_ask_to_read(app, fields));
  const std::string selected = std::string(kEntry).substr(kSelectionStart, kSelectionEnd - kSelectionStart);

  std::optional<std::string> row;
  ASSERT_TRUE(eventually([&] { return (row = newest_reading(app.data_dir())).has_value(); }, 30s))
      << read_file(record) << app.log();
  EXPECT_EQ(*row, selected);
  EXPECT_EQ(app.log_count("Remote control: --read-aloud"), 1u) << app.log();
  EXPECT_EQ(app.log_count("read_aloud: starting \u2014 " + std::to_string(selected.size()) + " chars captured via ax-early"),
            1u)
      << app.log();
  const nlohmann::json usage = {{"capture", "ax-early"}, {"event", "read_aloud_used"}, {"source", "shortcut"}, {"words", 3}};
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main read-aloud-track " + usage.dump()) == 1; }))
      << read_file(record);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !spoken.empty();
  })) << app.log();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(spoken.front(), selected) << "the worker was asked for exactly the selection";
  }

  // The Read page's replay card shows this reading, and its replay reads it once more.
  ASSERT_TRUE(invoke_test_hook(app, record, "get_last_read_aloud", R"(ok {"snippet":"read these words",)"));
  ASSERT_TRUE(invoke_test_hook(app, record, "replay_last_read_aloud", "ok null"));
  const nlohmann::json replay = {{"event", "read_aloud_used"}, {"source", "replay"}, {"words", 3}};
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main read-aloud-track " + replay.dump()) == 1; }))
      << read_file(record);
  EXPECT_TRUE(eventually([&] { return reading_count(app.data_dir()) == 2; }, 30s)) << app.log();

  // The history's "read again" reads a given text, without the white space around it.
  ASSERT_TRUE(invoke_test_hook(app, record, "read_text_with_overlay?{\"text\":\"  two words \"}", "ok null"));
  const nlohmann::json again = {{"event", "read_aloud_used"}, {"source", "history"}, {"words", 2}};
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main read-aloud-track " + again.dump()) == 1; }))
      << read_file(record);
  EXPECT_TRUE(eventually([&] { return newest_reading(app.data_dir()) == std::optional<std::string>("two words"); }, 30s))
      << app.log();

  // The panel's settings are stored as the commands clamp them, and the main window is told.
  ASSERT_TRUE(invoke_test_hook(app, record, "change_read_aloud_speed_setting?{\"speed\":4}", "ok null"));
  ASSERT_TRUE(invoke_test_hook(app, record, "set_reading_panel_font_size?{\"size\":8}", "ok null"));
  const auto stored = nlohmann::json::parse(read_file(app.data_dir() / "settings_store.json"))["settings"];
  EXPECT_EQ(stored["read_aloud_speed"], 3.0) << stored.dump();
  EXPECT_EQ(stored["read_aloud_font_size"], 12) << stored.dump();
  for (const nlohmann::json& told : {nlohmann::json{{"setting", "read_aloud_speed"}, {"value", 3.0}},
                                     nlohmann::json{{"setting", "read_aloud_font_size"}, {"value", 12}}})
    EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "event main settings-changed " + told.dump()) == 1; }))
        << read_file(record);
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

// The same in on-device mode with the generated voice staged where a download puts it: the shortcut
// finds the voice through the state start-up fills, so the selection is read on this computer
// (not refused as "voice needed") and lands in the history.
TEST(ReadAloudShortcutDesktopE2e, SecondLaunchReadsTheSelectionWithTheOnDeviceVoice) {
  if (!in_desktop_session())
    return run_in_desktop_session("ReadAloudShortcutDesktopE2e.SecondLaunchReadsTheSelectionWithTheOnDeviceVoice", 180s);
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  TempEnv env;
  PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers");
  pulse.pactl({"set-default-sink", "spk"});

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless_with_hooks(record, {{"DISPLAY", desktop.display()}}));
  const auto kit = test_models_dir() / "kokoro";
  const auto voice = app.data_dir() / "models" / "kokoro";
  fs::create_directories(voice);
  fs::copy_file(kit / "model.onnx", voice / "model_uint8_ts.onnx");
  fs::copy_file(kit / "tokenizer.json", voice / "tokenizer.json");
  fs::copy_file(kit / "pack_520.bin", voice / "af_heart.bin");
  write_file(app.data_dir() / "settings_store.json",
             nlohmann::json{{"settings",
                             {{"transcription_mode", "local"},
                              {"transcription_mode_onboarding_complete", true},
                              {"read_aloud_show_text", false},
                              {"audio_feedback", false},
                              {"log_level", "debug"}}}}
                 .dump(2));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(60s)) << app.output() << app.log();

  TextFieldsApp fields;
  ASSERT_TRUE(select_and_ask_to_read(app, fields));
  const std::string selected = std::string(kEntry).substr(kSelectionStart, kSelectionEnd - kSelectionStart);
  std::optional<std::string> row;
  ASSERT_TRUE(eventually([&] { return (row = newest_reading(app.data_dir())).has_value(); }, 60s))
      << read_file(record) << app.log();
  EXPECT_EQ(*row, selected);
  EXPECT_EQ(app.log_count("on-device voice not installed"), 0u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
