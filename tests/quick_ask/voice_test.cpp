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

namespace orvalo::quick_ask {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<shell::App> overlay_app() { return testing::headless_app({"recording_overlay"}); }

// Scripted speech for the voice: every chunk synthesises at once; playing waits until the turn
// should stop or the test lets the chunk end.
struct VoiceRig {
  VoiceRig() : controls(tts::PlaybackControls::fresh()) {
    VoiceSeams s;
    s.take_turn = [this](tts::SpeechTurnOptions options) {
      tts::SpeechTurnDeps deps{.controls = controls};
      deps.hold_media = [this] { holds.fetch_add(1); };
      deps.release_media = [this] { releases.fetch_add(1); };
      takes.fetch_add(1);
      return tts::SpeechTurn::take(std::move(deps), options);
    };
    s.synthesize = [](const std::string& text, const std::string&, bool) -> std::expected<tts::SpeechAudio, std::string> {
      tts::SpeechAudio audio;
      audio.audio.assign(text.begin(), text.end());
      return audio;
    };
    s.play = [this](std::vector<std::uint8_t> audio, const std::optional<std::string>&,
                    const tts::SpeechTurn& turn) -> std::expected<void, std::string> {
      std::unique_lock lock(mutex);
      playing.emplace_back(audio.begin(), audio.end());
      cv.notify_all();
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!turn.should_stop() && !release_playback && std::chrono::steady_clock::now() < deadline)
        cv.wait_for(lock, 5ms);
      return {};
    };
    s.spawn = [this](std::function<void()> body) {
      std::lock_guard lock(threads_mutex);
      threads.emplace_back(std::move(body));
    };
    scoped.emplace(voice_seams(), std::move(s));
  }
  ~VoiceRig() {
    {
      std::lock_guard lock(mutex);
      release_playback = true;
    }
    cv.notify_all();
    std::vector<std::thread> all;
    {
      std::lock_guard lock(threads_mutex);
      all.swap(threads);
    }
    for (auto& t : all) t.join();
    overlay::TTS_PLAYING = false;
  }
  bool wait_playing(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return playing.size() >= n; });
  }

  tts::PlaybackControls controls;
  std::atomic<int> holds{0}, releases{0}, takes{0};
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> playing;
  bool release_playback = false;
  std::mutex threads_mutex;
  std::vector<std::thread> threads;
  std::optional<core::ScopedReplacement<VoiceSeams>> scoped;
};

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
