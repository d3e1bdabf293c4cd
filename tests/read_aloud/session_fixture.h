// A read-aloud session on fakes: a scripted synthesiser (replies per chunk text, calls that can be
// held until the test lets them go or the session aborts them), a player that records what it was
// given and can act while a chunk "plays", settings in memory, a recording emitter, a history on a
// temporary folder, and virtual time for the 100 ms polls and the hand-off wait.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history/history_fixture.h"
#include "overlay/overlay.h"
#include "read_aloud/session.h"
#include "read_aloud/session_audio.h"
#include "support/fake_clock.h"
#include "support/joined_threads.h"
#include "support/orvalo_instance.h"
#include "support/recording_emitter.h"
#include "tts/playback_state.h"

namespace orvalo::read_aloud::test {

using namespace std::chrono_literals;

// Advances the clock by each poll and yields a little real time, so a polling loop neither spins
// nor sleeps for real.
class PollSleeper final : public core::Sleeper {
 public:
  explicit PollSleeper(testing::FakeClock& clock) : clock_(clock) {}
  bool sleep_for(std::chrono::nanoseconds d) override {
    clock_.advance(d);
    polls_.fetch_add(1);
    std::this_thread::sleep_for(200us);
    return true;
  }
  void interrupt() override {}
  void reset() override {}
  std::size_t polls() const { return polls_.load(); }

 private:
  testing::FakeClock& clock_;
  std::atomic<std::size_t> polls_{0};
};

// Marks of one word per 300 ms: t0 = 300 i, t1 = 300 i + 250.
inline nlohmann::json word_marks(std::size_t words) {
  nlohmann::json marks = nlohmann::json::array();
  for (std::size_t i = 0; i < words; ++i) marks.push_back({{"t0", 300 * i}, {"t1", 300 * i + 250}});
  return marks;
}
inline std::size_t count_words(const std::string& text) {
  std::size_t n = 0;
  bool in = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

struct SynthCall {
  std::string text, voice;
  bool continuation;
};

class FakeSynth {
 public:
  // Replies by chunk text; any other chunk gets "audio:<text>" with one mark per word.
  void reply(const std::string& chunk, std::expected<tts::SpeechAudio, std::string> answer) {
    std::lock_guard lock(mutex_);
    replies_[chunk] = std::move(answer);
  }
  void hold(const std::string& chunk) {
    std::lock_guard lock(mutex_);
    held_.insert(chunk);
  }
  void release(const std::string& chunk) {
    std::lock_guard lock(mutex_);
    held_.erase(chunk);
    changed_.notify_all();
  }
  // Waits until a call for `chunk` is held at the synthesiser.
  bool wait_until_waiting(const std::string& chunk, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_.count(chunk) > 0; });
  }
  std::vector<SynthCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t calls_for(const std::string& chunk) const {
    std::size_t n = 0;
    for (const auto& c : calls()) n += c.text == chunk;
    return n;
  }
  std::size_t aborted() const { return aborted_.load(); }
  // Lets every held call go (the end of a test: no fetch is left waiting).
  void release_all() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }

  ChunkSynthesizer fn() {
    return [this](const std::string& text, const std::string& voice, bool continuation,
                  const core::CancelToken& cancel) -> std::expected<tts::SpeechAudio, std::string> {
      std::unique_lock lock(mutex_);
      calls_.push_back({text, voice, continuation});
      while (held_.count(text) > 0) {
        waiting_.insert(text);
        changed_.notify_all();
        if (cancel.cancelled()) {
          waiting_.erase(text);
          aborted_.fetch_add(1);
          return std::unexpected(std::string("cancelled"));
        }
        changed_.wait_for(lock, 1ms);
      }
      waiting_.erase(text);
      if (auto it = replies_.find(text); it != replies_.end()) return it->second;
      const std::string audio = "audio:" + text;
      return tts::SpeechAudio{{audio.begin(), audio.end()}, word_marks(count_words(text))};
    };
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::expected<tts::SpeechAudio, std::string>> replies_;
  std::set<std::string> held_, waiting_;
  std::vector<SynthCall> calls_;
  std::atomic<std::size_t> aborted_{0};
};

struct Played {
  std::string audio;
  std::uint64_t seek;  // SeekRequest when the chunk started
  std::uint64_t current_chunk;
};

class FakePlayer {
 public:
  explicit FakePlayer(tts::PlaybackControls controls) : controls_(std::move(controls)) {}
  // Runs while chunk number `n` (counted from 0 over all plays) plays.
  void during(std::size_t n, std::function<void(const tts::SpeechTurn&)> action) {
    std::lock_guard lock(mutex_);
    actions_[n] = std::move(action);
  }
  void fail(std::size_t n, std::string error) {
    std::lock_guard lock(mutex_);
    failures_[n] = std::move(error);
  }
  std::vector<Played> played() const {
    std::lock_guard lock(mutex_);
    return played_;
  }

  ChunkPlayer fn() {
    return [this](std::vector<std::uint8_t> audio, const std::optional<std::string>&,
                  const tts::SpeechTurn& turn) -> std::expected<void, std::string> {
      std::function<void(const tts::SpeechTurn&)> action;
      std::optional<std::string> failure;
      {
        std::lock_guard lock(mutex_);
        const std::size_t n = played_.size();
        played_.push_back({std::string(audio.begin(), audio.end()), controls_.seek->value.exchange(tts::kNone64),
                           controls_.chunk->value.load()});
        if (auto it = actions_.find(n); it != actions_.end()) action = it->second;
        if (auto it = failures_.find(n); it != failures_.end()) failure = it->second;
      }
      if (action) action(turn);
      if (failure) return std::unexpected(*failure);
      return {};
    };
  }

 private:
  tts::PlaybackControls controls_;
  mutable std::mutex mutex_;
  std::vector<Played> played_;
  std::map<std::size_t, std::function<void(const tts::SpeechTurn&)>> actions_;
  std::map<std::size_t, std::string> failures_;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    reset_flags();
    auto s = settings::AppSettings::defaults();
    s.transcription_mode = settings::TranscriptionMode::Cloud;
    s.selected_language = "auto";
    s.tts_voice = "beatrice_32";
    settings_.write_settings(s);
    deps_.emitter = emitter_;
    deps_.settings = &settings_;
    deps_.session_audio = session_audio_;
    deps_.controls = controls_;
    deps_.synthesize = synth_.fn();
    deps_.play = player_.fn();
    deps_.needs_sign_in = [] { return false; };
    deps_.frontmost = [] { return frontmost_app::FrontmostApp{.name = "Notes", .pid = 42}; };
    deps_.clock = &clock_;
    deps_.poll_sleeper = &poll_;
    deps_.turn_sleeper = std::make_shared<testing::FakeSleeper>(clock_);
    deps_.hold_media = [this] { ++holds_; };
    deps_.release_media = [this] { ++releases_; };
    // Fetches and plays run on threads the fixture joins: a session that stops, jumps or fails
    // leaves a prefetch running that still calls the synthesiser.
    deps_.spawn = threads_.spawner();
  }
  ~SessionTest() override {
    synth_.release_all();
    threads_.join();
    reset_flags();
  }

  static void reset_flags() {
    overlay::TTS_PLAYING = false;
    overlay::READ_ALOUD_BUFFERING = false;
    overlay::ONBOARDING_ACTIVE = false;
  }

  void update(const std::function<void(settings::AppSettings&)>& change) {
    auto s = settings_.get_settings();
    change(s);
    settings_.write_settings(s);
  }

  // Names of the session's own events, in order.
  std::vector<std::string> session_events() const {
    static const std::set<std::string> ours = {"read-aloud-text", "read-aloud-buffering", "read-aloud-chunk",
                                               "read-aloud-audio-available", "orvalo-read-aloud-seconds"};
    std::vector<std::string> out;
    for (const auto& e : emitter_->events()) {
      if (ours.count(e.event)) out.push_back(e.event);
    }
    return out;
  }

  testing::FakeClock clock_;
  PollSleeper poll_{clock_};
  std::shared_ptr<testing::RecordingEmitter> emitter_ = std::make_shared<testing::RecordingEmitter>();
  testing::MemorySettings settings_;
  tts::PlaybackControls controls_ = tts::PlaybackControls::fresh();
  std::shared_ptr<ReadAloudSessionAudio> session_audio_ = std::make_shared<ReadAloudSessionAudio>();
  FakeSynth synth_;
  FakePlayer player_{controls_};
  std::atomic<int> holds_{0}, releases_{0};
  testing::JoinedThreads threads_;
  SessionDeps deps_;
};

}  // namespace orvalo::read_aloud::test
