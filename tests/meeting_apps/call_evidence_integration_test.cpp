// The Linux evidence layer against real sources: a private PulseAudio, Xvfb with openbox, a
// stand-in call application named "zoom", a helper that hangs, and AT-SPI on a GTK program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "core/program.h"
#include "meeting_apps/probe.h"
#include "meeting_apps/roster.h"
#include "platform/atspi_elements.h"
#include "platform/call_evidence.h"
#include "support/build_paths.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"

namespace orvalo::meeting_apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<std::string> run_helper(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  auto ran = core::run_program_within(argv, limit);
  if (!ran || ran->timed_out) return std::nullopt;
  return ran->out;
}

TEST(CallEvidenceLinux, ARecordingCallApplicationWithAMeetingWindowIsZoom) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("CallEvidenceLinux.ARecordingCallApplicationWithAMeetingWindowIsZoom");
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  testing::PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=mic");
  pulse.pactl({"set-default-source", "mic.monitor"});

  auto source = platform::make_call_evidence_source(run_helper);
  // Nothing in a call yet.
  EXPECT_TRUE(probe_meeting_apps(*source, ::getpid()).empty());

  testing::ChildProgram zoom;
  ASSERT_TRUE(zoom.start({ORVALO_TEST_FAKE_CALL_APP, "Weekly Sync - Zoom Meeting"}));
  ASSERT_TRUE(zoom.wait_for_line("ready", 60s)) << zoom.output() << pulse.log();

  std::vector<MeetingAppDetection> found;
  EXPECT_TRUE(testing::eventually([&] { return !(found = probe_meeting_apps(*source, ::getpid())).empty(); }, 60s));
  EXPECT_EQ(found, std::vector{detection(MeetingAppKind::Zoom, CallEvidence::Mic, "zoom:weekly sync")});
  EXPECT_TRUE(meeting_app_pid(*source, "zoom").has_value());  // tests side by side may run another "zoom"
  // The window's title reaches the accessibility bus a while after the window is mapped.
  std::vector<std::string> titles;
  EXPECT_TRUE(testing::eventually(
      [&] { return (titles = ax_window_titles(*source, zoom.pid())) == std::vector<std::string>{"Weekly Sync - Zoom Meeting"}; },
      60s))
      << ::testing::PrintToString(titles);

  // Our own recording is no evidence.
  auto clients = source->audio_clients();
  ASSERT_TRUE(clients);
  EXPECT_EQ(clients->recording_pids, std::vector<std::int32_t>{zoom.pid()});
  zoom.stop();
}

TEST(CallEvidenceLinux, AHangingInhibitorListingIsKilledAtItsLimitAndTheTickEnds) {
  testing::TempEnv env;
  const fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  const fs::path pid_file = env.root() / "helper.pid";
  testing::write_file(bin / "systemd-inhibit", "#!/bin/sh\necho $$ > " + pid_file.string() + "\nexec sleep 60\n");
  ::chmod((bin / "systemd-inhibit").c_str(), 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  auto source = platform::make_call_evidence_source(run_helper);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(source->inhibitor_listing(), std::nullopt);
  // The whole probe ends too (no sound server, no display here).
  EXPECT_TRUE(probe_meeting_apps(*source, ::getpid()).empty());
  const auto took = std::chrono::steady_clock::now() - started;
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_LT(took, 30s);
  const pid_t helper = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(testing::eventually(
      [&] {
        const std::string stat = testing::read_file("/proc/" + std::to_string(helper) + "/stat");
        return stat.empty() || stat.find(") Z") != std::string::npos;
      },
      10s));
}

TEST(CallEvidenceLinux, OneAccessibilityWalkReadsTheTextsOfAGtkProgram) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("CallEvidenceLinux.OneAccessibilityWalkReadsTheTextsOfAGtkProgram");
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  testing::TextFieldsApp app;
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.command("set entry Ana Lima joined"));

  auto source = platform::make_call_evidence_source(run_helper);
  std::string text;
  EXPECT_TRUE(testing::eventually(
      [&] {
        auto tree = source->accessible_application(app.pid(), kTreeCallTimeout);
        if (!tree) return false;
        text = walk_accessible_text(*tree, core::Clock::system());
        return text.find("Ana Lima joined") != std::string::npos;
      },
      20s))
      << text;
  EXPECT_NE(text.find(testing::TextFieldsApp::kTitle), std::string::npos) << text;
  EXPECT_EQ(source->accessible_application(999'999, kTreeCallTimeout), nullptr);
}

}  // namespace
}  // namespace orvalo::meeting_apps
