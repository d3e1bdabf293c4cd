// The Moonshine streaming engine on the generated models. base, endless and eos_first: the
// frontend makes one frame per full 1280-sample chunk; the decoder answers a token table indexed
// by its self-attention length ("hello world!" then eos; "a" forever; eos at once). scripted: the
// text is read from the audio through the frontend state, the cross keys and values, the fed
// token and the self-attention length (see gen_moonshine.py), and is checked against a bare
// ONNX Runtime loop run in 1280-sample chunks and over the whole recording as one chunk.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "logging/log.h"
#include "speech_engines/src/engines/loaded_engine.h"
#include "speech_engines/src/engines/moonshine/streaming_engine.h"
#include "support/moonshine_oracle.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
namespace se = orvalo::speech_engines;
using orvalo::logging::Level;
using orvalo::logging::LogCapture;
using se::moonshine::MoonshineStreamingEngine;

namespace {

fs::path kit(const char* variant) { return orvalo::testing::test_models_dir() / "moonshine" / variant; }

fs::path copy_kit(const orvalo::testing::TempEnv& env, const char* variant, const char* name) {
  fs::path dest = env.root() / name;
  fs::copy(kit(variant), dest, fs::copy_options::recursive);
  return dest;
}

std::string transcribe(const char* variant, size_t samples) {
  MoonshineStreamingEngine engine;
  auto loaded = engine.load_model(kit(variant));
  EXPECT_TRUE(loaded) << loaded.error().display();
  auto result = engine.transcribe_samples(std::vector<float>(samples, 0.25f));
  EXPECT_TRUE(result) << result.error().display();
  return result ? result->text : "<error>";
}

// Blocks of 2541 samples (33 frames of 77) that the scripted model reads as `ids`: block s holds
// ((ids[s] - ids[s - 1]) mod 16) / 100, with bos_id = 1 before the first.
std::vector<float> spoken(const std::vector<int64_t>& ids) {
  std::vector<float> samples;
  int64_t before = 1;
  for (int64_t id : ids) {
    const int64_t code = ((id - before) % 16 + 16) % 16;
    samples.insert(samples.end(), 2541, static_cast<float>(code) / 100.0f);
    before = id;
  }
  return samples;
}

}  // namespace

TEST(MoonshineStreaming, ScriptedTextEqualsTheBareLoopChunkedAndWhole) {
  MoonshineStreamingEngine engine;
  ASSERT_TRUE(engine.load_model(kit("scripted")));
  auto model = se::moonshine::MoonshineStreamingModel::create(kit("scripted"));
  ASSERT_TRUE(model) << model.error().display();
  orvalo::testing::MoonshineOracle bare(kit("scripted"));
  struct Case {
    std::vector<int64_t> ids;
    std::string text;
  };
  const Case cases[] = {
      {{3, 4, 11, 5}, "hello world again!"},  // ten chunks
      {{6}, "a"},                             // 2541 samples: two chunks against one
      {{4, 4, 3, 3}, "world world hello hello"},
      {{9, 10, 5}, "\u00e9!"},                 // a character split over two pieces
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto samples = spoken(c.ids);
    auto ids = model->generate(samples, 6.5f);
    ASSERT_TRUE(ids) << ids.error().display();
    EXPECT_EQ(*ids, c.ids);
    EXPECT_EQ(bare.run(samples, 1280), c.ids);
    EXPECT_EQ(bare.run(samples, samples.size()), c.ids);  // the whole recording as one chunk
    LogCapture log;
    auto result = engine.transcribe_samples(samples);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, c.text);
    EXPECT_TRUE(log.contains(fmt::format("EOS reached at step {}", c.ids.size())));
  }
  // Less than one block: no frame holds the first key, so eos comes first.
  auto short_ids = model->generate(std::vector<float>(2000, 0.02f), 6.5f);
  ASSERT_TRUE(short_ids);
  EXPECT_TRUE(short_ids->empty());
  EXPECT_TRUE(bare.run(std::vector<float>(2000, 0.02f), 1280).empty());
}

TEST(MoonshineStreaming, EncoderOutputNarrowerThanTheConfigurationIsAnError) {
  MoonshineStreamingEngine engine;
  ASSERT_TRUE(engine.load_model(kit("narrow_encoder")));
  auto result = engine.transcribe_samples(std::vector<float>(16000, 0.25f));  // 12 frames of 4 values
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Invalid state: " + (kit("narrow_encoder") / "encoder.onnx").string() +
                                          ": output 'encoded' holds 36 values, expected at least 48");
  EXPECT_TRUE(engine.is_loaded());
}

TEST(MoonshineStreaming, DecodesTheScriptedTokensAndStopsAtEos) {
  MoonshineStreamingEngine engine;
  ASSERT_TRUE(engine.load_model(kit("base")));
  LogCapture log;
  auto result = engine.transcribe_samples(std::vector<float>(16000, 0.25f));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "hello world!");
  EXPECT_FALSE(result->segments.has_value());
  EXPECT_FALSE(result->language.has_value());
  EXPECT_TRUE(log.contains("EOS reached at step 3"));
  EXPECT_TRUE(log.contains("Generated 3 tokens"));
  EXPECT_TRUE(log.contains("generate: 1.00s audio, memory_len=12, max_tokens=7"));
  EXPECT_TRUE(log.contains("Transcribing 16000 samples (1.00s) with streaming model"));
}

TEST(MoonshineStreaming, TokenBudgetBoundsAnEndlessDecoder) {
  EXPECT_EQ(transcribe("endless", 16000), "a a a a a a a");  // ceil(6.5 * 1) = 7
  std::string ten = transcribe("endless", 160000);         // ceil(6.5 * 10) = 65
  EXPECT_EQ(std::count(ten.begin(), ten.end(), 'a'), 65);
  EXPECT_EQ(transcribe("eos_first", 16000), "");
}

TEST(MoonshineStreaming, ChunksFramesAndEmptyInput) {
  MoonshineStreamingEngine engine;
  ASSERT_TRUE(engine.load_model(kit("base")));
  {
    LogCapture log;  // 2600 samples: chunks of 1280, 1280 and 40, so two frames
    auto result = engine.transcribe_samples(std::vector<float>(2600, 0.5f));
    ASSERT_TRUE(result);
    EXPECT_TRUE(log.contains("encode: total=2, stable=2, new=2, window_start=0, window_size=2"));
    EXPECT_TRUE(log.contains("compute_cross_kv: cross_len=2"));
    EXPECT_TRUE(log.contains("encode: cross KV invalidated, memory_len=2"));
  }
  {
    LogCapture log;  // no samples: nothing runs and the text is empty
    auto result = engine.transcribe_samples({});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "");
    EXPECT_FALSE(log.contains("encode:"));
    EXPECT_FALSE(log.contains("compute_cross_kv"));
  }
  {
    LogCapture log;  // a partial chunk alone makes no frame, so nothing is decoded
    auto result = engine.transcribe_samples(std::vector<float>(1000, 0.5f));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "");
    EXPECT_FALSE(log.contains("Generated"));
  }
}

TEST(MoonshineStreaming, OrtFileIsPreferredOverOnnx) {
  orvalo::testing::TempEnv env;
  fs::path folder = copy_kit(env, "base", "with_ort");
  fs::copy_file(folder / "encoder.onnx", folder / "encoder.ort");
  orvalo::testing::write_file(folder / "encoder.ort", "garbage, not an ORT model");
  MoonshineStreamingEngine engine;
  LogCapture log;
  auto loaded = engine.load_model(folder);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, se::MoonshineErrorKind::Ort);
  EXPECT_NE(loaded.error().display().find((folder / "encoder.ort").string()), std::string::npos)
      << loaded.error().display();
  EXPECT_TRUE(log.contains("Loading session 'encoder' from " + (folder / "encoder.ort").string() + " (threads=0)"));
  EXPECT_FALSE(engine.is_loaded());

  fs::remove(folder / "encoder.ort");
  ASSERT_TRUE(engine.load_model(folder));
  EXPECT_EQ(engine.loaded_model_path(), folder);
}

TEST(MoonshineStreaming, LoadErrorsNameTheirFiles) {
  orvalo::testing::TempEnv env;
  MoonshineStreamingEngine engine;
  EXPECT_EQ(engine.transcribe_samples(std::vector<float>(100)).error().display(), "Streaming model not loaded");

  fs::path no_encoder = copy_kit(env, "base", "no_encoder");
  fs::remove(no_encoder / "encoder.onnx");
  EXPECT_EQ(engine.load_model(no_encoder).error().display(),
            "Model file not found: encoder.ort or encoder.onnx not found in " + no_encoder.string());

  fs::path no_config = copy_kit(env, "base", "no_config");
  fs::remove(no_config / "streaming_config.json");
  EXPECT_EQ(engine.load_model(no_config).error().display(),
            "Model file not found: " + (no_config / "streaming_config.json").string());

  fs::path no_tokenizer = copy_kit(env, "base", "no_tokenizer");
  fs::remove(no_tokenizer / "tokenizer.bin");
  EXPECT_EQ(engine.load_model(no_tokenizer).error().display(),
            "Tokenizer file not found: " + (no_tokenizer / "tokenizer.bin").string());

  fs::path empty_tokenizer = copy_kit(env, "base", "empty_tokenizer");
  orvalo::testing::write_file(empty_tokenizer / "tokenizer.bin", "");
  EXPECT_EQ(engine.load_model(empty_tokenizer).error().display(), "Tokenization error: No tokens found in tokenizer.bin");

  // A failed load after a good one leaves the engine without a model.
  ASSERT_TRUE(engine.load_model(kit("base")));
  EXPECT_FALSE(engine.load_model(no_encoder));
  EXPECT_FALSE(engine.is_loaded());
  EXPECT_FALSE(engine.loaded_model_path());
}

TEST(MoonshineStreaming, UnloadLogsOnlyWithAModel) {
  MoonshineStreamingEngine engine;
  {
    LogCapture log;
    engine.unload();
    EXPECT_TRUE(log.records().empty());
  }
  ASSERT_TRUE(engine.load_model(kit("base")));
  se::LoadedEngine slot{std::move(engine)};
  EXPECT_FALSE(engine.is_loaded());  // moved out
  LogCapture log;
  se::drop_loaded_engine(slot);
  EXPECT_TRUE(log.contains("Unloading Moonshine streaming model"));
  EXPECT_FALSE(std::get<MoonshineStreamingEngine>(slot).loaded_model_path());
}
