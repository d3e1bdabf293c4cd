// The real `orvalo` (headless) with a private PulseAudio microphone: SIGUSR1 with signal control on
// starts and stops a dictation through the coordinator and the dictation action, the processing's
// end lets the next signal start again, the dictation button (test hook) works as push-to-talk,
// and cancel_operation discards a running recording. Without a microphone the start shows the
// microphone error.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;

OrvaloInstance::Options headless(const fs::path& record, const char* signal_control) {
  return {.env = {{"ORVALO_SHELL", "headless"},
                  {"ORVALO_HEADLESS_RECORD", record.string()},
                  {"DISPLAY", std::nullopt},
                  {"ORVALO_TEST_HOOKS", "1"},
                  {"ORVALO_SIGNAL_CONTROL", signal_control}},
          .args = {}};
}

void invoke(const OrvaloInstance& app, const fs::path& record, const std::string& command, const std::string& args,
            const std::string& answer) {
  const auto before = count_of(read_file(record), "test-hook " + command + " " + answer + "\n");
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + "?" + args});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "test-hook " + command + " " + answer + "\n") > before; }))
      << read_file(record);
}

TEST(DictationE2e, SignalsAndTheDictationButtonStartAndStopRecordingsOnTheMicrophone) {
  TempEnv env;
  PulseDaemon pulse;
  const auto fifo = pulse.add_pipe_source("pmic", "PipeMic", 16000, 1);
  pulse.pactl({"set-default-source", "pmic"});
  std::vector<std::int16_t> hum(16000);
  for (std::size_t i = 0; i < hum.size(); ++i) hum[i] = static_cast<std::int16_t>(3000 * ((i / 20) % 2 ? 1 : -1));
  FifoFeeder microphone(fifo, hum, 16000, 1);

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless(record, "1"));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  // First SIGUSR1: a toggle press of the dictation binding starts recording.
  ASSERT_EQ(::kill(app.pid(), SIGUSR1), 0);
  ASSERT_TRUE(eventually([&] { return app.log_count("TranscribeAction::start completed in") == 1; })) << app.log();
  EXPECT_EQ(app.log_count("Recording started: true"), 1u) << app.log();
  EXPECT_GE(count_of(read_file(record), "show-overlay \"recording\""), 1u) << read_file(record);

  // The next SIGUSR1 stops it once 300 ms have passed since the start; an earlier one is refused
  // with its own line, and one that reaches the coordinator while it is still settling the start
  // may be dropped without one. So send again after each refusal, and after half a second
  // without any answer.
  std::size_t refusals = 0;
  auto last_sent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  ASSERT_TRUE(eventually([&] {
    if (app.log_count("TranscribeAction::stop called for binding: transcribe") == 1) return true;
    const auto refused = app.log_count("Ignoring early toggle-stop for 'transcribe'");
    if (refused > refusals || std::chrono::steady_clock::now() - last_sent > std::chrono::milliseconds(500)) {
      refusals = refused;
      ::kill(app.pid(), SIGUSR1);
      last_sent = std::chrono::steady_clock::now();
    }
    return false;
  })) << app.log();
  EXPECT_TRUE(eventually([&] { return app.log_count("Recording stopped and samples retrieved in ") == 1; })) << app.log();
  EXPECT_EQ(app.log_count("sample count: 0\n"), 0u) << app.log();

  // Processing has ended: the coordinator is idle again and the next signal starts anew.
  ASSERT_TRUE(eventually([&] {
    if (app.log_count("TranscribeAction::start completed in") == 2) return true;
    ::kill(app.pid(), SIGUSR1);  // an early one is only debounced or refused as busy
    return false;
  })) << app.log();
  // Cancel discards it: no dictation task ends a second recording.
  invoke(app, record, "cancel_operation", "{}", "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("Operation cancellation completed - returned to idle state") == 1; }));
  EXPECT_EQ(app.log_count("TranscribeAction::stop called"), 1u) << app.log();

  // The dictation button: push-to-talk press and release.
  invoke(app, record, "trigger_transcription_input", R"({"isPressed":true})", "ok null");
  ASSERT_TRUE(eventually([&] { return app.log_count("TranscribeAction::start completed in") == 3; })) << app.log();
  invoke(app, record, "trigger_transcription_input", R"({"isPressed":false})", "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("Recording stopped and samples retrieved in ") == 2; })) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

TEST(DictationE2e, ASilentRecordingIsSkippedWithTheMicrophoneNamedAndTheMessageHiddenLater) {
  TempEnv env;
  PulseDaemon pulse;
  const auto fifo = pulse.add_pipe_source("pmic", "PipeMic", 16000, 1);
  pulse.pactl({"set-default-source", "pmic"});
  FifoFeeder microphone(fifo, std::vector<std::int16_t>(60 * 16000, 0), 16000, 1);

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless(record, "true"));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  invoke(app, record, "trigger_transcription_input", R"({"isPressed":true})", "ok null");
  ASSERT_TRUE(eventually([&] { return app.log_count("Recording started: true") == 1; })) << app.log();
  // Each level event stands for at least 512 more samples: 80 of them are over 2.5 s of audio. The
  // event goes to every window, so only the main window's copies are counted.
  const auto levels_before = count_of(read_file(record), "event main mic-level [");
  ASSERT_TRUE(eventually([&] { return count_of(read_file(record), "event main mic-level [") >= levels_before + 80; }))
      << read_file(record);
  const auto hides_before = count_of(read_file(record), "hide-overlay");
  invoke(app, record, "trigger_transcription_input", R"({"isPressed":false})", "ok null");

  ASSERT_TRUE(eventually([&] { return count_of(read_file(record), "overlay.nothingHeard") >= 1; })) << read_file(record);
  const auto text = read_file(record);
  EXPECT_NE(text.find(R"("device":"PipeMic")"), std::string::npos) << text;
  EXPECT_TRUE(eventually([&] { return app.log_count("nothing heard (OS mic access: Allowed)") == 1; })) << app.log();
  EXPECT_EQ(count_of(text, "recording-too-short"), 0u);
  EXPECT_EQ(app.log_count("Using cloud transcription"), 0u) << app.log();
  // The message goes 3.4 s later, with the dictation long over.
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "hide-overlay") > hides_before; })) << read_file(record);
  // The coordinator is idle again: the next press starts a recording.
  invoke(app, record, "trigger_transcription_input", R"({"isPressed":true})", "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("Recording started: true") == 2; })) << app.log();
}

TEST(DictationE2e, WithoutAMicrophoneTheStartShowsTheMicrophoneError) {
  TempEnv env;
  const fs::path record = env.root() / "record.txt";
  auto options = headless(record, "true");  // signal control stays off
  options.env["PULSE_SERVER"] = "unix:" + (env.root() / "no-pulse").string();
  OrvaloInstance app(env, options);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  ASSERT_EQ(::kill(app.pid(), SIGUSR1), 0);
  EXPECT_TRUE(eventually([&] { return app.log_count("Ignoring SIGUSR1: signal remote-control is off") == 1; }))
      << app.log();

  invoke(app, record, "trigger_transcription_input", R"({"isPressed":true})", "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("Recording did not start; showing microphone error overlay") == 1; }))
      << app.log();
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "overlay.microphoneUnavailable") >= 1; }))
      << read_file(record);
  EXPECT_TRUE(eventually([&] { return app.log_count("Start for 'transcribe' did not begin recording; staying idle") == 1; }))
      << app.log();
  invoke(app, record, "get_recovery_info", "{}", "ok null");
}

// A sound server with no source at all: the start shows the microphone error at once. Then a
// null sink comes, and with it its monitor as the default source, as on a machine without a
// microphone: the next start records from it, and speech played on the sink reaches the
// transcription stage.
TEST(DictationE2e, WithoutAnySourceTheStartShowsTheMicrophoneErrorAndAMonitorSourceRecordsOnceThere) {
  TempEnv env;
  PulseDaemon pulse;
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, headless(record, "true"));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  invoke(app, record, "trigger_transcription_input", R"({"isPressed":true})", "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("Recording did not start; showing microphone error overlay") == 1; }))
      << app.log();
  EXPECT_TRUE(eventually([&] { return count_of(read_file(record), "overlay.microphoneUnavailable") >= 1; }))
      << read_file(record);
  EXPECT_EQ(app.log_count("Failed to open microphone stream: No usable input device found"), 1u) << app.log();
  EXPECT_TRUE(eventually([&] { return app.log_count("Start for 'transcribe' did not begin recording; staying idle") == 1; }))
      << app.log();

  pulse.load_module("module-null-sink sink_name=spk sink_properties=device.description=Speakers");
  ASSERT_EQ(pulse.pactl({"get-default-source"}).out, "spk.monitor\n");
  invoke(app, record, "trigger_transcription_input", R"({"isPressed":true})", "ok null");
  ASSERT_TRUE(eventually([&] { return app.log_count("Recording started: true") == 1; })) << app.log();
  EXPECT_EQ(app.log_count("Microphone opened: Monitor of Speakers (setting: system default)"), 1u) << app.log();
  const auto played = run_process({"/usr/bin/paplay", "--device=spk", jfk_wav_path().string()},
                                  {.timeout = std::chrono::seconds(60)});
  EXPECT_EQ(played.exit_code, 0) << played.err;
  invoke(app, record, "trigger_transcription_input", R"({"isPressed":false})", "ok null");
  ASSERT_TRUE(eventually([&] { return app.log_count("Recording stopped and samples retrieved in ") == 1; })) << app.log();
  EXPECT_EQ(app.log_count("sample count: 0\n"), 0u) << app.log();
  EXPECT_TRUE(eventually([&] { return app.log_count("overlay: show state=transcribing") == 1; }))
      << "the speech was heard and went on to the transcription\n" << app.log();
  EXPECT_EQ(app.log_count("Skipping transcription"), 0u) << app.log();
  EXPECT_EQ(app.log_count("Audio worker:"), 0u) << app.log();
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::testing
