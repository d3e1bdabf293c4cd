// Switching ducking off through the dispatcher while a recording holds a media pause: a fake MPRIS
// player on a private session bus is paused by the recording and gets exactly one Play, and the
// pause count is zero; with nothing paused, or when ducking is switched on, no player is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "commands/dispatch/dispatcher.h"
#include "media_control/media_control.h"
#include "settings/default_bindings.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "shell/state.h"
#include "support/desktop_session.h"
#include "support/fake_mpris_player.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::commands {
namespace {

using namespace std::chrono_literals;

struct InlineExecutor final : runtime::TaskExecutor {
  void execute(std::function<void()> task) override { task(); }
};

// A recording pauses the players when muting while recording is on.
class RecordingSettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override {
    settings::AppSettings s;
    s.mute_while_recording = true;
    return s;
  }
  void write_settings(settings::AppSettings) override {}
};

std::optional<shell::InvokeResult> change_ducking(bool enabled) {
  shell::StateMap state;
  InlineExecutor tasks;
  Dispatcher dispatcher(default_command_bodies(), state, tasks);
  std::optional<shell::InvokeResult> answer;
  dispatcher.handle(Call{"change_duck_other_audio_setting", enabled ? R"({"enabled":true})" : R"({"enabled":false})",
                         "main", [&](shell::InvokeResult r) { answer = std::move(r); }});
  return answer;
}

TEST(DuckSettingOnTheBus, OffResumesWhatARecordingPausedOnceAndNothingElse) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("DuckSettingOnTheBus.OffResumesWhatARecordingPausedOnceAndNothingElse");
  settings::reset_stores_for_tests();
  const std::string spotify = "org.mpris.MediaPlayer2.spotify";
  RecordingSettings recording;
  testing::FakeMprisPlayer player({spotify}, "Playing");

  // Nothing paused: the switch only stores.
  ASSERT_EQ(media_control::MEDIA_PAUSE_COUNT.load(), 0);
  auto idle = change_ducking(false);
  ASSERT_TRUE(idle && idle->ok) << (idle ? idle->json : "no answer");
  ASSERT_TRUE(media_control::wait_until_media_idle(10s));
  EXPECT_TRUE(player.plays().empty());

  // A recording pauses the player; switching ducking on leaves it paused.
  media_control::pause_media_players(recording, /*speaking=*/false);
  ASSERT_TRUE(testing::eventually([&] { return player.plays()[spotify + ".Pause"] == 1; }, 10s));
  ASSERT_TRUE(media_control::wait_until_media_idle(10s));
  auto on = change_ducking(true);
  ASSERT_TRUE(on && on->ok);
  ASSERT_TRUE(media_control::wait_until_media_idle(10s));
  EXPECT_EQ(media_control::MEDIA_PAUSE_COUNT.load(), 1);
  EXPECT_EQ(player.plays()[spotify + ".Play"], 0);

  // Off: the count drops to zero at once and the player plays again, once.
  auto off = change_ducking(false);
  ASSERT_TRUE(off && off->ok);
  EXPECT_EQ(off->json, "null");
  EXPECT_EQ(media_control::MEDIA_PAUSE_COUNT.load(), 0);
  ASSERT_TRUE(testing::eventually([&] { return player.plays()[spotify + ".Play"] == 1; }, 10s));
  ASSERT_TRUE(media_control::wait_until_media_idle(10s));
  EXPECT_TRUE(media_control::paused_players().empty());
  EXPECT_FALSE(settings::get_settings().duck_other_audio);

  // The recording's own end finds no holder left: no second Play.
  media_control::resume_media_players();
  ASSERT_TRUE(change_ducking(false));
  ASSERT_TRUE(media_control::wait_until_media_idle(10s));
  EXPECT_EQ(player.plays(), (std::map<std::string, int>{
                                {spotify + ".PlaybackStatus", 1}, {spotify + ".Pause", 1}, {spotify + ".Play", 1}}));
  settings::reset_stores_for_tests();
}

}  // namespace
}  // namespace orvalo::commands
