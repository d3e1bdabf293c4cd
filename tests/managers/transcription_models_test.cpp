// jfk.wav trimmed by the real Silero detector, transcribed by the tiny scripted Whisper model
// through the transcription manager with the real engine loader and its text chain.
#include <gtest/gtest.h>

#include "audio_toolkit/vad/silero_vad.h"
#include "audio_toolkit/vad/smoothed_detector.h"
#include "core/clock.h"
#include "core/strings.h"
#include "managers/transcription/manager.h"
#include "support/temp_env.h"
#include "support/test_data.h"
#include "transcription_fakes.h"

namespace orvalo::testing {
namespace {

// Cuts the silence before the first and after the last speech of `audio`, as judged by Silero at
// 0.3 with the recorder's smoothing (the first speech verdict carries its pre-roll).
std::vector<float> silero_trim(const std::vector<float>& audio) {
  namespace vad = audio_toolkit::vad;
  auto silero = vad::SileroVad::create(silero_model_path(), 0.3f);
  EXPECT_TRUE(silero) << (silero ? "" : silero.error().message);
  if (!silero) return {};
  vad::SmoothedDetector detector(std::make_unique<vad::SileroVad>(std::move(*silero)),
                                 {.pre_roll_frames = 15, .hangover_frames = 15, .onset_frames = 1});
  constexpr std::size_t kFrame = 480;
  std::optional<std::size_t> begin;
  std::size_t end = 0;
  for (std::size_t at = 0; at + kFrame <= audio.size(); at += kFrame) {
    auto verdict = detector.process_frame(std::span<const float>(audio).subspan(at, kFrame));
    EXPECT_TRUE(verdict);
    if (!verdict || !verdict->is_speech()) continue;
    if (!begin) begin = at + kFrame - verdict->samples.size();
    end = at + kFrame;
  }
  if (!begin) return {};
  return std::vector<float>(audio.begin() + static_cast<long>(*begin), audio.begin() + static_cast<long>(end));
}

TEST(TranscriptionEndToEnd, JfkThroughSileroAndTheScriptedWhisperModel) {
  TempEnv env;
  auto audio = read_audio(jfk_wav_path());
  ASSERT_EQ(audio.sample_rate, 16000);
  ASSERT_EQ(audio.channels, 1);
  auto speech = silero_trim(audio.samples);
  ASSERT_FALSE(speech.empty());
  EXPECT_LT(speech.size(), audio.samples.size());  // the silence at the end is gone
  EXPECT_GT(speech.size(), audio.samples.size() / 2);

  auto whisper_dir = scripted_whisper_model_path().parent_path();
  auto catalog = std::make_shared<FakeCatalog>(whisper_dir);
  catalog->add({"tiny", "Whisper Tiny (test)", scripted_whisper_model_path().filename().string(),
                tx::EngineType::Whisper, false, true},
               false);
  auto emitter = std::make_shared<ModelStateEmitter>();
  tx::AppSettings settings;
  settings.selected_model = "tiny";
  settings.selected_language = "en";
  settings.model_unload_timeout = tx::ModelUnloadTimeout::Immediately;
  settings.transcription_mode = tx::TranscriptionMode::Local;
  settings.dictionary = {{.from = "americans", .to = "Americans"}};

  tx::TranscriptionManagerDeps deps;
  deps.emitter = emitter;
  deps.catalog = catalog;
  deps.settings = [settings] { return settings; };
  tx::TranscriptionManager manager(std::move(deps));

  auto loaded = manager.load_model("tiny");
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_TRUE(manager.is_model_loaded());
  auto text = manager.transcribe(std::move(speech));
  ASSERT_TRUE(text) << text.error();
  // The engine's sentence after the text chain (here the dictionary entry).
  EXPECT_EQ(*text, "and so my fellow Americans");
  // Unloaded right after the run ("immediately").
  EXPECT_FALSE(manager.is_model_loaded());
  EXPECT_EQ(emitter->types(), (std::vector<std::string>{"loading_started", "loading_completed", "unloaded"}));
  EXPECT_EQ(emitter->payloads()[1]["model_name"], "Whisper Tiny (test)");

  // A missing model file is reported by the real path check, before any engine is built.
  catalog->add({"gone", "Gone", "ggml-gone.bin", tx::EngineType::Whisper, false, true}, false);
  auto missing = manager.load_model("gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Complete model file not found: gone");
  // A file that is not a model fails in the real engine loader.
  write_file(env.root() / "models" / "junk.bin", "not a ggml file");
  auto junk_catalog = std::make_shared<FakeCatalog>(env.root() / "models");
  junk_catalog->add({"junk", "Junk", "junk.bin", tx::EngineType::Whisper, false, true}, false);
  tx::TranscriptionManagerDeps junk_deps;
  junk_deps.emitter = emitter;
  junk_deps.catalog = junk_catalog;
  junk_deps.settings = [settings] { return settings; };
  tx::TranscriptionManager junk_manager(std::move(junk_deps));
  auto junk = junk_manager.load_model("junk");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("Failed to load whisper model junk: ")) << junk.error();
}

}  // namespace
}  // namespace orvalo::testing
