// The read-aloud warm-up on a fake speech worker (a fetch that stores what it fetched in the real
// speech cache, as the cloud client does) and a fake sleeper: what it fetches, when it gives way
// or retires, its events, the trim of the cache, and that a reading afterwards finds every chunk.
#include "read_aloud/warm_up.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "history/history_fixture.h"
#include "logging/log.h"
#include "overlay/overlay.h"
#include "read_aloud/session.h"
#include "support/fake_clock.h"
#include "support/recording_emitter.h"
#include "tts/cache.h"
#include "tts/cache_folder.h"

namespace orvalo::read_aloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// `n` sentences of about 610 bytes: each one a chunk of its own in the cloud chunking.
std::string sentences(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // The index makes each sentence different, so no two share a cache key. For 0 the start is 10
    // bytes and the filler 13: after 45 rounds it has 595, after 46 it has 608, and the full stop
    // and newline make 610.
    std::string s = "Sentence " + std::to_string(i);
    while (s.size() < 600) s += " filler words";
    out += s + ".\n";
  }
  return out;
}

// Each test runs the warm-up on its own thread, so everything has been recorded when warm()
// returns. Fetches write to the real cache code in a test folder, which lets a later warm-up or
// reading find them.
class WarmUpTest : public ::testing::Test {
 protected:
  WarmUpTest() {
    cache_ = tts::test::use_test_cache_folder();
    // These flags are global and steer the warm-up, so they are cleared here and again in the
    // destructor, whatever a test set in between.
    overlay::ONBOARDING_ACTIVE = false;
    overlay::READ_ALOUD_BUFFERING = false;
    overlay::READ_ALOUD_ACTIVE = false;
    auto s = settings::AppSettings::defaults();
    // Set explicitly because in Local mode the warm-up is skipped outside onboarding.
    s.transcription_mode = settings::TranscriptionMode::Cloud;
    settings_.write_settings(s);
    deps_.emitter = emitter_;
    // deps_ holds plain pointers to settings_ and sleeper_, which are members declared before it
    // and so outlive it.
    deps_.settings = &settings_;
    deps_.sleeper = &sleeper_;
    deps_.fetch = [this](const std::string& text, const std::string& voice,
                         bool continuation) -> std::expected<tts::SpeechAudio, std::string> {
      std::size_t n;
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        fetched_.push_back(text);
        continuations_.push_back(continuation);
        n = fetched_.size();
        // A failing call is already counted in fetched_, but it runs no hook and stores nothing in
        // the cache.
        if (n == fail_at_) return std::unexpected(std::string("Orvalo TTS speech error (503): busy"));
        // Copied under the lock and called after it is released: a hook may clear on_fetch_ while
        // it runs, which would destroy the function being executed, and one that calls fetched()
        // would lock mutex_ twice.
        hook = on_fetch_;
      }
      if (hook) hook();
      // The entry is the text plus 4 bytes, a size the trimming test counts on.
      const std::string audio = "mp3:" + text;
      tts::cache_write(tts::cache_key(voice, text), std::vector<std::uint8_t>(audio.begin(), audio.end()),
                       nlohmann::json::array());
      return tts::SpeechAudio{{audio.begin(), audio.end()}, nlohmann::json::array()};
    };
  }
  ~WarmUpTest() override {
    overlay::ONBOARDING_ACTIVE = false;
    overlay::READ_ALOUD_BUFFERING = false;
  }

  void warm(const std::string& text, const std::string& voice = "beatrice_32") {
    // fetch_add returns the old value, so the 1 is added again: from 7 the counter goes to 8 and 8
    // is passed, which makes this warm-up the newest.
    warm_up_read_aloud(deps_, text, voice, WARM_GENERATION.fetch_add(1) + 1);
  }
  // Counts attempts, the failed one included.
  std::size_t fetched() {
    std::lock_guard lock(mutex_);
    return fetched_.size();
  }
  void set_mode(settings::TranscriptionMode mode) {
    auto s = settings_.get_settings();
    s.transcription_mode = mode;
    settings_.write_settings(s);
  }

  fs::path cache_;
  // Must stay above sleeper_, which is built from it.
  testing::FakeClock clock_;
  testing::FakeSleeper sleeper_{clock_};
  std::shared_ptr<testing::RecordingEmitter> emitter_ = std::make_shared<testing::RecordingEmitter>();
  testing::MemorySettings settings_;
  logging::LogCapture logs_;
  WarmUpDeps deps_;
  std::mutex mutex_;
  std::vector<std::string> fetched_;
  std::vector<bool> continuations_;
  std::size_t fail_at_ = 0;  // the n-th fetch (from 1) fails; 0: none
  std::function<void()> on_fetch_;
};

TEST_F(WarmUpTest, ALongDocumentIsWarmedOnlyForItsFirstTwoHundredChunks) {
  const std::string text = sentences(250);
  // The counts below hold only if each sentence is a chunk of its own, so that is checked first.
  ASSERT_EQ(prepare_reading(text, false).chunks.size(), 250u);
  warm(text);
  EXPECT_EQ(fetched(), 200u);
  EXPECT_TRUE(logs_.contains("read_aloud: warm-up covering first 200 of 250 chunks; the rest synthesize on demand"));
  EXPECT_TRUE(logs_.contains("read_aloud: warming 200 of 250 chunks (voice=beatrice_32)"));
  const auto progress = emitter_->named("read-aloud-warm-progress");
  ASSERT_EQ(progress.size(), 200u);
  EXPECT_EQ(progress.back().window, "main");
  // The total is the 200 chunks to be warmed, not the 250 of the document.
  EXPECT_EQ(progress.back().payload, (nlohmann::json{{"done", 200}, {"total", 200}}));
  const auto done = emitter_->named("read-aloud-warm-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload, 200);
  EXPECT_TRUE(std::all_of(continuations_.begin(), continuations_.end(), [](bool c) { return !c; }))
      << "no reading is open";
}

TEST_F(WarmUpTest, AWarmedDocumentIsAlreadyCachedTheSecondTime) {
  const std::string text = sentences(3);
  warm(text);
  ASSERT_EQ(fetched(), 3u);
  const auto events = emitter_->events().size();
  warm(text);
  EXPECT_EQ(fetched(), 3u);
  EXPECT_TRUE(logs_.contains("read_aloud: warm-up skipped — all 3 chunks already cached"));
  EXPECT_EQ(emitter_->events().size(), events) << "no event for a warm-up with nothing to fetch";
}

TEST_F(WarmUpTest, TheOnDeviceVoiceIsWarmedOnlyDuringOnboarding) {
  set_mode(settings::TranscriptionMode::Local);
  warm(sentences(2));
  EXPECT_EQ(fetched(), 0u);
  EXPECT_TRUE(logs_.contains("read_aloud: warm-up skipped — on-device voice synthesizes on demand"));
  EXPECT_TRUE(emitter_->events().empty());

  // The mode is still Local here; the onboarding flag alone brings the fetches back.
  overlay::ONBOARDING_ACTIVE = true;
  warm(sentences(2));
  EXPECT_EQ(fetched(), 2u) << "onboarding speaks in the cloud";
}

TEST_F(WarmUpTest, ANewerWarmUpRetiresTheOlderAtItsNextChunk) {
  const std::string first_text = sentences(4);
  // While the first warm-up fetches its first chunk, a newer document is asked for.
  on_fetch_ = [this] {
    // Cleared first so the hook fires once; left in place, it would retire the second warm-up
    // below as well.
    on_fetch_ = nullptr;
    WARM_GENERATION.fetch_add(1);
  };
  warm(first_text);
  // The chunk in progress is finished and reported, then the warm-up stops before the next one, so
  // there is one progress event and no done event.
  EXPECT_EQ(fetched(), 1u);
  EXPECT_TRUE(logs_.contains("read_aloud: warm-up retired (newer document)"));
  EXPECT_EQ(emitter_->count("read-aloud-warm-done"), 0u);
  EXPECT_EQ(emitter_->count("read-aloud-warm-progress"), 1u);

  warm("A second document. It is short.");
  const auto done = emitter_->named("read-aloud-warm-done");
  ASSERT_EQ(done.size(), 1u);
  // Both short sentences fit into one chunk.
  EXPECT_EQ(done[0].payload, 1);
}

TEST_F(WarmUpTest, AWaitingReadingIsGivenAtMostOneHundredPausesPerChunk) {
  overlay::READ_ALOUD_BUFFERING = true;
  warm(sentences(2));
  EXPECT_EQ(fetched(), 2u) << "fetched anyway after the pauses";
  const auto sleeps = sleeper_.sleeps();
  // 2 chunks with 100 pauses each. At 200 ms a pause, that is 20 s per chunk, spent on the fake
  // clock only.
  EXPECT_EQ(sleeps.size(), 200u);
  EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](auto d) { return d == 200ms; }));
}

TEST_F(WarmUpTest, AFailedFetchEndsTheWarmUpWithWhatWasFetched) {
  fail_at_ = 2;
  warm(sentences(4));
  // One success and one failed attempt, so progress and done below report 1 while the fetch count
  // is 2.
  EXPECT_EQ(fetched(), 2u) << "nothing after the failure";
  const auto progress = emitter_->named("read-aloud-warm-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload, (nlohmann::json{{"done", 1}, {"total", 4}}));
  const auto done = emitter_->named("read-aloud-warm-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload, 1);
  EXPECT_TRUE(logs_.contains("read_aloud: warm-up stopped after 1 chunks: Orvalo TTS speech error (503): busy"));
}

TEST_F(WarmUpTest, ACompleteWarmUpTrimsTheCacheOldestFirstAndNoFurther) {
  // 4 GiB + 1 byte of sparse ".mp3" files: the oldest (1 byte) goes with its ".json", no more.
  auto sparse = [&](const std::string& name, std::uintmax_t size, int age_hours) {
    const fs::path mp3 = cache_ / (name + ".mp3");
    std::ofstream(mp3).close();
    // Growing the file this way writes no data, so the test does not need 4 GiB of disk where
    // sparse files are supported.
    fs::resize_file(mp3, size);
    // Comes after the resize, which would set the time back to now and upset the order of age.
    fs::last_write_time(mp3, fs::file_time_type::clock::now() - std::chrono::hours(age_hours));
    std::ofstream(cache_ / (name + ".json")) << "[]";
  };
  constexpr std::uintmax_t kHalf = 2'147'483'648;
  // 1 + (2147483648 - 32) + 2147483648 + 32 is 4 GiB + 1. Dropping this one byte lands exactly on
  // 4 GiB, where the trim must stop. The ".json" files are left out of the sum: counted, they
  // would keep it above the limit and cost "older" as well.
  sparse("oldest", 1, 30);
  sparse("older", kHalf - 32, 20);
  sparse("old", kHalf, 10);
  warm("One short sentence to fetch.");  // adds a small entry of its own, the newest
  // The text has 28 bytes and the fake fetch puts 4 in front, which gives 32.
  const std::uintmax_t fresh = fs::file_size(tts::cache_paths(tts::cache_key("beatrice_32", "One short sentence to fetch."))->first);
  ASSERT_EQ(fresh, 32u) << "the four files come to 4 GiB + 1 byte";

  EXPECT_FALSE(fs::exists(cache_ / "oldest.mp3"));
  EXPECT_FALSE(fs::exists(cache_ / "oldest.json"));
  EXPECT_TRUE(fs::exists(cache_ / "older.mp3"));
  EXPECT_TRUE(fs::exists(cache_ / "older.json"));
  EXPECT_TRUE(fs::exists(cache_ / "old.mp3"));
}

TEST(SpeechCacheTrim, AtTheLimitNothingIsRemoved) {
  const fs::path folder = testing::make_temp_folder("trim");
  for (const char* name : {"a.mp3", "b.mp3", ".mp3", "c.json"}) {
    std::ofstream(folder / name) << std::string(100, 'x');
  }
  trim_speech_cache(folder, 300);  // "a" and "b" count (200 bytes); ".mp3" has no extension
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
  // 200 bytes are over 150, and one removal leaves 100. Which of the two goes is not checked, as
  // they are written almost at the same moment.
  trim_speech_cache(folder, 150);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
  fs::remove_all(folder);
}

// A warm-up of a text with zero-width characters, with a dictation language set, fills exactly
// the entries the reading of that text then asks for.
TEST_F(WarmUpTest, AReadingAfterTheWarmUpFindsEveryChunkInTheCache) {
  auto s = settings_.get_settings();
  s.selected_language = "fr";
  s.tts_voice = "beatrice_32";
  settings_.write_settings(s);
  // Used by both the warm-up and the session: with "fr" the voice becomes "fr_beatrice_32". The
  // voice is part of the cache key, so if only one side resolved it, every chunk would miss.
  const CloudVoiceResolver resolve = [](const std::string& language, const std::string& voice) {
    return language == "fr" ? std::string("fr_") + voice : voice;
  };
  deps_.cloud_voice = resolve;
  // The invisible characters sit at the start, in the middle and near the end; if the two sides
  // treated them differently, the chunk texts and with them the keys would differ.
  const std::string text = "Bonjour\u200B tout le monde.\uFEFF " + sentences(3) + "Fin\u200D du texte.";
  warm(text);
  // Without this, a warm-up that fetched nothing and a reading that asked for nothing would pass
  // the comparison below.
  ASSERT_GT(fetched(), 0u);

  std::size_t misses = 0, asked = 0;
  SessionDeps session;
  session.settings = &settings_;
  session.cloud_voice = resolve;
  session.needs_sign_in = [] { return false; };
  session.frontmost = [] { return frontmost_app::FrontmostApp{}; };
  session.controls = tts::PlaybackControls::fresh();
  session.turn_sleeper = std::make_shared<testing::FakeSleeper>(clock_);
  session.hold_media = [] {};
  session.release_media = [] {};
  std::mutex m;
  session.synthesize = [&](const std::string& chunk, const std::string& voice, bool,
                           const core::CancelToken&) -> std::expected<tts::SpeechAudio, std::string> {
    std::lock_guard lock(m);
    ++asked;
    // The only source of audio here is the cache; a miss is counted and returned as an error
    // instead of being fetched.
    if (auto hit = tts::cache_read(tts::cache_key(voice, chunk))) return *hit;
    ++misses;
    return std::unexpected(std::string("not cached"));
  };
  session.play = [](std::vector<std::uint8_t>, const std::optional<std::string>&,
                    const tts::SpeechTurn&) -> std::expected<void, std::string> { return {}; };
  ASSERT_TRUE(read_aloud_session(session, text));
  // Equal counts show that the reading cut the text into as many chunks as the warm-up did, and
  // zero misses that each had the same text and voice.
  EXPECT_EQ(asked, fetched());
  EXPECT_EQ(misses, 0u);
  EXPECT_FALSE(overlay::TTS_PLAYING.load());
}

}  // namespace
}  // namespace orvalo::read_aloud
