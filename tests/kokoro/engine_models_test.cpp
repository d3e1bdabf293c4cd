// KokoroEngine on the generated models: ids, style rows, the model run, word timing and every
// failure of a load or a synthesis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kokoro/engine.h"
#include "kokoro/kokoro_fixture.h"
#include "logging/log.h"
#include "support/temp_env.h"

namespace orvalo::kokoro::test {
namespace {

class EngineModels : public ::testing::Test {
 protected:
  testing::TempEnv env_;
  ModelFolder folder_{env_.root() / "kokoro"};
  EngineOptions options_ = fixture_options(env_.root());

  std::expected<KokoroEngine, std::string> load(const std::string& model = "model.onnx",
                                                const std::string& tokenizer = "tokenizer.json",
                                                const std::string& pack = "pack_520.bin", bool gpu = false) {
    folder_.install(model, tokenizer, pack);
    return KokoroEngine::create(folder_.dir / "model_uint8_ts.onnx", folder_.dir / "af_heart.bin",
                                folder_.dir / "tokenizer.json", gpu, options_);
  }
};

// Durations of the generated model: (id mod 3) + 1 per id; 300 samples (12.5 ms) per unit.
std::vector<double> cumulative_ms(const std::vector<std::int64_t>& ids) {
  std::vector<double> c{0};
  for (auto id : ids) c.push_back(c.back() + static_cast<double>(id % 3 + 1) * 12.5);
  return c;
}

std::vector<std::int64_t> ids_of(const KokoroEngine& engine, std::u32string_view phonemes) {
  std::vector<std::int64_t> ids;
  for (char32_t c : phonemes) ids.push_back(engine.vocab().at(c));
  return ids;
}

TEST_F(EngineModels, BlankTextGivesNoSamplesAndNoMarksWithoutARun) {
  // The renamed-output model fails every run, so success shows that none happened.
  auto engine = load("renamed_output.onnx");
  ASSERT_TRUE(engine) << engine.error();
  for (const char* text : {"", "   \n\t "}) {
    auto out = engine->synthesize(text);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->samples.empty());
    EXPECT_TRUE(out->marks.empty());
  }
  auto spoken = engine->synthesize("ah");
  ASSERT_FALSE(spoken);
  EXPECT_EQ(spoken.error().message, "model returned no waveform output");
}

TEST_F(EngineModels, WordsAreTimedFromTheDurationsInTwelveAndAHalfMillisecondSteps) {
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  auto out = engine->synthesize("ah $5 ahh.");
  ASSERT_TRUE(out) << out.error().message;

  // The id list: pad, ɑ, space, "five dollars" with no space inside the word, space, ˈɑ ".", space, pad.
  const auto space = engine->vocab().at(U' ');
  std::vector<std::int64_t> ids{0};
  const auto ah = ids_of(*engine, U"ɑ");
  const auto five_dollars = ids_of(*engine, U"fˈaɪvdˈɑlɚz");
  const auto ahh = ids_of(*engine, U"ˈɑ.");
  ids.insert(ids.end(), ah.begin(), ah.end());
  ids.push_back(space);
  const std::size_t five_start = ids.size();
  ids.insert(ids.end(), five_dollars.begin(), five_dollars.end());
  const std::size_t five_end = ids.size();
  ids.push_back(space);
  const std::size_t ahh_start = ids.size();
  ids.insert(ids.end(), ahh.begin(), ahh.end());
  const std::size_t ahh_end = ids.size();
  ids.push_back(space);
  ids.push_back(0);
  const auto c = cumulative_ms(ids);

  auto ms = [](double v) { return static_cast<std::uint64_t>(std::llround(v)); };
  const std::vector<WordMark> want = {
      {"ah", ms(c[1]), ms(c[2])}, {"$5", ms(c[five_start]), ms(c[five_end])}, {"ahh.", ms(c[ahh_start]), ms(c[ahh_end])}};
  EXPECT_EQ(out->marks, want);
  // 300 samples per duration unit and the style row of the id count.
  EXPECT_EQ(out->samples.size(), static_cast<std::size_t>(std::llround(c.back() / 12.5)) * 300);
  EXPECT_NEAR(mean(out->samples), static_cast<double>(ids.size()) / 10000.0, 1e-5);
  // Each mark lies on the 12.5 ms grid (halves rounded away from zero).
  for (const auto& m : out->marks) {
    EXPECT_EQ((m.t0 * 2) % 25 <= 1, true) << m.word;
  }
}

TEST_F(EngineModels, ChunkLimitAndStyleRows) {
  auto engine = load();
  ASSERT_TRUE(engine) << engine.error();
  // 2 + 2 x 255 = 512 ids: accepted, and row 512 chosen.
  auto at_limit = engine->synthesize(words(255));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_NEAR(mean(at_limit->samples), 0.0512, 1e-5);
  EXPECT_EQ(at_limit->marks.size(), 255u);
  // 2 + 2 x 254 + 3 = 513: two runs, cut before the last word: 2 + 2 x 254 = 510 ids and 2 + 3 = 5.
  auto over = engine->synthesize(words(254, 1));
  ASSERT_TRUE(over) << over.error().message;
  EXPECT_EQ(over->marks.size(), 255u);
  // Duration units: 1 per pad, 2 per ɑ, 3 per space; 300 samples each.
  const std::size_t first_run = 300 * (1 + 254 * (2 + 3) + 1);
  ASSERT_GT(over->samples.size(), first_run);
  EXPECT_NEAR(mean(std::vector<float>(over->samples.begin(), over->samples.begin() + first_run)), 0.0510, 1e-5);
  EXPECT_NEAR(mean(std::vector<float>(over->samples.begin() + first_run, over->samples.end())), 0.0005, 1e-5);

  auto small = load("model.onnx", "tokenizer.json", "pack_100.bin");
  ASSERT_TRUE(small) << small.error();
  auto last_row = small->synthesize(words(47, 1));  // 99 ids: row 99, the last one
  ASSERT_TRUE(last_row) << last_row.error().message;
  EXPECT_NEAR(mean(last_row->samples), 0.0099, 1e-5);
  // 100 ids, one more than the pack styles in one run: two runs, each with its own row, cut
  // before the last word: 2 + 2 x 48 = 98 ids and 2 + 2 = 4.
  EXPECT_EQ(small->max_run_ids(), 99u);
  auto past_rows = small->synthesize(words(49));
  ASSERT_TRUE(past_rows) << past_rows.error().message;
  EXPECT_EQ(past_rows->marks.size(), 49u);
  const std::size_t first_small_run = 300 * (1 + 48 * (2 + 3) + 1);
  ASSERT_GT(past_rows->samples.size(), first_small_run);
  EXPECT_NEAR(mean(std::vector<float>(past_rows->samples.begin(), past_rows->samples.begin() + first_small_run)),
              0.0098, 1e-5);
  EXPECT_NEAR(mean(std::vector<float>(past_rows->samples.begin() + first_small_run, past_rows->samples.end())), 0.0004,
              1e-5);
}

TEST_F(EngineModels, WithoutASpaceIdWordsFollowEachOtherWithoutSeparators) {
  auto spaced = load();
  ASSERT_TRUE(spaced) << spaced.error();
  auto with = spaced->synthesize("ah ah ah");
  ASSERT_TRUE(with);
  EXPECT_NEAR(mean(with->samples), 0.0008, 1e-5);  // pad ɑ sp ɑ sp ɑ sp pad
  auto bare = load("model.onnx", "tokenizer_no_space.json");
  ASSERT_TRUE(bare) << bare.error();
  auto without = bare->synthesize("ah ah ah");
  ASSERT_TRUE(without);
  EXPECT_NEAR(mean(without->samples), 0.0005, 1e-5);  // pad ɑ ɑ ɑ pad
  ASSERT_EQ(without->marks.size(), 3u);
  EXPECT_EQ(without->marks[0].t1, without->marks[1].t0);
}

TEST_F(EngineModels, AWordWithoutIdsGetsEqualTimes) {
  auto engine = load();
  ASSERT_TRUE(engine);
  auto out = engine->synthesize("ah - ah");  // "-" has no phonemes
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->marks.size(), 3u);
  EXPECT_EQ(out->marks[1].word, "-");
  EXPECT_EQ(out->marks[1].t0, out->marks[1].t1);
  EXPECT_LT(out->marks[0].t1, out->marks[1].t0);  // the space id after "ah" lies between
}

TEST_F(EngineModels, BrokenModelsFailAsInferenceErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"renamed_output.onnx", "model returned no waveform output"},
      {"int64_durations.onnx", "tensor element type Int64 where Float32 was expected"},
      {"zero_durations.onnx", "model returned no durations — cannot time words"},
  };
  for (const auto& [model, message] : cases) {
    auto engine = load(model);
    ASSERT_TRUE(engine) << engine.error();
    auto out = engine->synthesize("hello world");
    ASSERT_FALSE(out) << model;
    EXPECT_EQ(out.error().kind, SynthesisError::Kind::Inference) << model;
    EXPECT_EQ(out.error().message, message) << model;
  }
  // A model declared for exactly four ids runs "ah" (pad ɑ space pad) and refuses any other count
  // with the runtime's message.
  auto fixed = load("fixed_shape.onnx");
  ASSERT_TRUE(fixed) << fixed.error();
  auto four = fixed->synthesize("ah");
  ASSERT_TRUE(four) << four.error().message;
  EXPECT_NEAR(mean(four->samples), 0.0004, 1e-5);
  auto six = fixed->synthesize("ah ah");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().kind, SynthesisError::Kind::Inference);
  EXPECT_NE(six.error().message.find("input_ids"), std::string::npos) << six.error().message;
}

TEST_F(EngineModels, LoadFailuresNameWhatIsWrong) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"tokenizer_no_model.json", "pack_520.bin", "tokenizer.json has no model.vocab"},
      {"tokenizer_two_char.json", "pack_520.bin", "tokenizer.json vocab is empty"},
      {"tokenizer.json", "pack_1023.bin", "voice pack is not a f32 array"},
  };
  for (const auto& [tokenizer, pack, message] : cases) {
    auto engine = load("model.onnx", tokenizer, pack);
    ASSERT_FALSE(engine) << message;
    EXPECT_EQ(engine.error(), message);
  }
  folder_.install();
  auto missing = KokoroEngine::create(folder_.dir / "model_fp32_ts.onnx", folder_.dir / "af_heart.bin",
                                      folder_.dir / "tokenizer.json", false, options_);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("does not exist"), std::string::npos) << missing.error();
  auto options = options_;
  options.lexicon = [] { return fs::path("/nonexistent/lexicon.out"); };
  auto no_lexicon = KokoroEngine::create(folder_.dir / "model_uint8_ts.onnx", folder_.dir / "af_heart.bin",
                                         folder_.dir / "tokenizer.json", false, options);
  ASSERT_FALSE(no_lexicon);
  EXPECT_EQ(no_lexicon.error(), "cannot read the lexicon /nonexistent/lexicon.out: No such file or directory");
}

TEST_F(EngineModels, SessionsGetTheThreadCountAndAGpuSessionFallsBackToTheCpu) {
  for (const auto& [hardware, threads] : std::vector<std::pair<unsigned, int>>{{4, 4}, {8, 6}, {16, 8}}) {
    int asked = -1;
    auto options = options_;
    options.hardware_threads = hardware;
    options.sessions = [&](const fs::path& model, int n, bool gpu) {
      asked = n;
      return open_voice_session(model, n, gpu);
    };
    folder_.install();
    logging::LogCapture log;
    auto engine = KokoroEngine::create(folder_.dir / "model_uint8_ts.onnx", folder_.dir / "af_heart.bin",
                                       folder_.dir / "tokenizer.json", false, options);
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(asked, threads) << hardware;
    EXPECT_TRUE(log.contains("kokoro: session using " + std::to_string(threads) + " threads"));
  }
  logging::LogCapture log;
  auto engine = load("model.onnx", "tokenizer.json", "pack_520.bin", /*gpu=*/true);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_FALSE(engine->on_gpu());
  EXPECT_EQ(engine->device_label(), "CPU");
  EXPECT_TRUE(log.contains(
      "kokoro: GPU session failed, falling back to the CPU: the GPU voice is not built for this platform"));
}

TEST_F(EngineModels, TheVocabularyReadsOneCharacterIntegerMembers) {
  auto vocab = parse_vocab(R"({"model": {"vocab": {"a": 1, "ab": 2, "b": 2.5, "c": "3", "ʤ": 4, "a": 7,
                                "d": 18446744073709551615, "e": -3}}})");
  ASSERT_TRUE(vocab) << vocab.error();
  const std::map<char32_t, std::int64_t> want = {{U'a', 7}, {U'ʤ', 4}, {U'e', -3}};
  EXPECT_EQ(*vocab, want);
  EXPECT_EQ(parse_vocab(R"({"model": {"vocab": []}})").error(), "tokenizer.json has no model.vocab");
  EXPECT_EQ(parse_vocab(R"({"model": {"vocab": {"xy": 1}}})").error(), "tokenizer.json vocab is empty");
  EXPECT_FALSE(parse_vocab("{not json").has_value());
  EXPECT_EQ(intra_op_threads(0), 4);
  for (const auto& [hardware, threads] :
       std::vector<std::pair<unsigned, int>>{{1, 4}, {6, 4}, {7, 5}, {8, 6}, {10, 8}, {64, 8}})
    EXPECT_EQ(intra_op_threads(hardware), threads) << hardware;
}

}  // namespace
}  // namespace orvalo::kokoro::test
