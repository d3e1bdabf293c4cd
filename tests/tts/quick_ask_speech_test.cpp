// The Quick Ask speech stream with a scripted synthesiser and player: queue order, word offsets,
// continuations, the panel's text messages, alignment warnings, seconds, stops and failures.
#include "tts/quick_ask_speech.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/log.h"
#include "support/joined_threads.h"

namespace orvalo::tts {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Marks with one object per word, the last ending at `last_t1`.
json marks_for(std::size_t words, std::int64_t last_t1) {
  json marks = json::array();
  for (std::size_t i = 0; i < words; ++i) marks.push_back({{"t0", 0}, {"t1", i + 1 == words ? last_t1 : 10}});
  return marks;
}

std::size_t words_in(const std::string& s) {
  std::size_t n = 0;
  bool in = false;
  for (char c : s) {
    if (c != ' ' && !in) ++n;
    in = c != ' ';
  }
  return n;
}

// A scripted synthesiser and player around one stream. Chunks are the pushed text split at "|".
class SpeechRig {
 public:
  struct Synthesis {
    std::string text;
    bool continuation = false;
    core::CancelToken cancel;
  };

  SpeechRig() {
    QuickAskSpeechDeps deps;
    deps.spawn = threads_.spawner();
    deps.chunk = [](std::string_view text, bool) {
      std::vector<std::string> out;
      std::size_t start = 0;
      while (start <= text.size()) {
        auto bar = text.find('|', start);
        if (bar == std::string_view::npos) bar = text.size();
        out.emplace_back(text.substr(start, bar - start));
        start = bar + 1;
      }
      return out;
    };
    deps.synthesize = [this](const std::string& text, bool continuation,
                             const core::CancelToken& cancel) -> std::expected<SpeechAudio, std::string> {
      {
        std::lock_guard lock(mutex_);
        syntheses_.push_back({text, continuation, cancel});
      }
      cv_.notify_all();
      std::unique_lock lock(mutex_);
      // Latency: a gated chunk waits until the test opens the gate or the chunk is cancelled.
      while (gate_closed_ && !cancel.cancelled()) cv_.wait_for(lock, 5ms);
      if (cancel.cancelled()) return std::unexpected(std::string("cancelled"));
      if (auto f = failures_.find(text); f != failures_.end()) return std::unexpected(f->second);
      SpeechAudio audio;
      audio.audio = std::vector<std::uint8_t>(text.begin(), text.end());
      if (auto m = marks_.find(text); m != marks_.end()) audio.marks = m->second;
      else audio.marks = marks_for(words_in(text), static_cast<std::int64_t>(words_in(text)) * 400);
      return audio;
    };
    deps.play = [this](std::vector<std::uint8_t> audio) -> std::expected<void, std::string> {
      const std::string text(audio.begin(), audio.end());
      std::lock_guard lock(mutex_);
      played_.push_back(text);
      if (text == stop_while_playing_) stopped_ = true;  // the stop arrives while this chunk plays
      return {};
    };
    deps.stopped = [this] { return stopped_.load(); };
    deps.panel = [this](json message) {
      std::lock_guard lock(mutex_);
      panel_.push_back(std::move(message));
    };
    deps.emit_chunk = [this](json payload) {
      std::lock_guard lock(mutex_);
      chunks_.push_back(std::move(payload));
    };
    deps.emit_seconds = [this](double seconds) {
      std::lock_guard lock(mutex_);
      seconds_.push_back(seconds);
    };
    deps.on_end = [this] {
      {
        std::lock_guard lock(mutex_);
        ends_.fetch_add(1);
      }
      cv_.notify_all();
    };
    speech = std::make_shared<QuickAskSpeech>(std::move(deps), false);
  }

  ~SpeechRig() {
    open_gate();
    if (speech) (void)finish_quick_ask_speech(*speech);
    speech.reset();
    threads_.join();
  }

  void close_gate() {
    std::lock_guard lock(mutex_);
    gate_closed_ = true;
  }
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      gate_closed_ = false;
    }
    cv_.notify_all();
  }
  void fail(const std::string& text, const std::string& error) { failures_[text] = error; }
  void marks(const std::string& text, json m) { marks_[text] = std::move(m); }
  void stop_while_playing(const std::string& text) { stop_while_playing_ = text; }
  // Until the player has ended (drained, stopped or failed).
  bool wait_for_end() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return ends_.load() >= 1; });
  }
  bool wait_for_syntheses(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return syntheses_.size() >= n; });
  }

  // The synthesis of the chunk `text` (they start in parallel, so arrival order says nothing).
  Synthesis synthesis_of(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& s : syntheses_)
      if (s.text == text) return s;
    ADD_FAILURE() << "no synthesis of " << text;
    return {};
  }

  template <typename T>
  T snapshot(const T& member) {
    std::lock_guard lock(mutex_);
    return member;
  }

  std::shared_ptr<QuickAskSpeech> speech;
  std::vector<Synthesis> syntheses_;
  std::vector<std::string> played_;
  std::vector<json> panel_, chunks_;
  std::vector<double> seconds_;
  std::atomic<int> ends_{0};
  std::atomic<bool> stopped_{false};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool gate_closed_ = false;
  std::map<std::string, std::string> failures_;
  std::map<std::string, json> marks_;
  std::string stop_while_playing_;
  testing::JoinedThreads threads_;
};

TEST(QuickAskSpeech, TwoPushesContinueIndexesOffsetsAndContinuations) {
  SpeechRig rig;
  start_quick_ask_player(rig.speech);
  quick_ask_reply_in_panel(*rig.speech, "one two|three four five");
  quick_ask_reply_in_panel(*rig.speech, "  six|seven eight  ");
  ASSERT_TRUE(finish_quick_ask_speech(*rig.speech));

  const auto chunks = rig.snapshot(rig.chunks_);
  ASSERT_EQ(chunks.size(), 4u);
  const std::uint64_t offsets[] = {0, 2, 5, 6};
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(chunks[i]["chunk"], i);
    EXPECT_EQ(chunks[i]["total"], i + 1);
    EXPECT_EQ(chunks[i]["wordOffset"], offsets[i]);
  }
  EXPECT_EQ(rig.snapshot(rig.played_), (std::vector<std::string>{"one two", "three four five", "six", "seven eight"}));
  ASSERT_EQ(rig.snapshot(rig.syntheses_).size(), 4u);
  EXPECT_FALSE(rig.synthesis_of("one two").continuation);
  for (const char* text : {"three four five", "six", "seven eight"}) EXPECT_TRUE(rig.synthesis_of(text).continuation) << text;
  EXPECT_EQ(rig.snapshot(rig.seconds_), (std::vector<double>{0.8, 1.2, 0.4, 0.8}));
  EXPECT_EQ(rig.ends_.load(), 1);
}

TEST(QuickAskSpeech, PanelShowsEachChunkWhenQueuedAndBlankChunksAreDropped) {
  SpeechRig rig;
  rig.close_gate();
  start_quick_ask_player(rig.speech);
  quick_ask_reply_in_panel(*rig.speech, "first part| |second part");
  quick_ask_reply_in_panel(*rig.speech, "   ");
  ASSERT_TRUE(rig.wait_for_syntheses(2));
  EXPECT_EQ(rig.snapshot(rig.panel_), (std::vector<json>{{{"type", "text"}, {"text", "first part"}},
                                                         {{"type", "text"}, {"text", "second part"}}}));
  EXPECT_TRUE(rig.snapshot(rig.chunks_).empty());  // no audio yet
  rig.open_gate();
  ASSERT_TRUE(finish_quick_ask_speech(*rig.speech));
  EXPECT_EQ(rig.snapshot(rig.played_).size(), 2u);
}

TEST(QuickAskSpeech, PushAfterFinishIsIgnored) {
  SpeechRig rig;
  start_quick_ask_player(rig.speech);
  quick_ask_reply_in_panel(*rig.speech, "before");
  ASSERT_TRUE(finish_quick_ask_speech(*rig.speech));
  quick_ask_reply_in_panel(*rig.speech, "after");
  EXPECT_EQ(rig.snapshot(rig.played_), std::vector<std::string>{"before"});
  EXPECT_EQ(rig.snapshot(rig.panel_).size(), 1u);
  EXPECT_EQ(rig.snapshot(rig.syntheses_).size(), 1u);
}

TEST(QuickAskSpeech, MarksThatDoNotMatchOnlyWarn) {
  logging::LogCapture logs;
  SpeechRig rig;
  rig.marks("no marks at all here now", json::array());
  rig.marks("ten words one two three four five six seven eight", marks_for(10, 3600));
  start_quick_ask_player(rig.speech);
  quick_ask_reply_in_panel(*rig.speech, "no marks at all here now|ten words one two three four five six seven eight");
  ASSERT_TRUE(finish_quick_ask_speech(*rig.speech));
  EXPECT_EQ(rig.snapshot(rig.played_).size(), 2u);
  EXPECT_TRUE(logs.contains("quick_ask speech: MARKS/WORDS MISMATCH on chunk 1 — 0 marks vs 6 words (highlight will drift)"));
  EXPECT_TRUE(logs.contains("quick_ask speech: chunk 2 aligned — 10 words, 10 marks"));
  EXPECT_EQ(rig.snapshot(rig.seconds_), (std::vector<double>{6 / 2.5, 3.6}));
}

TEST(QuickAskSpeech, SpokenSecondsFromTheLastMark) {
  struct Case {
    json marks;
    std::uint64_t words;
    double seconds;
  };
  const std::vector<Case> cases = {
      {marks_for(10, 3600), 10, 3.6},
      {json::array(), 5, 2.0},
      {json(nullptr), 5, 2.0},
      {json::array({{{"t1", -5}}}), 5, 2.0},
      {json::array({{{"t1", 12.5}}}), 5, 2.0},
      {json::array({{{"t1", 100}}, 7}), 5, 2.0},
      {json::array({{{"t1", 0}}}), 5, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(spoken_seconds(c.marks, c.words), c.seconds) << c.marks.dump();
}

TEST(QuickAskSpeech, StopDuringTheSecondChunkCancelsTheRest) {
  SpeechRig rig;
  rig.stop_while_playing("c2 x");
  start_quick_ask_player(rig.speech);
  quick_ask_reply_in_panel(*rig.speech, "c1 x|c2 x|c3 x|c4 x|c5 x");
  ASSERT_TRUE(rig.wait_for_syntheses(5));
  EXPECT_TRUE(finish_quick_ask_speech(*rig.speech));  // a stop is no error
  EXPECT_EQ(rig.snapshot(rig.played_), (std::vector<std::string>{"c1 x", "c2 x"}));
  EXPECT_EQ(rig.snapshot(rig.seconds_), std::vector<double>{0.8});  // nothing for chunk 2
  for (int i = 1; i <= 5; ++i) {
    const auto text = "c" + std::to_string(i) + " x";
    EXPECT_EQ(rig.synthesis_of(text).cancel.cancelled(), i >= 3) << text;
  }
  EXPECT_EQ(rig.ends_.load(), 1);
}

TEST(QuickAskSpeech, AFailedChunkEndsTheSpeechWithItsText) {
  SpeechRig rig;
  rig.fail("c2 x", "Speech request failed: 503");
  start_quick_ask_player(rig.speech);
  quick_ask_reply_in_panel(*rig.speech, "c1 x|c2 x|c3 x|c4 x");
  ASSERT_TRUE(rig.wait_for_syntheses(4));
  const auto result = finish_quick_ask_speech(*rig.speech);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Speech request failed: 503");
  EXPECT_EQ(rig.snapshot(rig.played_), std::vector<std::string>{"c1 x"});
  EXPECT_FALSE(rig.synthesis_of("c1 x").cancel.cancelled());
  EXPECT_TRUE(rig.synthesis_of("c3 x").cancel.cancelled());
  EXPECT_TRUE(rig.synthesis_of("c4 x").cancel.cancelled());
  EXPECT_EQ(rig.ends_.load(), 1);
}

// The acknowledgement's speech fails while the agent still works: the answer that follows is
// shown in the panel all the same, and nothing more is synthesised or played.
TEST(QuickAskSpeech, TextAfterTheSpeechFailedIsShownAndNotSpoken) {
  SpeechRig rig;
  rig.fail("On it.", "Speech request failed: 401");
  start_quick_ask_player(rig.speech);
  quick_ask_reply_in_panel(*rig.speech, "On it.");
  ASSERT_TRUE(rig.wait_for_end());
  quick_ask_reply_in_panel(*rig.speech, "The answer is|forty two.");
  EXPECT_EQ(rig.snapshot(rig.panel_), (std::vector<json>{{{"type", "text"}, {"text", "On it."}},
                                                         {{"type", "text"}, {"text", "The answer is"}},
                                                         {{"type", "text"}, {"text", "forty two."}}}));
  const auto result = finish_quick_ask_speech(*rig.speech);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Speech request failed: 401");
  EXPECT_EQ(rig.snapshot(rig.syntheses_).size(), 1u);
  EXPECT_TRUE(rig.snapshot(rig.played_).empty());
  // After the stream is finished nothing is shown any more.
  quick_ask_reply_in_panel(*rig.speech, "late");
  EXPECT_EQ(rig.snapshot(rig.panel_).size(), 3u);
}

// A stop ends the speech too (at the next chunk); what the agent writes after that is still
// shown, and not played.
TEST(QuickAskSpeech, TextAfterAStopIsShownAndNotSpoken) {
  SpeechRig rig;
  rig.stop_while_playing("c1 x");
  start_quick_ask_player(rig.speech);
  quick_ask_reply_in_panel(*rig.speech, "c1 x");
  ASSERT_TRUE(rig.wait_for_syntheses(1));
  quick_ask_reply_in_panel(*rig.speech, "c2 x");
  ASSERT_TRUE(rig.wait_for_end());
  quick_ask_reply_in_panel(*rig.speech, "c3 x");
  EXPECT_EQ(rig.snapshot(rig.panel_).size(), 3u);
  EXPECT_TRUE(finish_quick_ask_speech(*rig.speech));
  EXPECT_EQ(rig.snapshot(rig.played_), std::vector<std::string>{"c1 x"});
}

TEST(QuickAskSpeech, AStopBeforeTheFirstChunkPlaysNothing) {
  SpeechRig rig;
  rig.stopped_ = true;
  start_quick_ask_player(rig.speech);
  quick_ask_reply_in_panel(*rig.speech, "a b|c d");
  ASSERT_TRUE(rig.wait_for_syntheses(2));
  EXPECT_TRUE(finish_quick_ask_speech(*rig.speech));
  EXPECT_TRUE(rig.snapshot(rig.played_).empty());
  EXPECT_TRUE(rig.synthesis_of("a b").cancel.cancelled());
  EXPECT_TRUE(rig.synthesis_of("c d").cancel.cancelled());
}

}  // namespace
}  // namespace orvalo::tts
