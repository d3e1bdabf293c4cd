// A long run of the desktop application as a user leaves it: the GTK application from a plain start
// (no settings file, no test hooks) on a private desktop (Xvfb, openbox, a session bus) and a
// private PulseAudio whose default microphone is a pipe, with a dictation every 20 s through the
// default shortcut (Alt and Super held while the speech sample plays). Prints each dictation's
// answer time and, at the end, how many were answered; fails when one was not.
//
//   build/bench/desktop_soak                          # ten minutes
//   ORVALO_SOAK_MINUTES=2 build/bench/desktop_soak    # shorter
//
// Not part of the test run: short-lived instances hide what only minutes of use show (a garbage
// collection of the web engine, an idle timer, a log rotation); this is where those show.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/fifo_feeder.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace orvalo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kAltL = 64, kSuperL = 133;
constexpr const char* kCommitted = "Dictation result committed before paste";

std::chrono::minutes soak_length() {
  const char* minutes = std::getenv("ORVALO_SOAK_MINUTES");
  const int n = minutes ? std::atoi(minutes) : 10;
  return std::chrono::minutes(n > 0 ? n : 10);
}

double seconds_since(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The run inside the private desktop has its output captured; its lines also go to the file that
// ORVALO_SOAK_REPORT names, which the outer run prints.
constexpr const char* kReportEnv = "ORVALO_SOAK_REPORT";
void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (const char* file = std::getenv(kReportEnv)) {
    if (std::FILE* f = std::fopen(file, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
}

std::string format_line(const char* format, auto... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

TEST(DesktopSoak, ADictationEveryTwentySecondsIsAnswered) {
  if (!in_desktop_session()) {
    TempEnv outer;
    const fs::path file = outer.root() / "soak-report.txt";
    outer.set(kReportEnv, file.string());
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(soak_length()) + 300s;
    run_in_desktop_session("DesktopSoak.ADictationEveryTwentySecondsIsAnswered", limit);
    std::printf("%s", read_file(file).c_str());
    return;
  }
  DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  TempEnv env;
  PulseDaemon pulse;
  const fs::path fifo = pulse.add_pipe_source("pmic", "PipeMic", 16000, 1);
  pulse.pactl({"set-default-source", "pmic"});
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", std::nullopt},
                                   {"ORVALO_TEST_HOOKS", std::nullopt},
                                   {"ORVALO_HEADLESS_RECORD", std::nullopt},
                                   {"ORVALO_SIGNAL_CONTROL", std::nullopt},
                                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                           .args = {}});
  fs::create_directories(app.data_dir() / "models");
  fs::copy_file(scripted_whisper_model_path(), app.data_dir() / "models" / "ggml-small.bin");
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready(90s)) << app.output() << app.log();
  ASSERT_TRUE(eventually([&] { return app.log_count("Shortcuts initialized successfully") >= 1; }, 90s))
      << app.log();

  Display* x = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(x, nullptr);
  const auto key = [x](unsigned keycode, bool down) {
    XTestFakeKeyEvent(x, keycode, down, CurrentTime);
    XSync(x, False);
  };
  const Audio audio = read_audio(jfk_wav_path());
  const std::vector<std::int16_t> speech = to_s16(audio.samples);

  const auto started = Clock::now();
  const auto end = started + soak_length();
  int asked = 0, answered = 0;
  while (Clock::now() < end) {
    const auto round = Clock::now();
    ++asked;
    const auto committed = app.log_count(kCommitted);
    key(kAltL, true);
    key(kSuperL, true);
    {
      FifoFeeder microphone(fifo, speech, 16000, 1);
      microphone.wait();
    }
    key(kSuperL, false);
    key(kAltL, false);
    const bool ok = eventually([&] { return app.log_count(kCommitted) > committed; }, 60s);
    answered += ok ? 1 : 0;
    report(format_line("soak: dictation %d at %.0f s: %s (%.1f s after the press)", asked, seconds_since(started),
                       ok ? "answered" : "NOT answered", seconds_since(round)));
    // The next press 20 s after this one's (at once when this one took longer).
    eventually([&] { return Clock::now() - round >= 20s; }, 21s);
  }
  XCloseDisplay(x);
  report(format_line("soak: %d of %d dictations answered in %.0f s", answered, asked, seconds_since(started)));
  EXPECT_EQ(answered, asked) << app.log();

  // It still quits on one request.
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_TRUE(app.wait_for_exit(30s)) << "still running 30 s after one SIGTERM\n" << app.log();
  EXPECT_EQ(app.exit_status(), 0);
}

}  // namespace
}  // namespace orvalo::testing
