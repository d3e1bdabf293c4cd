// The real `orvalo` (headless shell) on a private Xvfb with a private PulseAudio microphone, once
// with each keyboard backend: after initialize_shortcuts the dictation shortcut ctrl+alt+d is
// held by the application (another client cannot grab it), an XTest press starts a recording
// through the coordinator and the release stops it, and the cancel binding (escape) is grabbed
// only while the recording runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "support/x_keyboard.h"
#include "support/xvfb.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kCtrlL = 37, kAltL = 64, kD = 40, kEscape = 9;

void write_settings(const fs::path& data_dir, const std::string& implementation) {
  fs::create_directories(data_dir);
  std::ofstream(data_dir / "settings_store.json") << R"({"settings": {"keyboard_implementation": ")" << implementation
                                                  << R"(", "push_to_talk": true, "bindings": {"transcribe": )"
                                                  << R"({"id": "transcribe", "name": "Transcribe", "description": "",)"
                                                  << R"( "default_binding": "fn", "current_binding": "ctrl+alt+d"},)"
                                                  // Quick Ask's default (ctrl+option) would fire on the way to ctrl+alt+d.
                                                  << R"( "quick_ask": {"id": "quick_ask", "name": "Quick Ask", "description": "",)"
                                                  << R"( "default_binding": "ctrl+option", "current_binding": ""}}}})";
}

class ShortcutsE2e : public ::testing::TestWithParam<const char*> {};

TEST_P(ShortcutsE2e, TheDictationShortcutRecordsAndCancelIsGrabbedOnlyWhileRecording) {
  TempEnv env;
  Xvfb xvfb;
  ASSERT_TRUE(xvfb.start()) << xvfb.error();
  PulseDaemon pulse;
  const auto fifo = pulse.add_pipe_source("pmic", "PipeMic", 16000, 1);
  pulse.pactl({"set-default-source", "pmic"});
  std::vector<std::int16_t> hum(16000);
  for (std::size_t i = 0; i < hum.size(); ++i) hum[i] = static_cast<std::int16_t>(3000 * ((i / 20) % 2 ? 1 : -1));
  FifoFeeder microphone(fifo, hum, 16000, 1);

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_HEADLESS_RECORD", record.string()},
                                   {"DISPLAY", xvfb.display()},
                                   {"ORVALO_TEST_HOOKS", "1"}},
                           .args = {}});
  write_settings(app.data_dir(), GetParam());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  XKeyboard driver(xvfb.display());
  ASSERT_TRUE(driver.ok());
  EXPECT_FALSE(driver.held_elsewhere(kD, XKeyboard::kCtrlAlt)) << "nothing is registered before the call";

  auto r = app.second_launch({"orvalo://test-hook/invoke/initialize_shortcuts"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(eventually([&] { return count_of(read_file(record), "test-hook initialize_shortcuts ok null\n") == 1; }))
      << read_file(record) << app.log();
  EXPECT_EQ(app.log_count("Shortcuts initialized successfully"), 1u) << app.log();
  EXPECT_NE(read_file(app.data_dir() / "settings_store.json").find(GetParam()), std::string::npos)
      << "the backend choice is kept";
  ASSERT_TRUE(eventually([&] { return driver.held_elsewhere(kD, XKeyboard::kCtrlAlt); })) << app.log();
  EXPECT_FALSE(driver.held_elsewhere(kEscape, 0)) << "cancel is not grabbed while idle";

  // Press: the coordinator starts a recording, and the cancel binding is grabbed.
  driver.key(kCtrlL, true);
  driver.key(kAltL, true);
  driver.key(kD, true);
  ASSERT_TRUE(eventually([&] { return app.log_count("TranscribeAction::start completed in") == 1; })) << app.log();
  EXPECT_EQ(app.log_count("TranscribeAction::start called for binding: transcribe"), 1u) << app.log();
  // Probing a key grabs it for a moment, and a grab asked for in that moment is refused: the probe
  // waits until the instance says it holds the cancel binding.
  const std::string cancel_registered = std::string(GetParam()) == "shell"
                                            ? "register_plugin_shortcut: cancel -> "
                                            : "Registered nimbo-keys shortcut: cancel -> ";
  ASSERT_TRUE(eventually([&] { return app.log_count(cancel_registered) == 1; })) << app.log();
  EXPECT_TRUE(eventually([&] { return driver.held_elsewhere(kEscape, 0); })) << app.log();

  // Release: push-to-talk stops it, and the cancel binding is let go again.
  driver.key(kD, false);
  driver.key(kAltL, false);
  driver.key(kCtrlL, false);
  EXPECT_TRUE(eventually([&] { return app.log_count("TranscribeAction::stop called for binding: transcribe") == 1; }))
      << app.log();
  EXPECT_TRUE(eventually([&] { return !driver.held_elsewhere(kEscape, 0); })) << app.log();

  // A second call only says so.
  r = app.second_launch({"orvalo://test-hook/invoke/initialize_shortcuts"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "test-hook initialize_shortcuts ok null\n") == 2; }));
  EXPECT_EQ(app.log_count("Shortcuts initialized successfully"), 1u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

INSTANTIATE_TEST_SUITE_P(Backends, ShortcutsE2e, ::testing::Values("nimbo_keys", "shell"));

}  // namespace
}  // namespace orvalo::testing
