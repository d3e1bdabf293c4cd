// The Quick Ask speech stream over the real speech playback on a fake output device: chunks play
// one after another, and a stop during the second of five ends its playback at the next tick.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "playback_fixture.h"
#include "tts/quick_ask_speech.h"
#include "support/joined_threads.h"

namespace orvalo::tts::test {
namespace {

class QuickAskSpeechPlayback : public PlaybackFixture {
 protected:
  QuickAskSpeechDeps speech_deps() {
    QuickAskSpeechDeps d;
    d.spawn = threads_.spawner();
    d.chunk = [](std::string_view text, bool) {
      std::vector<std::string> out;
      for (std::size_t start = 0; start <= text.size();) {
        auto bar = text.find('|', start);
        if (bar == std::string_view::npos) bar = text.size();
        out.emplace_back(text.substr(start, bar - start));
        start = bar + 1;
      }
      return out;
    };
    d.synthesize = [this](const std::string& text, bool, const core::CancelToken& cancel)
        -> std::expected<SpeechAudio, std::string> {
      {
        std::lock_guard lock(mutex_);
        tokens_.emplace_back(text, cancel);
      }
      SpeechAudio a;
      a.audio = tone(0.3);
      a.marks = nlohmann::json::array({{{"t0", 0}, {"t1", 150}}, {{"t0", 150}, {"t1", 300}}});
      return a;
    };
    d.play = [this](std::vector<std::uint8_t> audio) { return play_tts_audio(deps, std::move(audio), std::nullopt); };
    d.stopped = [this] { return controls.stop_requested(); };
    d.emit_seconds = [this](double s) {
      std::lock_guard lock(mutex_);
      seconds_.push_back(s);
    };
    return d;
  }
  ~QuickAskSpeechPlayback() override { join_all(); }
  // Waits for every synthesis and the player to return.
  void join_all() { threads_.join(); }
  bool cancelled(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (auto& [t, token] : tokens_)
      if (t == text) return token.cancelled();
    ADD_FAILURE() << "no synthesis of " << text;
    return false;
  }

  std::mutex mutex_;
  testing::JoinedThreads threads_;
  std::vector<std::pair<std::string, core::CancelToken>> tokens_;
  std::vector<double> seconds_;
};

TEST_F(QuickAskSpeechPlayback, ChunksPlayInTurnOnTheDevice) {
  auto speech = std::make_shared<QuickAskSpeech>(speech_deps(), false);
  start_quick_ask_player(speech);
  quick_ask_reply_in_panel(*speech, "one a|two b");
  ASSERT_TRUE(finish_quick_ask_speech(*speech));
  EXPECT_EQ(audio->output_attempts().size(), 2u);
  EXPECT_FALSE(audio->output_samples<float>("spk").empty());
  EXPECT_EQ(seconds_, (std::vector<double>{0.3, 0.3}));
}

TEST_F(QuickAskSpeechPlayback, AStopDuringTheSecondOfFiveEndsItAndCancelsTheRest) {
  auto d = speech_deps();
  d.emit_chunk = [this](nlohmann::json payload) {
    if (payload["chunk"] == 1)  // chunk 2 is about to play: stop it after its first tick
      sleeper->on_sleep([this](std::chrono::nanoseconds) { controls.stop->value.store(true); });
  };
  auto speech = std::make_shared<QuickAskSpeech>(std::move(d), false);
  start_quick_ask_player(speech);
  quick_ask_reply_in_panel(*speech, "c1 x|c2 x|c3 x|c4 x|c5 x");
  EXPECT_TRUE(finish_quick_ask_speech(*speech));
  join_all();
  EXPECT_EQ(audio->output_attempts().size(), 2u);
  EXPECT_EQ(seconds_, std::vector<double>{0.3});
  EXPECT_FALSE(cancelled("c1 x"));
  for (const char* t : {"c3 x", "c4 x", "c5 x"}) EXPECT_TRUE(cancelled(t)) << t;
}

}  // namespace
}  // namespace orvalo::tts::test
