// Call detection in the application as built: a headless instance started with its default
// settings on a private desktop (Xvfb, openbox, PulseAudio), while a stand-in call application
// named "zoom" records from the default source with its meeting window open.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "support/desktop_session.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"

namespace orvalo::meeting_apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

constexpr std::string_view kMarker = "event main meeting-app-snapshot ";

// The payloads of every snapshot in the record, in order.
std::vector<nlohmann::json> snapshots(const fs::path& record) {
  std::vector<nlohmann::json> out;
  const std::string text = testing::read_file(record);
  for (std::size_t at = 0; (at = text.find(kMarker, at)) != std::string::npos;) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) break;
    out.push_back(nlohmann::json::parse(text.substr(at + kMarker.size(), end - at - kMarker.size()), nullptr, false));
    at = end;
  }
  return out;
}

TEST(CallDetectionE2e, ARunningZoomCallReachesTheMainWindowUntilItIsOptedOut) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("CallDetectionE2e.ARunningZoomCallReachesTheMainWindowUntilItIsOptedOut", 180s);
  testing::DesktopSession desktop;
  ASSERT_TRUE(desktop.start()) << desktop.error();
  testing::TempEnv env;  // before the daemon: its socket lands in this runtime folder
  testing::PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=mic");
  pulse.pactl({"set-default-source", "mic.monitor"});
  testing::ChildProgram zoom;
  ASSERT_TRUE(zoom.start({ORVALO_TEST_FAKE_CALL_APP, "Weekly Sync - Zoom Meeting"}));
  ASSERT_TRUE(zoom.wait_for_line("ready")) << zoom.output();

  const fs::path record = env.root() / "headless-record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"DISPLAY", desktop.display()}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  const auto running_zoom = nlohmann::json::parse(R"({
    "running": [{"kind": "zoom", "display_name": "Zoom", "call_id": "zoom:weekly sync"}],
    "evidence": {"zoom": "mic"}})");
  ASSERT_TRUE(eventually([&] { return !snapshots(record).empty(); }, 30s)) << app.log();
  EXPECT_EQ(snapshots(record).front(), running_zoom) << testing::read_file(record);

  testing::HookInvoker hooks(app, record);
  EXPECT_EQ(hooks.invoke("disable_meeting_app_detection", R"({"slug":"zoom"})"), "ok null");
  const auto opted_out = nlohmann::json::parse(R"({"running": [], "evidence": {"zoom": "mic"}})");
  EXPECT_TRUE(eventually([&] { return snapshots(record).size() == 2; }, 30s)) << testing::read_file(record);
  const auto all = snapshots(record);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[1], opted_out);
}

}  // namespace
}  // namespace orvalo::meeting_apps
