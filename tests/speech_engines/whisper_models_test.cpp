// The Whisper engine on the generated tiny scripted ggml model and the real jfk.wav: whisper.cpp's
// mel spectrogram, encoder, language detection and beam-search decoder run for real, and the
// decoder's token chain spells one known sentence, so the text that comes back can be checked.
#include <gtest/gtest.h>

#include <atomic>
#include <whisper.h>

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "speech_engines/src/engines/loaded_engine.h"
#include "speech_engines/src/engines/text.h"
#include "speech_engines/src/engines/whisper_engine.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
namespace se = orvalo::speech_engines;
using orvalo::logging::LogCapture;
using se::WhisperEngine;

namespace {

using orvalo::testing::kScriptedWhisperSentence;

fs::path tiny_model() { return orvalo::testing::scripted_whisper_model_path(); }

const std::vector<float>& jfk() {
  static const std::vector<float> samples = orvalo::testing::read_audio(orvalo::testing::jfk_wav_path()).samples;
  return samples;
}

// What whisper-cli prints for `wav` with the engine's decoding settings, timestamps off, trimmed.
std::string cli_text(const fs::path& wav, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{orvalo::testing::whisper_cli_path().string(),
                                "-m", tiny_model().string(), "-f", wav.string(), "-t", "2", "-bs", "3", "-bo", "1",
                                "-nth", "0.2", "-sns", "-nfa", "-nt", "-np"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto result = orvalo::testing::run_process(argv, {.timeout = std::chrono::seconds(120)});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return std::string(se::text::trim(result.out));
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
  EXPECT_EQ(result->language, "en");
  EXPECT_EQ(result->text, kScriptedWhisperSentence);
  ASSERT_TRUE(result->segments.has_value());
  ASSERT_EQ(result->segments->size(), 1u);
  // No closing timestamp: whisper.cpp ends the segment with its 30 s window.
  EXPECT_EQ(result->segments->front().start, 0.0f);
  EXPECT_EQ(result->segments->front().end, 30.0f);
  EXPECT_EQ(result->segments->front().text, " " + std::string(kScriptedWhisperSentence));

  run.language = "en";  // a given language is not reported back
  auto english = engine.transcribe_samples(jfk(), run);
  ASSERT_TRUE(english) << english.error().display();
  EXPECT_FALSE(english->language.has_value());
  EXPECT_EQ(english->text, kScriptedWhisperSentence);

  run.initial_prompt = "fellow Americans, ask not";  // the prompt goes before the start token
  auto prompted = engine.transcribe_samples(jfk(), run);
  ASSERT_TRUE(prompted) << prompted.error().display();
  EXPECT_EQ(prompted->text, kScriptedWhisperSentence);
}

TEST(WhisperEngine, SameSentenceAsWhisperCliOnJfkAndOnSilence) {
  orvalo::testing::TempEnv env;
  const fs::path silence_wav = env.root() / "silence.wav";
  orvalo::testing::write_wav16(silence_wav, {.sample_rate = 16000, .channels = 1,
                                             .samples = std::vector<float>(32000, 0.0f)});
  WhisperEngine engine;
  ASSERT_TRUE(engine.load_model(tiny_model()));
  se::WhisperRunParameters run;
  run.language = "en";
  for (const fs::path& wav : {orvalo::testing::jfk_wav_path(), silence_wav}) {
    SCOPED_TRACE(wav.string());
    auto ours = engine.transcribe_samples(orvalo::testing::read_audio(wav).samples, run);
    ASSERT_TRUE(ours) << ours.error().display();
    EXPECT_EQ(ours->text, cli_text(wav, {"-l", "en"}));
    // The decoder does not listen: silence gets the sentence too, from whisper.cpp as from us.
    EXPECT_EQ(ours->text, kScriptedWhisperSentence);
  }
}

// Forty seconds are two 30-second windows for whisper.cpp: the text holds the segments of both,
// in order, the same words whisper-cli prints (one line a segment there, one text here).
TEST(WhisperEngine, FortySecondsGiveTheTextOfEveryWindowAsWhisperCli) {
  orvalo::testing::TempEnv env;
  std::vector<float> samples;
  while (samples.size() < 40 * 16000) samples.insert(samples.end(), jfk().begin(), jfk().end());
  samples.resize(40 * 16000);
  const fs::path wav = env.root() / "forty.wav";
  orvalo::testing::write_wav16(wav, {.sample_rate = 16000, .channels = 1, .samples = samples});
  WhisperEngine engine;
  ASSERT_TRUE(engine.load_model(tiny_model()));
  se::WhisperRunParameters run;
  run.language = "en";
  auto ours = engine.transcribe_samples(orvalo::testing::read_audio(wav).samples, run);
  ASSERT_TRUE(ours) << ours.error().display();
  ASSERT_TRUE(ours->segments.has_value());
  ASSERT_EQ(ours->segments->size(), 2u);
  EXPECT_EQ(ours->segments->at(1).start, 30.0f);
  auto words = [](std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        if (!word.empty()) out.push_back(std::exchange(word, {}));
      } else {
        word += c;
      }
    }
    if (!word.empty()) out.push_back(word);
    return out;
  };
  EXPECT_EQ(words(ours->text), words(cli_text(wav, {"-l", "en"})));
  EXPECT_EQ(ours->text, std::string(kScriptedWhisperSentence) + " " + std::string(kScriptedWhisperSentence));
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
  EXPECT_STREQ(whisper_token_to_str(ctx, whisper_token_beg(ctx) - 1), "[_NOT_]");
  EXPECT_EQ(whisper_token_beg(ctx), 50364);  // the ids the generator's chain is written against
  EXPECT_EQ(whisper_token_transcribe(ctx), 50359);
  EXPECT_EQ(whisper_token_translate(ctx), 50358);
  EXPECT_EQ(whisper_token_eot(ctx), 50257);
  EXPECT_EQ(whisper_token_sot(ctx), 50258);
  EXPECT_EQ(whisper_token_lang(ctx, whisper_lang_id("en")), 50259);
  whisper_free(ctx);
  EXPECT_LT(fs::file_size(file), 4u * 1024 * 1024);
}

TEST(GeneratedModels, WhisperCliSaysTheSentenceOnJfkWithTimestampsAndLanguageDetection) {
  auto result = orvalo::testing::run_process(
      {orvalo::testing::whisper_cli_path().string(), "-m", (tiny_model()).string(), "-f",
       orvalo::testing::jfk_wav_path().string(), "-t", "2", "-l", "auto"},
      {.timeout = std::chrono::seconds(120)});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(se::text::trim(result.out),
            "[00:00:00.000 --> 00:00:30.000]   " + std::string(kScriptedWhisperSentence));
  EXPECT_NE(result.err.find("auto-detected language: en"), std::string::npos) << result.err;
}
