// meeting_system_audio_available through the dispatcher on a private PulseAudio daemon: false
// while the server has no output to capture, true once its default sink is a null sink (whose
// monitor source records what it plays).
#include <gtest/gtest.h>

#include "command_harness.h"
#include "managers/meeting/manager.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

TEST(MeetingSystemAudio, AvailableWhenTheDefaultSinkOfARealServerHasAMonitor) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  managers::meeting::MeetingManagerDeps deps;  // the real PulseAudio layer
  deps.db_path = env.tmp_dir() / "account" / "history.db";
  deps.meetings_dir = env.tmp_dir() / "account" / "meetings";
  deps.bin_dir = env.tmp_dir() / "account" / "meetings-bin";
  harness::CommandHarness harness;
  harness.state.manage(std::make_shared<managers::meeting::MeetingManager>(std::move(deps)));

  EXPECT_EQ(harness.ok("meeting_system_audio_available"), nlohmann::json(false)) << pulse.log();
  pulse.load_module("module-null-sink sink_name=spk sink_properties=device.description=Speakers");
  pulse.pactl({"set-default-sink", "spk"});
  EXPECT_EQ(harness.ok("meeting_system_audio_available"), nlohmann::json(true)) << pulse.log();
}

}  // namespace
}  // namespace orvalo::commands
