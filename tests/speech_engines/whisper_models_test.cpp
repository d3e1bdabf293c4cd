// The Whisper engine on the generated tiny random-weight ggml model and the real jfk.wav: the
// text is meaningless, but loading, the full run, segments and language detection are real.
#include <gtest/gtest.h>

#include <atomic>
#include <whisper.h>

#include <filesystem>

#include "logging/log.h"
#include "speech_engines/src/engines/loaded_engine.h"
#include "speech_engines/src/engines/text.h"
#include "speech_engines/src/engines/whisper_engine.h"
#include "support/process.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
namespace se = orvalo::speech_engines;
using orvalo::logging::LogCapture;
using se::WhisperEngine;

namespace {

fs::path tiny_model() { return orvalo::testing::test_models_dir() / "whisper" / "ggml-tiny-random.bin"; }

const std::vector<float>& jfk() {
  static const std::vector<float> samples = orvalo::testing::read_audio(orvalo::testing::jfk_wav_path()).samples;
  return samples;
}

}  // namespace

TEST(WhisperEngine, TranscribesJfkWithSegmentsAndDetectedLanguage) {
  WhisperEngine engine;
  LogCapture log;
  auto loaded = engine.load_model(tiny_model());
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_TRUE(log.contains("whisper system info: "));
  EXPECT_TRUE(log.contains("whisper_model_load"));  // whisper.cpp's own lines reach our log
  EXPECT_EQ(engine.loaded_model_path(), tiny_model());

  se::WhisperRunParameters run;  // no language: detect
  auto result = engine.transcribe_samples(jfk(), run);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_TRUE(result->language.has_value());
  EXPECT_FALSE(result->language->empty());
  ASSERT_TRUE(result->segments.has_value());
  std::string joined;
  for (const auto& seg : *result->segments) {
    joined += seg.text;
    EXPECT_LE(seg.start, seg.end);
  }
  EXPECT_EQ(result->text, std::string(se::text::trim(joined)));

  run.language = "en";  // a given language is not reported back
  auto english = engine.transcribe_samples(jfk(), run);
  ASSERT_TRUE(english) << english.error().display();
  EXPECT_FALSE(english->language.has_value());
}

TEST(WhisperEngine, TooShortInputGivesNoSegmentsAndEmptyText) {
  WhisperEngine engine;
  ASSERT_TRUE(engine.load_model(tiny_model()));
  se::WhisperRunParameters run;
  run.language = "en";
  auto result = engine.transcribe_samples(std::vector<float>(800, 0.0f), run);  // 50 ms: whisper.cpp skips it
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "");
  ASSERT_TRUE(result->segments.has_value());
  EXPECT_TRUE(result->segments->empty());
}

TEST(WhisperEngine, LoadErrors) {
  WhisperEngine engine;
  EXPECT_EQ(engine.transcribe_samples(jfk(), {}).error().display(), "Model not loaded. Call load_model() first.");
  EXPECT_EQ(engine.load_model("/nonexistent/ggml-missing.bin").error().display(),
            "Failed to create a new whisper context.");
  std::string with_nul = "/tmp/model";
  with_nul += '\0';
  with_nul += "x.bin";
  EXPECT_EQ(engine.load_model(fs::path(with_nul)).error().display(),
            "A null byte was detected in a user-provided string. Index: 10");
  EXPECT_FALSE(engine.is_loaded());
}

TEST(WhisperEngine, AbortBeforeTheRunFailsAndTheNextRunWorks) {
  WhisperEngine engine;
  ASSERT_TRUE(engine.load_model(tiny_model()));
  std::atomic<bool> cancel{true};
  se::WhisperRunParameters run;
  run.language = "en";
  run.abort = &cancel;
  auto aborted = engine.transcribe_samples(jfk(), run);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().kind, se::WhisperErrorKind::GenericError);
  EXPECT_LT(aborted.error().code, 0);
  EXPECT_NE(aborted.error().code, -1);
  EXPECT_TRUE(aborted.error().display().starts_with("Generic whisper error. Varies depending on the function. Error code: -"));

  cancel.store(false);
  auto next = engine.transcribe_samples(jfk(), run);
  EXPECT_TRUE(next) << next.error().display();
}

TEST(WhisperEngine, SlotReleaseFreesStateAndContext) {
  se::LoadedEngine slot{std::in_place_type<WhisperEngine>};
  ASSERT_TRUE(std::get<WhisperEngine>(slot).load_model(tiny_model()));
  se::drop_loaded_engine(slot);
  auto& engine = std::get<WhisperEngine>(slot);
  EXPECT_FALSE(engine.is_loaded());
  EXPECT_FALSE(engine.loaded_model_path());
  EXPECT_TRUE(engine.transcribe_samples(jfk(), {}).error().kind == se::WhisperErrorKind::ModelNotLoaded);
  ASSERT_TRUE(engine.load_model(tiny_model()));  // reusable after release
}

TEST(GeneratedModels, WhisperFileLoadsAsAMultilingualModel) {
  const fs::path file = tiny_model();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(file.c_str(), params);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(whisper_model_n_vocab(ctx), 51865);
  EXPECT_EQ(whisper_is_multilingual(ctx), 1);
  EXPECT_EQ(whisper_model_n_mels(ctx), 80);
  EXPECT_EQ(whisper_model_n_audio_ctx(ctx), 1500);
  EXPECT_EQ(whisper_model_n_audio_state(ctx), whisper_model_n_text_state(ctx));
  EXPECT_STREQ(whisper_token_to_str(ctx, 33), "A");  // printable ASCII from id 0 = ' '
  whisper_free(ctx);
  EXPECT_LT(fs::file_size(file), 4u * 1024 * 1024);
}

TEST(GeneratedModels, WhisperCliRunsTheTinyModelOnJfk) {
  auto result = orvalo::testing::run_process(
      {orvalo::testing::whisper_cli_path().string(), "-m", (tiny_model()).string(), "-f",
       orvalo::testing::jfk_wav_path().string(), "-t", "2", "-l", "auto", "-np"},
      {.timeout = std::chrono::seconds(120)});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
}
