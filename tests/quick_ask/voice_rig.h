// Scripted speech for the Quick Ask voice, shared by the Quick Ask tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/scoped_replacement.h"
#include "overlay/overlay.h"
#include "quick_ask/voice.h"
#include "tts/playback_state.h"
#include "support/wait_deadline.h"

namespace orvalo::quick_ask {

using namespace std::chrono_literals;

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
    {
      const orvalo::testing::WaitDeadline deadline("the voice rig's threads");
      for (auto& t : all) t.join();
    }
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

}  // namespace orvalo::quick_ask
