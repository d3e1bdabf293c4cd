// tts routing in on-device mode through the real engine: the speech is cached under the voice key
// "local:<voice>" and is a WAV file the speech decoder reads at 24 kHz mono.
#include <gtest/gtest.h>

#include "kokoro/kokoro.h"
#include "kokoro/kokoro_fixture.h"
#include "overlay/overlay.h"
#include "platform/audio_decoder.h"
#include "settings/store.h"
#include "tts/cache.h"
#include "tts/cache_folder.h"
#include "tts/synthesis.h"

namespace orvalo::kokoro::test {
namespace {

TEST(KokoroRouting, LocalModeSpeaksThroughTheEngineAndCachesUnderTheLocalVoiceKey) {
  testing::TempEnv env;
  (void)tts::test::use_test_cache_folder();
  overlay::ONBOARDING_ACTIVE = false;
  settings::reset_stores_for_tests();
  drop_kokoro_engine();
  FakeSettings settings;
  settings.value.transcription_mode = settings::TranscriptionMode::Local;
  settings.value.local_voice = "bf_emma";
  auto& host = kokoro_host();
  const auto saved = host;
  host.settings = &settings;
  host.engine = fixture_options(env.root());
  ModelFolder folder{*kokoro_model_dir(host)};
  folder.install();
  folder.put("pack_520_b.bin", "bf_emma.bin");
  install_on_device_voice();

  tts::SynthesisDeps deps;
  deps.settings = &settings;
  auto speech = tts::synthesize("hello world", "cloud-voice-unused", false, deps);
  ASSERT_TRUE(speech) << speech.error();
  auto hit = tts::cache_read(tts::cache_key("local:bf_emma", "hello world"));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, *speech);
  EXPECT_FALSE(tts::cache_read(tts::cache_key("local:af_heart", "hello world")).has_value());
  ASSERT_EQ(speech->marks.size(), 2u);
  EXPECT_EQ(speech->marks[1]["word"], "world");

  auto decoder = platform::AudioDecoder::open(speech->audio);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ((*decoder)->sample_rate(), 24000u);
  EXPECT_EQ((*decoder)->channels(), 1u);
  std::vector<float> decoded;
  while (auto s = (*decoder)->next()) decoded.push_back(*s);
  EXPECT_EQ(decoded.size(), (speech->audio.size() - 44) / 4);
  EXPECT_GT(mean(decoded), 0.25);  // bf_emma's style rows

  // A second call is answered from the cache: the engine is not asked again.
  drop_kokoro_engine();
  fs::remove_all(folder.dir);
  auto cached = tts::synthesize("hello world", "cloud-voice-unused", false, deps);
  ASSERT_TRUE(cached) << cached.error();
  EXPECT_EQ(*cached, *speech);
  // Not cached, files gone: the engine's own answer.
  auto missing = tts::synthesize("something else", "cloud-voice-unused", false, deps);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "kokoro-not-installed");

  host = saved;
  drop_kokoro_engine();
}

}  // namespace
}  // namespace orvalo::kokoro::test
