// Resuming the players the application paused, over MPRIS on a private session bus: a fake player
// in this process owns two bus names and counts the Play calls each receives.
#include "media_control/media_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "settings/default_bindings.h"
#include "support/desktop_session.h"
#include "support/fake_mpris_player.h"

namespace orvalo::media_control {
namespace {

using testing::FakeMprisPlayer;

TEST(MediaResume, EveryRecordedPlayerGetsPlayOnceAndTheListEmpties) {
  // The string repeats this test's suite and name, so a rename has to change both.
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("MediaResume.EveryRecordedPlayerGetsPlayOnceAndTheListEmpties");
  FakeMprisPlayer player({"org.mpris.MediaPlayer2.fakeone", "org.mpris.MediaPlayer2.faketwo"});
  resume_paused_media_now();  // nothing recorded: nothing asked
  record_paused_player("org.mpris.MediaPlayer2.fakeone");
  record_paused_player("org.mpris.MediaPlayer2.gone");  // not on the bus: skipped
  record_paused_player("not a bus name; rm -rf /");     // refused before any call
  record_paused_player("org.mpris.MediaPlayer2.faketwo");
  resume_paused_media_now();
  EXPECT_TRUE(paused_players().empty());
  // The keys are bus name plus method and the whole map is compared, so a status query before
  // Play, or a call other than Play, would fail here.
  EXPECT_EQ(player.plays(), (std::map<std::string, int>{{"org.mpris.MediaPlayer2.fakeone.Play", 1},
                                                         {"org.mpris.MediaPlayer2.faketwo.Play", 1}}));
  resume_paused_media_now();  // the list is empty again: no second Play
  EXPECT_EQ(player.plays().size(), 2u);
  // The size check alone would miss a repeated Play, which raises a count without adding a key.
  EXPECT_EQ(player.plays()["org.mpris.MediaPlayer2.fakeone.Play"], 1);
}

class Settings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override { return {}; }  // duck_other_audio on by default
  void write_settings(settings::AppSettings) override {}
};

// Polls because pausing and resuming finish on other threads. The condition is tried before the
// deadline is looked at, so it gets at least one chance.
bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(MediaPausingOnTheBus, APlayingSpotifyIsPausedAndPlayedAgainAStoppedOneIsOnlyAsked) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("MediaPausingOnTheBus.APlayingSpotifyIsPausedAndPlayedAgainAStoppedOneIsOnlyAsked");
  Settings settings;
  const std::string spotify = "org.mpris.MediaPlayer2.spotify";
  {
    FakeMprisPlayer player({spotify}, "Playing");
    pause_media_players(settings, true);
    ASSERT_TRUE(eventually([&] { return player.plays()[spotify + ".Pause"] == 1; }));
    // The fake counts Pause when the call arrives, which may be before the pausing side has noted
    // the player. Waiting for idle closes that gap before the list is read.
    ASSERT_TRUE(wait_until_media_idle(std::chrono::seconds(10)));
    EXPECT_EQ(paused_players(), std::vector<std::string>{spotify});
    resume_media_players();
    ASSERT_TRUE(eventually([&] { return player.plays()[spotify + ".Play"] == 1; }));
    ASSERT_TRUE(wait_until_media_idle(std::chrono::seconds(10)));
    // One PlaybackStatus in total: the pause asks for it, the resume sends Play without asking
    // again.
    EXPECT_EQ(player.plays(), (std::map<std::string, int>{
                                  {spotify + ".PlaybackStatus", 1}, {spotify + ".Pause", 1}, {spotify + ".Play", 1}}));
  }
  {
    // The first fake is destroyed at the end of its block, before this one claims the same bus
    // name.
    FakeMprisPlayer player({spotify}, "Stopped");
    pause_media_players(settings, true);
    ASSERT_TRUE(eventually([&] { return player.plays()[spotify + ".PlaybackStatus"] == 1; }));
    ASSERT_TRUE(wait_until_media_idle(std::chrono::seconds(10)));
    resume_media_players();
    ASSERT_TRUE(wait_until_media_idle(std::chrono::seconds(10)));
    // A stopped player gets the status query and nothing else; in particular the resume must not
    // start it playing.
    EXPECT_EQ(player.plays(), (std::map<std::string, int>{{spotify + ".PlaybackStatus", 1}}));
    // The release brings the hold count back to 0 even though no player was paused.
    EXPECT_EQ(MEDIA_PAUSE_COUNT.load(), 0);
  }
}

}  // namespace
}  // namespace orvalo::media_control
