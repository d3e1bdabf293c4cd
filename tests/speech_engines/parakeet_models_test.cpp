// The Parakeet TDT engine on the generated models: every 1280-sample block of constant value is
// one encoder frame that speaks one scripted token, then the blank (0); the token depends on the
// frame, on the fed target and on the decoder state carried from earlier emissions (see
// gen_parakeet.py), and every result is checked against a bare ONNX Runtime loop as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include "logging/log.h"
#include "speech_engines/src/engines/loaded_engine.h"
#include "speech_engines/src/engines/parakeet/engine.h"
#include "speech_engines/src/engines/parakeet/model.h"
#include "support/parakeet_oracle.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace fs = std::filesystem;
namespace se = orvalo::speech_engines;
using orvalo::logging::Level;
using orvalo::logging::LogCapture;
using se::parakeet::ParakeetEngine;

namespace {

fs::path kit(const char* variant) { return orvalo::testing::test_models_dir() / "parakeet" / variant; }

// One 1280-sample block of value k / 100 per k.
std::vector<float> raw_blocks(std::initializer_list<int> values) {
  std::vector<float> samples;
  for (int k : values) samples.insert(samples.end(), 1280, static_cast<float>(k) / 100.0f);
  return samples;
}

// One 1280-sample block per wanted token id (0 = a silent frame): the frame after n spoken
// tokens gets k = (id - 1 - n) mod 99 + 1, which the scripted decoder turns back into id only
// when it was fed the right targets and states.
std::vector<float> blocks(const std::vector<int>& ids) {
  std::vector<float> samples;
  int spoken = 0;
  for (int id : ids) {
    const int k = id == 0 ? 0 : ((id - 1 - spoken++) % 99 + 99) % 99 + 1;
    samples.insert(samples.end(), 1280, static_cast<float>(k) / 100.0f);
  }
  return samples;
}

// The bare loop's token ids and frames for `samples` on `folder`.
orvalo::testing::ParakeetOracleOutput oracle(const fs::path& folder, std::vector<float> samples) {
  orvalo::testing::ParakeetOracle bare(folder, 0, 100);
  return bare.run(samples);
}

size_t count(const LogCapture& log, Level level, std::string_view text) {
  size_t n = 0;
  for (const auto& m : log.messages(level)) n += m == text;
  return n;
}

// A copy of a generated folder that a test may change.
fs::path copy_kit(const orvalo::testing::TempEnv& env, const char* variant) {
  fs::path dest = env.root() / variant;
  fs::copy(kit(variant), dest, fs::copy_options::recursive);
  return dest;
}

constexpr int kHello = 2, kComma = 3, kWorld = 4;

}  // namespace

TEST(ParakeetEngine, SpellsTheScriptedTextWithFrameTimestamps) {
  ParakeetEngine engine;
  ASSERT_TRUE(engine.load_model(kit("plain")));
  auto result = engine.transcribe_samples(blocks({0, 0, kHello, kComma, 0, kWorld, 0}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "Hello, world");
  EXPECT_FALSE(result->language.has_value());
  ASSERT_TRUE(result->segments.has_value());
  ASSERT_EQ(result->segments->size(), 1u);
  const auto& seg = result->segments->front();
  EXPECT_EQ(seg.text, "Hello, world");
  EXPECT_FLOAT_EQ(seg.start, 2 * 0.08f);
  EXPECT_FLOAT_EQ(seg.end, 5 * 0.08f + 0.05f);

  // The engine stays loaded and starts fresh on the next recording.
  auto again = engine.transcribe_samples(blocks({kHello, kComma, 0, kWorld}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, "Hello, world");
  EXPECT_FLOAT_EQ(again->segments->front().start, 0.0f);
}

// The model's own output (token texts and timestamps) equals the bare loop's, and both equal the
// script, for recordings that exercise targets, states kept across blank frames and frame rows.
TEST(ParakeetEngine, TokensAndTimestampsEqualTheBareLoopAndTheScript) {
  auto model = se::parakeet::ParakeetModel::create(kit("plain"), true);
  ASSERT_TRUE(model) << model.error().display();
  struct Case {
    std::vector<int> frames;  // wanted token per frame, 0 = silent
  };
  const Case cases[] = {
      {{0, 0, kHello, kComma, 0, kWorld, 0}},
      {{45, 16, 23, 23, 26, 5, 6}},        // repeated tokens on successive frames
      {{12, 0, 0, 0, 12, 0, 13, 99, 1}},   // a token again after blank frames; the highest ids
      {{0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<float> samples = blocks(c.frames);
    std::vector<int64_t> want_ids, want_frames;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      if (c.frames[i] == 0) continue;
      want_ids.push_back(c.frames[i]);
      want_frames.push_back(static_cast<int64_t>(i));
    }
    auto bare = oracle(kit("plain"), samples);
    EXPECT_EQ(bare.token_ids, want_ids);
    EXPECT_EQ(bare.frames, want_frames);
    const int64_t n = static_cast<int64_t>(samples.size());
    auto outputs = model->transcribe_batch(samples, 1, std::span<const int64_t>(&n, 1));
    ASSERT_TRUE(outputs) << outputs.error().display();
    ASSERT_EQ(outputs->size(), 1u);
    std::vector<std::string> want_tokens;
    std::vector<float> want_times;
    for (size_t i = 0; i < bare.token_ids.size(); ++i) {
      want_tokens.push_back(model->vocab()[static_cast<size_t>(bare.token_ids[i])]);
      want_times.push_back(static_cast<float>(bare.frames[i]) * 0.08f);
    }
    EXPECT_EQ(outputs->front().tokens, want_tokens);
    EXPECT_EQ(outputs->front().timestamps, want_times);
  }
}

TEST(ParakeetEngine, RepeatedTokensOnSuccessiveFramesAndSentences) {
  ParakeetEngine engine;
  ASSERT_TRUE(engine.load_model(kit("plain")));
  // ▁h e l l o (38 + 7, 12 + 4, 12 + 11, 12 + 11, 12 + 14), then ▁Hi. and ▁Yes!
  auto result = engine.transcribe_samples(blocks({45, 16, 23, 23, 26, 5, 6}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "hello Hi. Yes!");
  ASSERT_EQ(result->segments->size(), 2u);
  EXPECT_EQ((*result->segments)[0].text, "hello Hi.");
  EXPECT_EQ((*result->segments)[1].text, "Yes!");
  EXPECT_FLOAT_EQ((*result->segments)[1].start, 6 * 0.08f);
}

TEST(ParakeetEngine, AllBlankAndEmptyRecordings) {
  ParakeetEngine engine;
  ASSERT_TRUE(engine.load_model(kit("plain")));
  {
    LogCapture log;
    auto result = engine.transcribe_samples(blocks({0, 0, 0, 0, 0}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "");
    EXPECT_TRUE(result->segments->empty());
    EXPECT_EQ(count(log, Level::Trace, "Running decoder inference..."), 5u);  // exactly L runs
  }
  {
    LogCapture log;
    auto result = engine.transcribe_samples(std::vector<float>(1000, 0.3f));  // encoder length 0
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->text, "");
    EXPECT_TRUE(result->segments->empty());
    EXPECT_EQ(count(log, Level::Trace, "Running decoder inference..."), 0u);
  }
}

TEST(ParakeetEngine, DurationLogitsAreCutOff) {
  ParakeetEngine engine;
  ASSERT_TRUE(engine.load_model(kit("tdt")));
  LogCapture log;
  auto result = engine.transcribe_samples(blocks({0, kHello, kComma, 0, kWorld}));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "Hello, world");
  EXPECT_EQ(count(log, Level::Trace, "Running decoder inference..."), 5u + 3u);  // one blank per frame
  EXPECT_TRUE(log.contains("TDT model detected: splitting 105 logits into vocab(100) + duration"));
}

// Whatever duration the joint network predicts, a blank moves on by exactly one frame: with the
// largest duration logit on a step of two frames, no spoken frame is skipped.
TEST(ParakeetEngine, ABlankStepsOneFrameWhateverTheDurationLogits) {
  ParakeetEngine engine;
  ASSERT_TRUE(engine.load_model(kit("tdt_skip")));
  const std::vector<int> frames = {0, kHello, 0, kComma, kWorld, 0, 45, 16};
  LogCapture log;
  auto result = engine.transcribe_samples(blocks(frames));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "Hello, world he");
  EXPECT_EQ(count(log, Level::Trace, "Running decoder inference..."), 8u + 5u);  // a blank on every frame
  auto bare = oracle(kit("tdt_skip"), blocks(frames));
  EXPECT_EQ(bare.frames, (std::vector<int64_t>{1, 3, 4, 6, 7}));
}

// The count of symbols on one frame starts again at every frame: past ten spoken frames each
// still ends with its own blank step, and a frame that speaks ten times is cut there.
TEST(ParakeetEngine, PerFrameSymbolCountStartsAgainOnEveryFrame) {
  ParakeetEngine engine;
  ASSERT_TRUE(engine.load_model(kit("plain")));
  std::vector<int> frames;
  for (int i = 0; i < 25; ++i) frames.push_back(12 + i);  // "a" to "y", one letter a frame
  LogCapture log;
  auto result = engine.transcribe_samples(blocks(frames));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->text, "abcdefghijklmnopqrstuvwxy");
  EXPECT_EQ(count(log, Level::Trace, "Running decoder inference..."), 25u + 25u);
}

TEST(ParakeetEngine, NeverBlankDecoderIsBoundedPerFrame) {
  ParakeetEngine engine;
  ASSERT_TRUE(engine.load_model(kit("never_blank")));
  LogCapture log;
  auto result = engine.transcribe_samples(raw_blocks({12, 13}));  // "a" on frame 0, "b" on frame 1
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "aaaaaaaaaabbbbbbbbbb");
  EXPECT_EQ(count(log, Level::Trace, "Running decoder inference..."), 20u);
  ASSERT_EQ(result->segments->size(), 1u);
  EXPECT_FLOAT_EQ(result->segments->front().start, 0.0f);
  EXPECT_FLOAT_EQ(result->segments->front().end, 0.08f + 0.05f);
}

TEST(ParakeetEngine, Int8FilesArePreferredAndLogged) {
  ParakeetEngine engine;
  LogCapture log;
  ASSERT_TRUE(engine.load_model(kit("int8")));
  EXPECT_TRUE(log.contains("Loading quantized model from encoder-model.int8.onnx..."));
  EXPECT_TRUE(log.contains("Loading quantized model from decoder_joint-model.int8.onnx..."));
  EXPECT_TRUE(log.contains("Loading model from nemo128.onnx..."));
  EXPECT_TRUE(log.contains("Loaded vocabulary with 100 tokens, blank_idx=0"));
  // The plain encoder beside it shifts every token by one; the int8 one spells the text.
  auto result = engine.transcribe_samples(blocks({kHello, kComma, kWorld}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, "Hello, world");
  EXPECT_EQ(engine.loaded_model_path(), kit("int8"));
}

TEST(ParakeetEngine, PlainFolderFallsBackWithOneLinePerFile) {
  ParakeetEngine engine;
  LogCapture log;
  ASSERT_TRUE(engine.load_model(kit("plain")));
  EXPECT_EQ(count(log, Level::Info, "Quantized model not found, loading regular model from encoder-model.onnx..."), 1u);
  EXPECT_EQ(count(log, Level::Info, "Quantized model not found, loading regular model from decoder_joint-model.onnx..."), 1u);
  EXPECT_TRUE(log.contains("Model 'decoder_joint-model.onnx' input: name=input_states_1, type=Tensor { ty: Float32, shape: [2, -1, 8]"));
}

TEST(ParakeetEngine, LoadFailuresKeepTheEngineAsItWas) {
  orvalo::testing::TempEnv env;
  ParakeetEngine engine;
  auto not_loaded = engine.transcribe_samples(blocks({kHello}));
  ASSERT_FALSE(not_loaded);
  EXPECT_TRUE(not_loaded.error().is_not_loaded());
  EXPECT_EQ(not_loaded.error().display(), "Model not loaded. Call load_model() first.");

  ASSERT_TRUE(engine.load_model(kit("plain")));

  fs::path int8_nemo = copy_kit(env, "plain");
  fs::rename(int8_nemo / "nemo128.onnx", int8_nemo / "nemo128.int8.onnx");
  auto nemo = engine.load_model(int8_nemo);
  ASSERT_FALSE(nemo);
  EXPECT_EQ(nemo.error().display(), "ORT error");
  EXPECT_NE(nemo.error().cause()->find("nemo128.onnx"), std::string::npos);

  fs::path no_vocab = env.root() / "no_vocab";
  fs::copy(kit("plain"), no_vocab, fs::copy_options::recursive);
  fs::remove(no_vocab / "vocab.txt");
  EXPECT_EQ(engine.load_model(no_vocab).error().display(), "I/O error");

  fs::path no_blank = env.root() / "no_blank";
  fs::copy(kit("plain"), no_blank, fs::copy_options::recursive);
  orvalo::testing::write_file(no_blank / "vocab.txt", "a 0\nb 1\n");
  auto missing_blank = engine.load_model(no_blank);
  EXPECT_EQ(missing_blank.error().display(), "I/O error");
  EXPECT_EQ(missing_blank.error().cause(), "Missing <blk> token in vocabulary");

  fs::path not_utf8 = env.root() / "not_utf8";
  fs::copy(kit("plain"), not_utf8, fs::copy_options::recursive);
  orvalo::testing::write_file(not_utf8 / "vocab.txt", "<blk> 0\n\xFF 1\n");
  EXPECT_EQ(engine.load_model(not_utf8).error().kind, se::ParakeetErrorKind::Io);

  fs::path garbage = env.root() / "garbage";
  fs::copy(kit("plain"), garbage, fs::copy_options::recursive);
  orvalo::testing::write_file(garbage / "encoder-model.onnx", "not a graph");
  EXPECT_EQ(engine.load_model(garbage).error().display(), "ORT error");

  // Still the first model.
  EXPECT_EQ(engine.loaded_model_path(), kit("plain"));
  EXPECT_TRUE(engine.transcribe_samples(blocks({kHello})));
}

TEST(ParakeetEngine, UnloadAndSlotReleaseDropTheModel) {
  ParakeetEngine engine;
  ASSERT_TRUE(engine.load_model(kit("plain")));
  {
    LogCapture log;
    engine.unload_model();
    EXPECT_TRUE(log.contains("Dropping ParakeetModel with 100 vocab tokens"));
  }
  EXPECT_FALSE(engine.loaded_model_path());
  EXPECT_TRUE(engine.transcribe_samples(blocks({kHello})).error().is_not_loaded());

  se::LoadedEngine slot{std::in_place_type<ParakeetEngine>};
  ASSERT_TRUE(std::get<ParakeetEngine>(slot).load_model(kit("plain")));
  LogCapture log;
  se::drop_loaded_engine(slot);
  EXPECT_EQ(count(log, Level::Debug, "Dropping ParakeetModel with 100 vocab tokens"), 1u);
  EXPECT_FALSE(std::get<ParakeetEngine>(slot).is_loaded());
}

TEST(ParakeetEngine, UndeclaredStateInputFailsTheRunAndKeepsTheModel) {
  ParakeetEngine engine;
  ASSERT_TRUE(engine.load_model(kit("missing_state")));
  auto result = engine.transcribe_samples(blocks({kHello}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Model input not found: input_states_2");
  EXPECT_TRUE(engine.is_loaded());
}
