// Speech synthesis routing with a fake on-device voice and the fake speech worker.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>

#include "overlay/overlay.h"
#include "settings/default_bindings.h"
#include "support/sample_sources.h"
#include "support/temp_env.h"
#include "tts/cache.h"
#include "tts/cache_folder.h"
#include "tts/speech_worker_fixture.h"
#include "tts/synthesis.h"

namespace orvalo::tts::test {
namespace {

namespace fs = std::filesystem;
using settings::TranscriptionMode;
using settings::TtsProvider;

// The settings go out as a copy of value, so a test changes them by assigning to value between
// calls, and the next read sees the change. Only get_settings counts in reads; writing replaces
// the whole value and leaves the count alone.
class FakeSettings final : public settings::SettingsAccess {
 public:
  settings::AppSettings value;
  int reads = 0;
  settings::AppSettings get_settings() override {
    ++reads;
    return value;
  }
  void write_settings(settings::AppSettings s) override { value = std::move(s); }
};

// The audio bytes as a string for comparing. The length comes from the iterators, so WAV data with
// zero bytes in it is not cut short.
std::string text_of(const SpeechAudio& a) { return {a.audio.begin(), a.audio.end()}; }

// Adds settings and an on-device voice to the worker fixture. synthesize() and the mode questions
// take deps_s_, which picks between the two voices; cloud_speech() and narration_speech() take the
// base's deps_ and never touch the settings here.
class SynthesisTest : public SpeechWorkerTest {
 protected:
  void SetUp() override {
    // Has to come first: it fills deps_, which is copied into deps_s_.client further down.
    SpeechWorkerTest::SetUp();
    (void)use_test_cache_folder();
    // The flag is global to the process, so it is cleared before each test as well as after it;
    // left on, it would send local-mode tests to the narration voice.
    overlay::ONBOARDING_ACTIVE = false;
    local_.selected_voice = [](const settings::AppSettings& s) { return s.local_voice; };
    // The counter goes up before the error check, so failing calls count too. The marks carry the
    // text back, which makes the answers for different texts differ.
    local_.synthesize = [this](const std::string& text) -> std::expected<SpeechAudio, std::string> {
      ++local_calls_;
      if (local_error_) return std::unexpected(*local_error_);
      return SpeechAudio{{'R', 'I', 'F', 'F'}, nlohmann::json::array({{{"word", text}, {"t0", 0}, {"t1", 10}}})};
    };
    // A copy: a test that later changes deps_ has not changed what synthesize() uses, and must set
    // deps_s_.client as well.
    deps_s_.client = deps_;
    deps_s_.settings = &settings_;
    deps_s_.on_device = &local_;
  }
  void TearDown() override {
    overlay::ONBOARDING_ACTIVE = false;
    SpeechWorkerTest::TearDown();
  }
  // Looks into the cache directly, so asking neither adds a request at the worker nor calls the
  // on-device voice.
  bool cached(const std::string& voice_key, const std::string& text) {
    return cache_read(cache_key(voice_key, text)).has_value();
  }

  FakeSettings settings_;
  OnDeviceVoice local_;
  std::atomic<int> local_calls_{0};
  // While set, the on-device voice fails with this text on every call.
  std::optional<std::string> local_error_;
  SynthesisDeps deps_s_;
};

// Onboarding outranks both modes, although each says Local here. The voice and language come from
// the settings, not from the caller.
TEST_F(SynthesisTest, OnboardingSpeaksTheNarrationVoiceEvenInLocalMode) {
  settings_.value.transcription_mode = TranscriptionMode::Local;
  settings_.value.read_aloud_transcription_mode = TranscriptionMode::Local;
  settings_.value.tts_voice = "beatrice_32";
  settings_.value.app_language = "de";
  overlay::ONBOARDING_ACTIVE = true;
  script({speech_json("narrated")});

  auto r = synthesize("Willkommen.", "caller_voice", true, deps_s_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(text_of(*r), "narrated");
  EXPECT_EQ(local_calls_, 0);
  // The whole body is compared, so the test also fails if the caller's voice or the continuation
  // flag, true in this call, were sent along.
  EXPECT_EQ(last_body(), nlohmann::json::parse(R"({"text":"Willkommen.","narration":true,"voice":"beatrice_32","language":"de"})"));
  EXPECT_TRUE(cached("narration|beatrice_32|de", "Willkommen."));
  // The same chunk again comes from the cache.
  ASSERT_TRUE(synthesize("Willkommen.", "other", false, deps_s_));
  EXPECT_EQ(server_.request_count(), 1u);
}

// Two ways to have no voice: no provider although a voice is stored, and a provider with a voice
// of white space only. The language is blank too, where the ideographic space U+3000 counts as
// white space.
TEST_F(SynthesisTest, NoProviderAndABlankLanguageSendOnlyTextAndNarration) {
  const std::pair<TtsProvider, std::string> cases[] = {{TtsProvider::None, "beatrice_32"},
                                                       {TtsProvider::Speechify, " \t"}};
  for (const auto& [provider, voice] : cases) {
    settings_.value.tts_provider = provider;
    settings_.value.tts_voice = voice;
    settings_.value.app_language = " \u3000";
    overlay::ONBOARDING_ACTIVE = true;
    // The voice makes the text differ per case. Both cases share the key prefix
    // "narration|default|en", so with one text the second would be answered from the cache and
    // last_body() would still show the first request.
    const std::string text = "Hello there " + voice + ".";
    auto r = synthesize(text, "caller_voice", false, deps_s_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(last_body(), (nlohmann::json{{"text", text}, {"narration", true}}));
    EXPECT_TRUE(cached("narration|default|en", text));
  }
}

TEST_F(SynthesisTest, NarrationSpeechKeysByVoiceAndLanguage) {
  ASSERT_TRUE(narration_speech("One.", "nova", std::nullopt, deps_));
  EXPECT_EQ(last_body(), (nlohmann::json{{"text", "One."}, {"narration", true}, {"voice", "nova"}}));
  EXPECT_TRUE(cached("narration|nova|en", "One."));
  // The text is the same as before, yet this is a second request: "narration|nova|en" and
  // "narration|default|fr" are separate entries.
  ASSERT_TRUE(narration_speech("One.", std::nullopt, "fr", deps_));
  EXPECT_EQ(last_body(), (nlohmann::json{{"text", "One."}, {"narration", true}, {"language", "fr"}}));
  EXPECT_TRUE(cached("narration|default|fr", "One."));
  EXPECT_EQ(server_.request_count(), 2u);
}

// The read-aloud mode decides when it is set, so Local wins over the Cloud transcription mode.
TEST_F(SynthesisTest, LocalModeIgnoresTheCallersVoiceAndKeysByTheLocalVoice) {
  settings_.value.transcription_mode = TranscriptionMode::Cloud;
  settings_.value.read_aloud_transcription_mode = TranscriptionMode::Local;
  settings_.value.local_voice = "af_heart";

  auto first = synthesize("Hello world.", "beatrice_32", false, deps_s_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(text_of(*first), "RIFF");  // WAV bytes, although the entry's file ends in ".mp3"
  EXPECT_EQ(local_calls_, 1);
  // The file name is spelled out to pin how keys are built; with another scheme, entries already
  // on disk would no longer be found.
  EXPECT_TRUE(fs::exists(*tts_cache_dir() / "3e72e693f4dadee3-12.mp3"));

  // Another caller voice: the same entry.
  auto again = synthesize("Hello world.", "somebody_else", true, deps_s_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(local_calls_, 1);

  // Another local voice misses; the settings are read afresh for the call.
  settings_.value.local_voice = "am_adam";
  ASSERT_TRUE(synthesize("Hello world.", "beatrice_32", false, deps_s_));
  EXPECT_EQ(local_calls_, 2);
  EXPECT_TRUE(cached("local:am_adam", "Hello world."));
  EXPECT_EQ(server_.request_count(), 0u);
}

// The continuation flag is sent to the worker but is not part of the key, so whichever variant is
// asked for first serves both.
TEST_F(SynthesisTest, ContinuationTrueAndFalseShareOneEntry) {
  settings_.value.transcription_mode = TranscriptionMode::Cloud;
  script({speech_json("cloud audio", R"([{"t0":0,"t1":5}])")});
  auto first = synthesize("Second chunk.", "beatrice_32", true, deps_s_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(last_body(), (nlohmann::json{{"text", "Second chunk."}, {"voice", "beatrice_32"}, {"continuation", true}}));
  // Answered with the audio made for continuation true; the request count below stays at one.
  auto second = synthesize("Second chunk.", "beatrice_32", false, deps_s_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_TRUE(cached("beatrice_32", "Second chunk."));
  // cloud_speech alone uses the same entry.
  ASSERT_TRUE(cloud_speech("Second chunk.", "beatrice_32", false, deps_));
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(local_calls_, 0);
}

TEST_F(SynthesisTest, AFailureCachesNothing) {
  settings_.value.transcription_mode = TranscriptionMode::Cloud;
  // A single scripted reply repeats, so the client meets the same 500 however often it asks.
  script({status_reply(500, "boom")});
  auto cloud = synthesize("Failing.", "beatrice_32", false, deps_s_);
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error(), "Orvalo TTS speech error (500 Internal Server Error): boom");
  EXPECT_FALSE(fs::exists(cache_paths(cache_key("beatrice_32", "Failing."))->second));

  settings_.value.transcription_mode = TranscriptionMode::Local;
  local_error_ = "On-device synthesis task failed: gone";
  auto local = synthesize("Failing.", "beatrice_32", false, deps_s_);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "On-device synthesis task failed: gone");
  // The folder as a whole is checked, which covers the cloud failure above and the local one.
  EXPECT_TRUE(fs::is_empty(*tts_cache_dir()));

  // Until the on-device voice is installed, its seam answers the short code.
  auto deps = deps_s_;
  // Changed on a copy, so the fixture keeps its voice. The mode is still Local, which is what
  // leads synthesize() to the missing one.
  deps.on_device = nullptr;
  auto missing = synthesize("Failing.", "beatrice_32", false, deps);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "kokoro-not-installed");
  EXPECT_TRUE(fs::is_empty(*tts_cache_dir()));
}

TEST_F(SynthesisTest, SignInTestAndCloudModeRule) {
  struct Case {
    bool onboarding;
    TranscriptionMode mode;
    std::optional<TranscriptionMode> read_aloud_mode;
    bool signed_in;
    bool cloud;
    bool needs_sign_in;
  };
  // An unset read-aloud mode falls back to the transcription mode. Sign-in is needed only for
  // cloud speech outside onboarding without a session: Local with read-aloud Cloud and no session
  // gives true and true, while onboarding gives cloud but no sign-in.
  const Case cases[] = {
      {true, TranscriptionMode::Local, TranscriptionMode::Local, false, true, false},
      {true, TranscriptionMode::Cloud, std::nullopt, false, true, false},
      {false, TranscriptionMode::Local, std::nullopt, false, false, false},
      {false, TranscriptionMode::Cloud, std::nullopt, false, true, true},
      {false, TranscriptionMode::Cloud, std::nullopt, true, true, false},
      {false, TranscriptionMode::Local, TranscriptionMode::Cloud, false, true, true},
      {false, TranscriptionMode::Cloud, TranscriptionMode::Local, false, false, false},
  };
  for (const auto& c : cases) {
    overlay::ONBOARDING_ACTIVE = c.onboarding;
    settings_.value.transcription_mode = c.mode;
    settings_.value.read_aloud_transcription_mode = c.read_aloud_mode;
    // SetUp signs in and the session outlasts each row, so signed-out rows have to clear it.
    if (c.signed_in) sign_in();
    else auth_.sessions().set(std::nullopt);
    // The row's index for the failure message; this works only because c is a reference into the
    // array, not a copy.
    const int at = static_cast<int>(&c - cases);
    EXPECT_EQ(is_read_aloud_cloud_mode(deps_s_), c.cloud) << at;
    EXPECT_EQ(cloud_voice_needs_sign_in(deps_s_), c.needs_sign_in) << at;
  }
}

// A blank voice, the no-break space included, counts as none, and without a provider a stored
// voice is ignored.
TEST_F(SynthesisTest, ConfiguredCloudVoice) {
  const std::tuple<TtsProvider, std::string, std::optional<std::string>> cases[] = {
      {TtsProvider::Speechify, "beatrice_32", "beatrice_32"},
      {TtsProvider::Speechify, " nova ", " nova "},  // as stored, untrimmed
      {TtsProvider::Speechify, "", std::nullopt},
      {TtsProvider::Speechify, "\u00a0\n", std::nullopt},
      {TtsProvider::None, "beatrice_32", std::nullopt},
  };
  for (const auto& [provider, voice, expected] : cases) {
    settings_.value.tts_provider = provider;
    settings_.value.tts_voice = voice;
    EXPECT_EQ(configured_cloud_voice(deps_s_), expected) << voice;
  }
  // Every call reads the settings again.
  const int before = settings_.reads;
  (void)configured_cloud_voice(deps_s_);
  (void)is_read_aloud_cloud_mode(deps_s_);
  EXPECT_EQ(settings_.reads, before + 2);
}

// With the real decoder: an answer that does not decode is handed on (playback reports it) but
// not kept, so the same text asks again and keeps the audio that does decode; an entry that no
// longer decodes counts as a miss. The same holds for the on-device voice.
TEST_F(SynthesisTest, OnlyAudioThatDecodesIsCached) {
  const auto wav_bytes = testing::float_wav(testing::sine(440.0, 24000, 2400), 1, 24000);
  const std::string wav(wav_bytes.begin(), wav_bytes.end());
  // Affects only the direct calls below; deps_s_.client still holds the decoder that takes any
  // bytes.
  deps_.decode = {};
  // The second reply repeats, so the narration request further down gets the WAV too.
  script({speech_json("<html>502 Bad Gateway</html>"), speech_json(wav)});

  auto first = cloud_speech("Hello.", "nova", false, deps_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(text_of(*first), "<html>502 Bad Gateway</html>");
  EXPECT_FALSE(cached("nova", "Hello."));
  auto second = cloud_speech("Hello.", "nova", false, deps_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(text_of(*second), wav);
  auto third = cloud_speech("Hello.", "nova", false, deps_);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(server_.request_count(), 2u);  // from the cache now
  EXPECT_EQ(text_of(*third), wav);

  // An entry that does not decode (kept by an older version) is asked for again and replaced.
  const std::string junk = "ID3 not really";
  // Planted under the key narration_speech() uses when neither voice nor language is given, so the
  // call below finds this entry first.
  cache_write(cache_key("narration|default|en", "Again."), std::vector<std::uint8_t>(junk.begin(), junk.end()),
              nlohmann::json::array());
  auto again = narration_speech("Again.", std::nullopt, std::nullopt, deps_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(server_.request_count(), 3u);
  EXPECT_EQ(text_of(*cache_read(cache_key("narration|default|en", "Again."))), wav);

  // The on-device voice's stand-in audio ("RIFF" alone) does not decode either.
  settings_.value.transcription_mode = TranscriptionMode::Local;
  settings_.value.local_voice = "af_heart";
  deps_s_.client.decode = {};
  ASSERT_TRUE(synthesize("Local words.", "nova", false, deps_s_));
  ASSERT_TRUE(synthesize("Local words.", "nova", false, deps_s_));
  // Both calls succeeded, but the second had to synthesize again because nothing was kept.
  EXPECT_EQ(local_calls_, 2);
  EXPECT_FALSE(cached("local:af_heart", "Local words."));
}

}  // namespace
}  // namespace orvalo::tts::test
