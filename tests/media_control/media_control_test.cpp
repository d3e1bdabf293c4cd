// Media pausing with a recording stand-in for the players: the hold count, the pause thread's
// choices (running, playing, paused by us), the resume of what was paused, and the overlapping
// cycles; plus the paused-player list itself.
#include "media_control/media_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "settings/default_bindings.h"

namespace orvalo::media_control {
namespace {

using namespace std::chrono_literals;
using platform::FakeMediaPlayers;

constexpr const char* kSpotify = "org.mpris.MediaPlayer2.spotify";
constexpr const char* kVlc = "org.mpris.MediaPlayer2.vlc";

// get_settings() returns a copy of `value` as it stands at the call, so a test changes the
// settings by assigning to `value` between calls.
class Settings final : public settings::SettingsAccess {
 public:
  settings::AppSettings value;
  settings::AppSettings get_settings() override { return value; }
  void write_settings(settings::AppSettings s) override { value = std::move(s); }
};

// The condition is checked before the deadline, so even a zero limit tries it once. On a timeout
// it returns false and leaves the failure to the caller's assertion.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Holds the first call equal to `call` until open() (a pause thread stopped half way).
class Gate {
 public:
  explicit Gate(std::string call) : call_(std::move(call)) {}
  void operator()(const std::string& call) {
    std::unique_lock lock(mutex_);
    // One use only: the overlapping-cycles test makes the same call from a second pause thread,
    // which must pass while the first is still held.
    if (call != call_ || used_) return;
    used_ = true;
    reached_ = true;
    changed_.notify_all();
    // The wait releases the mutex, so open(), wait_reached() and calls from other threads can
    // proceed meanwhile. Because it tests open_, a gate opened beforehand does not block at all.
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    // reached_ stays set, so this also succeeds if the pause thread arrived before the test began
    // to wait.
    return changed_.wait_for(lock, 5s, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // The test thread and the held thread wait on the same condition variable, so waking just one
    // could pick the wrong one.
    changed_.notify_all();
  }

 private:
  std::string call_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false, reached_ = false, open_ = false;
};

// Opens the gate on every way out of a test, so a pause thread held by it is never left waiting
// (the fake players keep the gate alive for the calls that thread still makes).
struct OpenAtExit {
  std::shared_ptr<Gate> gate;
  ~OpenAtExit() { gate->open(); }
};

class MediaPausing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hold count and the paused list are shared by the whole process, so anything left by an
    // earlier test would skew the numbers here.
    ASSERT_EQ(MEDIA_PAUSE_COUNT.load(), 0);
    ASSERT_TRUE(paused_players().empty());
    set_media_players(players);
    settings.value.duck_other_audio = true;
    settings.value.mute_while_recording = true;
  }
  void TearDown() override {
    // The order matters: let running threads finish, release the holds the test left, wait for the
    // resumes this starts, then empty whatever is still listed. Only after that is the fake taken
    // away.
    EXPECT_TRUE(wait_until_media_idle(5s));
    while (MEDIA_PAUSE_COUNT.load() > 0) resume_media_players();
    EXPECT_TRUE(wait_until_media_idle(5s));
    resume_paused_media_now(players);
    set_media_players(nullptr);
  }
  std::vector<std::string> calls() const { return players->calls(); }

  std::shared_ptr<FakeMediaPlayers> players = std::make_shared<FakeMediaPlayers>();
  Settings settings;
};

TEST_F(MediaPausing, TheSettingOfTheCaseDecidesAndAnOffPauseLeavesNothingToResume) {
  players->add(kSpotify, true);
  settings.value.duck_other_audio = false;
  pause_media_players(settings, /*speaking=*/true);
  // A pause that its setting switches off takes no hold, so the count stays at 0.
  EXPECT_EQ(MEDIA_PAUSE_COUNT.load(), 0);
  resume_media_players();
  EXPECT_EQ(MEDIA_PAUSE_COUNT.load(), 0) << "the resume finds 0 and stays there";
  ASSERT_TRUE(wait_until_media_idle(5s));
  EXPECT_TRUE(calls().empty());

  // Recording reads mute_while_recording, not duck_other_audio.
  settings.value.mute_while_recording = true;
  pause_media_players(settings, /*speaking=*/false);
  EXPECT_EQ(MEDIA_PAUSE_COUNT.load(), 1);
  ASSERT_TRUE(eventually([&] { return paused_players() == std::vector<std::string>{kSpotify}; }));
  settings.value.mute_while_recording = false;
  pause_media_players(settings, false);
  // The switched-off pause neither adds a hold nor drops the earlier one. TearDown releases the
  // hold that remains.
  EXPECT_EQ(MEDIA_PAUSE_COUNT.load(), 1);
}

TEST_F(MediaPausing, OnlyRunningPlayingPlayersArePausedAndOnlyTheyAreResumed) {
  players->add(kSpotify, false);                                // running, paused by the user
  players->add(std::string(kVlc) + ".instance4711", true);      // a second VLC instance, playing
  players->add("org.mpris.MediaPlayer2.rhythmbox", true);      // not one of ours
  pause_media_players(settings, true);
  ASSERT_TRUE(eventually([&] { return paused_players().size() == 1; }));
  ASSERT_TRUE(wait_until_media_idle(5s));
  // VLC is looked up by its base name, but the state and pause calls go to the instance that was
  // found. Rhythmbox gets no call at all.
  EXPECT_EQ(calls(), (std::vector<std::string>{"running org.mpris.MediaPlayer2.spotify",
                                               "state org.mpris.MediaPlayer2.spotify",
                                               "running org.mpris.MediaPlayer2.vlc",
                                               "state org.mpris.MediaPlayer2.vlc.instance4711",
                                               "pause org.mpris.MediaPlayer2.vlc.instance4711"}));
  EXPECT_FALSE(players->playing(std::string(kVlc) + ".instance4711"));
  resume_media_players();
  ASSERT_TRUE(eventually([&] { return players->playing(std::string(kVlc) + ".instance4711"); }));
  ASSERT_TRUE(wait_until_media_idle(5s));
  EXPECT_EQ(calls().back(), "play org.mpris.MediaPlayer2.vlc.instance4711");
  EXPECT_FALSE(players->playing(kSpotify)) << "the user's pause is kept";
  EXPECT_TRUE(players->playing("org.mpris.MediaPlayer2.rhythmbox"));
  // Five calls from the pause plus one play; a sixth call to Spotify or a repeated play would make
  // it seven.
  EXPECT_EQ(calls().size(), 6u);
}

TEST_F(MediaPausing, APlayerThatIsNotRunningGetsOnlyTheCheckAndAFailedPauseIsNotRemembered) {
  players->add(kVlc, true);
  players->refuse_pause(kVlc);
  pause_media_players(settings, true);
  // Four calls in all: Spotify was never added and gets just the running check, while VLC gets
  // running, state and the refused pause.
  ASSERT_TRUE(eventually([&] { return calls().size() == 4; }));
  ASSERT_TRUE(wait_until_media_idle(5s));
  EXPECT_EQ(calls(), (std::vector<std::string>{"running org.mpris.MediaPlayer2.spotify",
                                               "running org.mpris.MediaPlayer2.vlc",
                                               "state org.mpris.MediaPlayer2.vlc", "pause org.mpris.MediaPlayer2.vlc"}));
  EXPECT_TRUE(paused_players().empty());
  resume_media_players();
  ASSERT_TRUE(wait_until_media_idle(5s));
  EXPECT_EQ(calls().size(), 4u) << "nothing to resume";
}

TEST_F(MediaPausing, TwoHoldersPauseOnceAndTheSecondReleaseResumes) {
  players->add(kSpotify, true);
  pause_media_players(settings, true);   // a spoken answer
  pause_media_players(settings, false);  // a dictation during it
  // Each accepted pause takes its own hold, whichever setting allowed it, and the players resume
  // only when the last hold is released.
  EXPECT_EQ(MEDIA_PAUSE_COUNT.load(), 2);
  ASSERT_TRUE(eventually([&] { return !players->playing(kSpotify); }));
  ASSERT_TRUE(wait_until_media_idle(5s));
  resume_media_players();
  ASSERT_TRUE(wait_until_media_idle(5s));
  EXPECT_FALSE(players->playing(kSpotify)) << "one holder left";
  resume_media_players();
  ASSERT_TRUE(eventually([&] { return players->playing(kSpotify); }));
  ASSERT_TRUE(wait_until_media_idle(5s));
  const auto all = calls();
  EXPECT_EQ(std::count(all.begin(), all.end(), "pause org.mpris.MediaPlayer2.spotify"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "play org.mpris.MediaPlayer2.spotify"), 1);
  // One release more than there were pauses: the count must stay at 0 and not go negative, or the
  // next pause would start from the wrong number.
  resume_media_players();
  EXPECT_EQ(MEDIA_PAUSE_COUNT.load(), 0);
}

TEST_F(MediaPausing, AReleaseBeforeThePauseThreadEndsResumesWhatItPaused) {
  players->add(kSpotify, true);
  // Spotify is handled before VLC, so stopping at VLC's first check holds the thread when Spotify
  // is paused but the thread has not finished.
  auto gate = std::make_shared<Gate>("running org.mpris.MediaPlayer2.vlc");  // after Spotify was paused
  players->set_before_call([gate](const std::string& c) { (*gate)(c); });
  // A failed ASSERT returns from the test body, and this destructor then runs before TearDown,
  // whose wait for idle would otherwise meet a thread still held at the gate.
  OpenAtExit open_at_exit{gate};
  pause_media_players(settings, true);
  ASSERT_TRUE(gate->wait_reached());
  EXPECT_FALSE(players->playing(kSpotify));
  // Spotify is not in the paused list yet, so this release cannot resume it. The pause thread has
  // to notice at its end that no hold is left and play Spotify itself.
  resume_media_players();  // the count drops to 0 while the pause thread still works
  EXPECT_EQ(MEDIA_PAUSE_COUNT.load(), 0);
  gate->open();
  ASSERT_TRUE(eventually([&] { return players->playing(kSpotify); }));
  ASSERT_TRUE(wait_until_media_idle(5s));
  EXPECT_TRUE(paused_players().empty());
  EXPECT_EQ(calls().back(), "play org.mpris.MediaPlayer2.spotify");
}

TEST_F(MediaPausing, OverlappingCyclesLeaveNoPlayerPaused) {
  players->add(kSpotify, true);
  players->add(kVlc, true);
  auto gate = std::make_shared<Gate>("running org.mpris.MediaPlayer2.vlc");
  players->set_before_call([gate](const std::string& c) { (*gate)(c); });
  OpenAtExit open_at_exit{gate};
  pause_media_players(settings, true);  // cycle 1 pauses Spotify, then waits
  ASSERT_TRUE(gate->wait_reached());
  resume_media_players();               // cycle 1 ends before its thread has finished
  pause_media_players(settings, true);  // cycle 2: Spotify is paused already, VLC plays
  ASSERT_TRUE(eventually([&] { return !players->playing(kVlc); }));
  // Spotify is missing from the list although it is paused: cycle 2 found it not playing and left
  // it alone, and cycle 1's thread has not listed it yet.
  ASSERT_TRUE(eventually([&] { return paused_players() == std::vector<std::string>{kVlc}; }));
  gate->open();                          // cycle 1's thread finishes with Spotify, count is 1 again
  // When cycle 1's thread ends, cycle 2's hold makes the count 1, so it adds Spotify to the list
  // instead of playing it. The single release below then resumes both players.
  ASSERT_TRUE(eventually([&] { return paused_players().size() == 2; }));
  ASSERT_TRUE(wait_until_media_idle(5s));
  resume_media_players();
  ASSERT_TRUE(eventually([&] { return players->playing(kSpotify) && players->playing(kVlc); }));
  ASSERT_TRUE(wait_until_media_idle(5s));
  EXPECT_TRUE(paused_players().empty());
}

// Calls resume_paused_media_now() directly, with no pause thread involved, so the results can be
// checked at once without waiting.
TEST(MediaResume, AsksEachRecordedPlayerInOrderOnceAndEmptiesTheList) {
  auto players = std::make_shared<FakeMediaPlayers>();
  players->add("org.mpris.MediaPlayer2.b", false);
  players->add("org.mpris.MediaPlayer2.a", false);
  resume_paused_media_now(players);
  EXPECT_TRUE(players->calls().empty()) << "nothing paused: nothing asked";
  record_paused_player("org.mpris.MediaPlayer2.b");
  // Never added to the fake, so there is no such player to resume. It is still asked once, does
  // not stop the ones after it, and leaves the list with them.
  record_paused_player("org.mpris.MediaPlayer2.broken");
  record_paused_player("org.mpris.MediaPlayer2.a");
  record_paused_player("org.mpris.MediaPlayer2.b");  // listed already
  // Four records but three entries: the repeated "b" is dropped and keeps its first place, which
  // is why it is played first.
  EXPECT_EQ(paused_players().size(), 3u);
  resume_paused_media_now(players);
  EXPECT_EQ(players->calls(), (std::vector<std::string>{"play org.mpris.MediaPlayer2.b",
                                                        "play org.mpris.MediaPlayer2.broken",
                                                        "play org.mpris.MediaPlayer2.a"}));
  EXPECT_TRUE(paused_players().empty());
  resume_paused_media_now(players);
  EXPECT_EQ(players->calls().size(), 3u);
}

TEST(MediaPlayersList, OnlySpotifyAndVlcHaveBusNamesHere) {
  std::vector<std::string> named;
  for (const auto& p : MEDIA_PLAYERS) {
    if (p.bus_name) named.emplace_back(*p.bus_name);
  }
  // The order counts as well as the names: the call lists expected above have Spotify checked
  // before VLC.
  EXPECT_EQ(named, (std::vector<std::string>{kSpotify, kVlc}));
  // These two checks pin positions in the table, so inserting or reordering entries before index 5
  // fails here even if the bus names stay the same.
  EXPECT_EQ(MEDIA_PLAYERS[0].app, "Spotify");
  EXPECT_EQ(MEDIA_PLAYERS[5].app, "IINA");
}

}  // namespace
}  // namespace orvalo::media_control
