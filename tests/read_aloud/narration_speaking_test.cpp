// Narration speaking and pre-warming on a fake speech worker (a fetch that can be held), a
// recording player and counters for the media and the overlay: how far fetches run ahead, how a
// newer narration or a stop ends one, what a failed fetch leaves, and the pre-warm's log lines.
#include "read_aloud/narration_speaking.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/unicode.h"
#include "history/history_fixture.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "narration/chunking.h"
#include "support/fake_clock.h"
#include "support/orvalo_instance.h"
#include "support/joined_threads.h"

namespace orvalo::read_aloud {
namespace {

using namespace std::chrono_literals;

// `n` sentences of about 610 bytes: one narration chunk each.
std::string sentences(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string s = "Line " + std::to_string(i);
    while (s.size() < 600) s += " more words";
    out += s + ". ";
  }
  return out;
}

// Wires `narrate_text` and the pre-warm to fakes that record what they are asked. Tests steer them
// through `held_` (a fetch waits), `fail_` (a fetch errors) and `during_` (code run while a chunk
// plays). Fetches run on threads of their own, so the lists and these sets are guarded by
// `mutex_`, while the plain counters are atomic.
class NarrationTest : public ::testing::Test {
 protected:
  NarrationTest() {
    overlay::TTS_PLAYING = false;
    overlay::NARRATION_SPEAKING = false;
    auto s = settings::AppSettings::defaults();
    s.tts_voice = "narrator";
    settings_.write_settings(s);
    deps_.settings = &settings_;
    deps_.controls = controls_;
    deps_.turn_sleeper = std::make_shared<testing::FakeSleeper>(clock_);
    deps_.hold_media = [this] { ++holds_; };
    deps_.release_media = [this] { ++releases_; };
    deps_.show_speaking = [this] { ++shows_; };
    deps_.hide_overlay = [this] { ++hides_; };
    // Fetch tasks are counted when they are spawned (the narration's own step), then run on threads
    // the fixture joins: a narration that ends early leaves fetches running that still use it.
    deps_.spawn = [this](std::function<void()> body) {
      // Counting before the thread starts keeps the number independent of scheduling; `started_`
      // grows only once a fetch thread really runs.
      ++spawned_;
      threads_.start(std::move(body));
    };
    deps_.fetch = [this](const std::string& chunk, const std::optional<std::string>& voice,
                         const std::optional<std::string>& language,
                         const core::CancelToken& cancel) -> std::expected<tts::SpeechAudio, std::string> {
      std::unique_lock lock(mutex_);
      started_.push_back(chunk);
      voices_.push_back(voice);
      languages_.push_back(language);
      changed_.notify_all();
      // The wait gives up the mutex, so other fetches, plays and `release` go on while this chunk
      // is held.
      while (held_.count(chunk.substr(0, 7)) > 0) {
        if (cancel.cancelled()) {
          ++aborted_;
          return std::unexpected(std::string("cancelled"));
        }
        // A cancelled token does not notify `changed_`, so the wait is kept to 1 ms for the loop
        // to look at the token again.
        changed_.wait_for(lock, 1ms);
      }
      // Searches the whole chunk, not just its start, so white space in front of a sentence does
      // not hide the match.
      if (std::any_of(fail_.begin(), fail_.end(), [&](const std::string& p) { return chunk.find(p) != std::string::npos; })) return std::unexpected(std::string("Orvalo TTS speech error (500): no"));
      // The audio carries its chunk's text, which lets a test read from `played_` what was heard
      // and in which order.
      const std::string audio = "audio:" + chunk;
      return tts::SpeechAudio{{audio.begin(), audio.end()}, nlohmann::json::array()};
    };
    deps_.play = [this](std::vector<std::uint8_t> audio, const std::optional<std::string>&,
                        const tts::SpeechTurn& turn) -> std::expected<void, std::string> {
      std::function<void(const tts::SpeechTurn&)> action;
      {
        std::lock_guard lock(mutex_);
        played_.emplace_back(audio.begin(), audio.end());
        started_at_play_.push_back(spawned_.load());
        if (auto it = during_.find(played_.size() - 1); it != during_.end()) action = it->second;
      }
      // Runs after the mutex is let go: an action may block until another narration gets ahead,
      // and that one needs the mutex to fetch and play. Calling it under the lock would deadlock
      // the superseding test.
      if (action) action(turn);
      return {};
    };
  }
  // Held fetches are let go before the join, which would otherwise wait on them forever. The join
  // comes before the members go, since the fetch threads still use the mutex and the lists.
  ~NarrationTest() override {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
      changed_.notify_all();
    }
    threads_.join();
    overlay::TTS_PLAYING = false;
    overlay::NARRATION_SPEAKING = false;
  }

  std::size_t started() {
    std::lock_guard lock(mutex_);
    return started_.size();
  }
  void release(const std::string& chunk_start) {
    std::lock_guard lock(mutex_);
    held_.erase(chunk_start);
    changed_.notify_all();
  }

  testing::FakeClock clock_;
  testing::MemorySettings settings_;
  tts::PlaybackControls controls_ = tts::PlaybackControls::fresh();
  NarrationDeps deps_;
  std::atomic<int> holds_{0}, releases_{0}, shows_{0}, hides_{0};
  std::atomic<std::size_t> spawned_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::vector<std::optional<std::string>> voices_, languages_;
  std::vector<std::string> played_;
  std::vector<std::size_t> started_at_play_;
  std::set<std::string> held_;  // chunks whose first 7 bytes are one of these wait for release()
  std::set<std::string> fail_;  // chunks holding one of these fail
  // Keyed by the zero-based position in `played_`, which counts on across narrations within one
  // test.
  std::map<std::size_t, std::function<void(const tts::SpeechTurn&)>> during_;
  std::size_t aborted_ = 0;
  testing::JoinedThreads threads_;
};

TEST_F(NarrationTest, FetchesRunTwoAheadOfTheChunkPlaying) {
  const std::string text = sentences(5);
  const auto chunks = narration::split_into_chunks(core::unicode_trim(text), narration::kCloudTargets, narration::kCloudMax);
  ASSERT_EQ(chunks.size(), 5u);
  held_.insert("Line 0 ");
  // `narrate_text` returns only when the narration is over, so it runs on another thread while the
  // test looks at the held state.
  auto spoken = std::async(std::launch::async, [&] { return narrate_text(deps_, "  " + text + "\n", "de"); });
  ASSERT_TRUE(testing::eventually([&] { return started() == 2; }, 10s));
  EXPECT_EQ(spawned_.load(), 2u) << "chunks 1 and 2 at once, nothing more while chunk 1 is awaited";
  release("Line 0 ");
  ASSERT_TRUE(spoken.get());

  // One entry per play: when chunk n starts, n + 2 fetches have been spawned, capped at the five
  // there are. So 3 at the first play, 4 at the second, then 5.
  EXPECT_EQ(started_at_play_, (std::vector<std::size_t>{3, 4, 5, 5, 5}))
      << "chunk 3's fetch starts when chunk 1 plays, and so on";
  ASSERT_EQ(played_.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(played_[i], "audio:" + chunks[i]);
  EXPECT_EQ(voices_[0], std::optional<std::string>("narrator"));
  EXPECT_EQ(languages_[0], std::optional<std::string>("de"));
  EXPECT_EQ(controls_.rate->value.load(), 100u);
  EXPECT_EQ(shows_.load(), 1);
  EXPECT_EQ(hides_.load(), 1);
  // Media is held and released once for the whole narration, not once per chunk.
  EXPECT_EQ(holds_.load(), 1);
  EXPECT_EQ(releases_.load(), 1);
  EXPECT_FALSE(overlay::NARRATION_SPEAKING.load());
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
}

TEST_F(NarrationTest, ABlankTextDoesNothing) {
  const auto generation = NARRATION_GENERATION.load();
  EXPECT_TRUE(narrate_text(deps_, " \n\t", std::nullopt));
  // An unchanged generation means that a blank text does not count as a newer narration.
  EXPECT_EQ(NARRATION_GENERATION.load(), generation);
  EXPECT_EQ(started(), 0u);
  EXPECT_EQ(shows_.load() + holds_.load(), 0);
}

TEST_F(NarrationTest, ANewerNarrationSupersedesTheFirstWhichLeavesEverythingToIt) {
  std::promise<void> first_playing;
  // Keeps the first narration inside its first chunk until its turn is told to stop, which happens
  // when the second one starts.
  during_[0] = [&](const tts::SpeechTurn& turn) {
    first_playing.set_value();
    ASSERT_TRUE(testing::eventually([&] { return turn.should_stop(); }, 10s));
  };
  std::atomic<int> hides_when_first_ended{-1}, releases_when_first_ended{-1};
  std::atomic<bool> first_ended{false};
  // The newer narration plays once the first has ended, so what the first did at its end is seen alone.
  during_[1] = [&](const tts::SpeechTurn&) { ASSERT_TRUE(testing::eventually([&] { return first_ended.load(); }, 10s)); };
  auto first = std::async(std::launch::async, [&] {
    auto done = narrate_text(deps_, sentences(3), std::nullopt);
    // The counters are copied before `first_ended` is set; the second narration waits for that
    // flag, so its own hide and release cannot slip into these numbers.
    hides_when_first_ended = hides_.load();
    releases_when_first_ended = releases_.load();
    first_ended = true;
    return done;
  });
  // Without this wait the second narration could start before the first and be the one superseded.
  first_playing.get_future().wait();
  ASSERT_TRUE(narrate_text(deps_, "The second narration.", std::nullopt));
  ASSERT_TRUE(first.get()) << "the superseded narration answers null";

  EXPECT_EQ(hides_when_first_ended.load(), 0) << "the first hides nothing";
  EXPECT_EQ(releases_when_first_ended.load(), 0) << "and resumes nothing";
  EXPECT_EQ(played_.back(), "audio:The second narration.");
  EXPECT_EQ(played_.size(), 2u) << "the first played no further chunk";
  // Two narrations, one hold: the second takes over the media the first had held, and its end
  // gives the single release.
  EXPECT_EQ(holds_.load(), 1);
  EXPECT_EQ(releases_.load(), 1);
  EXPECT_EQ(hides_.load(), 1);
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
}

TEST_F(NarrationTest, StopSpeakingClearsTheFlagsAndResumesButLeavesTheOverlay) {
  // Set while the first of four chunks plays. A stop is not an error: the call still succeeds, and
  // the other three chunks are never played.
  during_[0] = [&](const tts::SpeechTurn&) { controls_.stop->value = true; };  // stop_speaking
  ASSERT_TRUE(narrate_text(deps_, sentences(4), std::nullopt));
  EXPECT_EQ(played_.size(), 1u);
  EXPECT_FALSE(overlay::NARRATION_SPEAKING.load());
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
  EXPECT_EQ(releases_.load(), 1);
  EXPECT_EQ(hides_.load(), 0) << "the overlay stays as the stopper left it";
}

// Chunk 2 is fetched ahead, but its error counts only when its turn comes, so chunks 0 and 1 are
// still played. Unlike a stop, a failure hides the overlay.
TEST_F(NarrationTest, AFailedFetchEndsTheNarrationWithItsErrorAfterTheChunksBefore) {
  fail_.insert("Line 2 ");
  auto spoken = narrate_text(deps_, sentences(5), std::nullopt);
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error(), "Orvalo TTS speech error (500): no");
  EXPECT_EQ(played_.size(), 2u);
  EXPECT_EQ(hides_.load(), 1);
  EXPECT_EQ(releases_.load(), 1);
  EXPECT_FALSE(overlay::NARRATION_SPEAKING.load());
}

TEST_F(NarrationTest, PrewarmFetchesEachLineAndANewerOneRetiresIt) {
  logging::LogCapture logs;
  // `fetch_add` returns the old value, so adding 1 gives the generation now current. The caller
  // claims it first, and the pre-warm runs on only while it stays the newest.
  const auto first = NARRATION_PREWARM_GENERATION.fetch_add(1) + 1;
  prewarm_narration_chunks(deps_, {"  First line.  ", "Second line."}, std::nullopt, first);
  EXPECT_TRUE(logs.contains("narration prewarm: 2 chunks ready (en)"));
  EXPECT_EQ(started_, (std::vector<std::string>{"First line.", "Second line."}));
  // The log line says "en" for a missing language, but the fetch is still handed no language.
  EXPECT_EQ(languages_[0], std::nullopt);

  // A newer pre-warm is asked for while the older one fetches its first chunk.
  const auto older = NARRATION_PREWARM_GENERATION.fetch_add(1) + 1;
  auto fetch = deps_.fetch;
  // The wrapper holds its own copy of the first fetch; calling `deps_.fetch` from inside would
  // call itself. It raises the generation during "One.", so that chunk still counts as fetched and
  // the pre-warm retires after 1 of 3.
  deps_.fetch = [&, fetch](const std::string& c, const std::optional<std::string>& v,
                           const std::optional<std::string>& l, const core::CancelToken& t) {
    NARRATION_PREWARM_GENERATION.fetch_add(1);
    return fetch(c, v, l, t);
  };
  prewarm_narration_chunks(deps_, {"One.", "Two.", "Three."}, "fr", older);
  EXPECT_TRUE(logs.contains("narration prewarm retired after 1 chunks (a newer one started)"));

  fail_.insert("Beta.");
  // The plain fetch must be back, or the wrapper would retire this pre-warm at "Alpha." before
  // "Beta." could fail.
  deps_.fetch = fetch;
  const auto failing = NARRATION_PREWARM_GENERATION.fetch_add(1) + 1;
  prewarm_narration_chunks(deps_, {"Alpha.", "Beta.", "Gamma."}, "fr", failing);
  EXPECT_TRUE(logs.contains("narration prewarm stopped after 1 chunks: Orvalo TTS speech error (500): no"));
}

}  // namespace
}  // namespace orvalo::read_aloud
