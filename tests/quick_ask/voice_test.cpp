// The Quick Ask voice: nothing without a provider, and a newer voice taking over from an older one
// through the one-speech turn (media paused once, released only when the newest speech ends).
#include "quick_ask/voice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "actions/action_environment.h"
#include "core/scoped_replacement.h"
#include "overlay/overlay.h"
#include "quick_ask/agent_panel.h"
#include "shell/app.h"
#include "shell/headless_backend.h"
#include "headless_app.h"
#include "voice_rig.h"

namespace orvalo::quick_ask {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<shell::App> overlay_app() { return testing::headless_app({"recording_overlay"}); }

TEST(QuickAskVoice, NoProviderSpeaksNothingAndSendsNoPhase) {
  VoiceRig rig;
  auto app = overlay_app();
  ASSERT_TRUE(app);
  auto env = actions::environment();
  env.settings = [] {
    settings::AppSettings s;
    s.tts_provider = settings::TtsProvider::None;
    return s;
  };
  std::vector<std::string> states;
  env.overlay_show_state = [&](shell::App&, std::string_view state) { states.emplace_back(state); };
  actions::ScopedEnvironment scoped(env);
  speak_quick_ask_line(*app, "Which one?");
  app->headless()->flush();
  EXPECT_TRUE(app->headless()->events().empty());
  EXPECT_TRUE(states.empty());
  EXPECT_EQ(rig.takes.load(), 0);
}

TEST(QuickAskVoice, ALineIsSpokenAtTheQuickAskRate) {
  VoiceRig rig;
  {
    std::lock_guard lock(rig.mutex);
    rig.release_playback = true;
  }
  auto app = overlay_app();
  ASSERT_TRUE(app);
  auto env = actions::environment();
  env.settings = [] { return settings::AppSettings{}; };
  std::vector<std::string> states;
  env.overlay_show_state = [&](shell::App&, std::string_view state) { states.emplace_back(state); };
  actions::ScopedEnvironment scoped(env);
  AGENT_PANEL_SEQ = 0;
  speak_quick_ask_line(*app, "Okay, back to it. What's next?");
  EXPECT_EQ(rig.playing, std::vector<std::string>{"Okay, back to it. What's next?"});
  EXPECT_EQ(states, std::vector<std::string>{"speaking"});
  EXPECT_EQ(rig.controls.rate_percent(), 125u);
  app->headless()->flush();
  std::vector<std::string> seen;
  for (const auto& e : app->headless()->events()) seen.push_back(e.event + " " + e.payload_json);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"(agent-panel {"phase":"speaking","seq":1,"type":"phase"})");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "tts-rate 1.25"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      R"(agent-panel {"seq":2,"text":"Okay, back to it. What's next?","type":"text"})"),
            seen.end());
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
  EXPECT_EQ(rig.holds.load(), 1);
  EXPECT_EQ(rig.releases.load(), 1);
}

TEST(QuickAskVoice, ANewVoiceTakesOverAndTheOldEndLeavesFlagAndMediaAlone) {
  VoiceRig rig;
  auto app = overlay_app();
  ASSERT_TRUE(app);
  overlay::TTS_PLAYING = false;
  auto first = prepare_quick_ask_voice(*app, {"v1", std::nullopt});
  tts::quick_ask_reply_in_panel(*first, "The first answer is long.");
  ASSERT_TRUE(rig.wait_playing(1));

  auto second = prepare_quick_ask_voice(*app, {"v1", std::nullopt});
  // The older speech stops by itself; its end must not touch what the newer one holds.
  EXPECT_TRUE(tts::finish_quick_ask_speech(*first));
  EXPECT_TRUE(overlay::TTS_PLAYING.load());
  EXPECT_EQ(rig.releases.load(), 0);
  EXPECT_EQ(rig.holds.load(), 1);

  tts::quick_ask_reply_in_panel(*second, "Second.");
  ASSERT_TRUE(rig.wait_playing(2));
  {
    std::lock_guard lock(rig.mutex);
    rig.release_playback = true;
  }
  rig.cv.notify_all();
  EXPECT_TRUE(tts::finish_quick_ask_speech(*second));
  EXPECT_EQ(rig.playing, (std::vector<std::string>{"The first answer is long.", "Second."}));
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
  EXPECT_EQ(rig.releases.load(), 1);
}

TEST(QuickAskVoice, QuickChunksOnlyForTheOnDeviceVoiceOutsideOnboarding) {
  using settings::TranscriptionMode;
  struct Case {
    std::optional<TranscriptionMode> read_aloud;
    TranscriptionMode mode;
    bool onboarding;
    bool quick;
  };
  const std::vector<Case> cases = {
      {std::nullopt, TranscriptionMode::Local, false, true},
      {std::nullopt, TranscriptionMode::Cloud, false, false},
      {TranscriptionMode::Local, TranscriptionMode::Cloud, false, true},
      {TranscriptionMode::Cloud, TranscriptionMode::Local, false, false},
      {TranscriptionMode::Local, TranscriptionMode::Local, true, false},
  };
  for (const auto& c : cases) {
    settings::AppSettings s;
    s.read_aloud_transcription_mode = c.read_aloud;
    s.transcription_mode = c.mode;
    EXPECT_EQ(quick_chunks_for(s, c.onboarding), c.quick);
  }
}

}  // namespace
}  // namespace orvalo::quick_ask
