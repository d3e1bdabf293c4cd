// Chunks whose ids do not fit one run of the model, on the generated models: they are spoken in
// parts joined into one audio, and every word keeps one mark that lies where the word is heard in
// the joined audio, exactly as when each part is spoken as a chunk of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "kokoro/engine.h"
#include "kokoro/kokoro_fixture.h"
#include "logging/log.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::kokoro {
// Failures name the stretches as [begin, end).
void PrintTo(const IdRange& r, std::ostream* os) { *os << "[" << r.begin << ", " << r.end << ")"; }
}  // namespace orvalo::kokoro

namespace orvalo::kokoro::test {
namespace {

// 188 bytes of figures; 938 ids with the installed lexicon and the generated vocabulary, where
// one run holds 512.
constexpr std::string_view kRevenue =
    "Revenue by year: 2019 $1,234,567.89, 2020 $2,345,678.90, 2021 $3,456,789.01, 2022 $4,567,890.12, 2023 "
    "$5,678,901.23, 2024 $6,789,012.34, 2025 $7,890,123.45, 2026 $8,901,234.56 in total.";

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto w : audio_toolkit::text::split_whitespace(text)) out.emplace_back(w);
  return out;
}

// Milliseconds of `samples` at 24 kHz.
double ms_of(std::size_t samples) { return static_cast<double>(samples) / 24.0; }

class LongChunks : public ::testing::Test {
 protected:
  std::expected<KokoroEngine, std::string> load(EngineOptions options) {
    folder_.install();
    return KokoroEngine::create(folder_.dir / "model_uint8_ts.onnx", folder_.dir / "af_heart.bin",
                                folder_.dir / "tokenizer.json", false, options);
  }
  EngineOptions installed_lexicon() {
    EngineOptions options;
    options.lexicon = [] { return testing::cmu_lexicon_path(); };
    return options;
  }

  testing::TempEnv env_;
  ModelFolder folder_{env_.root() / "kokoro"};
};

// The marks' words are the text's words, in order, and their times never go back.
void expect_marks_follow_the_words(const Rendered& out, std::string_view text) {
  const auto words = words_of(text);
  ASSERT_EQ(out.marks.size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(out.marks[i].word, words[i]) << i;
    EXPECT_LE(out.marks[i].t0, out.marks[i].t1) << words[i];
    if (i > 0) {
      EXPECT_LE(out.marks[i - 1].t1, out.marks[i].t0) << words[i];
    }
  }
  EXPECT_LE(static_cast<double>(out.marks.back().t1), ms_of(out.samples.size()) + 0.5);
}

TEST_F(LongChunks, TheRevenueFiguresAreSpokenInPartsEachAsItWouldBeSpokenAlone) {
  auto engine = load(installed_lexicon());
  ASSERT_TRUE(engine) << engine.error();
  auto input = engine->prepare(kRevenue);
  ASSERT_TRUE(input) << input.error().message;
  EXPECT_EQ(input->ids.size(), 938u);

  logging::LogCapture log;
  auto out = engine->synthesize(kRevenue);
  ASSERT_TRUE(out) << out.error().message;
  expect_marks_follow_the_words(*out, kRevenue);
  for (std::size_t i = 1; i < out->marks.size(); ++i) EXPECT_LT(out->marks[i - 1].t0, out->marks[i].t0) << i;

  const auto parts = plan_parts(*input);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(log.contains("kokoro: chunk of 938 tokens spoken in 2 parts"));

  // Each part spoken as a chunk of its own: the same ids, the same samples at the part's place in
  // the joined audio, the same marks moved by the audio before it.
  std::size_t word = 0, offset = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    std::string text;
    const std::size_t first = word;
    while (word < input->words.size() && input->words[word].start < parts[p].end) {
      if (!text.empty()) text += ' ';
      text += input->words[word++].word;
    }
    ASSERT_GT(word, first) << "part " << p << " holds words";
    auto alone_input = engine->prepare(text);
    ASSERT_TRUE(alone_input);
    std::vector<std::int64_t> want_ids{0};
    want_ids.insert(want_ids.end(), input->ids.begin() + static_cast<std::ptrdiff_t>(parts[p].begin),
                    input->ids.begin() + static_cast<std::ptrdiff_t>(parts[p].end));
    want_ids.push_back(0);
    EXPECT_EQ(alone_input->ids, want_ids) << text;

    auto alone = engine->synthesize(text);
    ASSERT_TRUE(alone) << text << ": " << alone.error().message;
    ASSERT_LE(offset + alone->samples.size(), out->samples.size());
    EXPECT_TRUE(std::equal(alone->samples.begin(), alone->samples.end(),
                           out->samples.begin() + static_cast<std::ptrdiff_t>(offset)))
        << "part " << p << " is the audio of its text";
    EXPECT_NEAR(mean(alone->samples), static_cast<double>(want_ids.size()) / 10000.0, 1e-5) << "its own style row";
    ASSERT_EQ(alone->marks.size(), word - first);
    for (std::size_t i = 0; i < alone->marks.size(); ++i) {
      const auto& joined = out->marks[first + i];
      EXPECT_EQ(joined.word, alone->marks[i].word);
      EXPECT_NEAR(static_cast<double>(joined.t0), static_cast<double>(alone->marks[i].t0) + ms_of(offset), 1.0)
          << joined.word;
      EXPECT_NEAR(static_cast<double>(joined.t1), static_cast<double>(alone->marks[i].t1) + ms_of(offset), 1.0)
          << joined.word;
    }
    offset += alone->samples.size();
    // The cut falls inside the sentence, after a clause mark.
    if (p + 1 < parts.size()) {
      EXPECT_TRUE(text.ends_with(",")) << text;
      EXPECT_GE(out->marks[word].t0, static_cast<std::uint64_t>(std::floor(ms_of(offset)))) << "after the part's audio";
    }
  }
  EXPECT_EQ(offset, out->samples.size()) << "nothing but the parts";
}

TEST_F(LongChunks, ASentenceWithoutMarksIsCutBetweenWordsAtTheLimit) {
  auto engine = load(fixture_options(env_.root()));
  ASSERT_TRUE(engine) << engine.error();
  // 300 words "ah": 602 ids. The first run takes 255 words (2 + 510 ids), the second 45 (2 + 90).
  auto out = engine->synthesize(words(300));
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_EQ(out->marks.size(), 300u);
  // Duration units: 1 per pad, 2 per ɑ, 3 per space, 12.5 ms each; the second run starts after
  // the first's 1 + 255 x 5 + 1 units, with its own pad.
  // (Milliseconds as the engine reckons them: samples / 24000 x 1000, rounded; 12.5 x units in
  // exact arithmetic, a hair below it at some halves.)
  auto ms = [](double units) { return static_cast<std::uint64_t>(std::llround(units * 300.0 / 24000.0 * 1000.0)); };
  for (std::size_t i = 0; i < 300; ++i) {
    const double start = i < 255 ? 1.0 + 5.0 * static_cast<double>(i) : 1277.0 + 1.0 + 5.0 * static_cast<double>(i - 255);
    EXPECT_EQ(out->marks[i].word, "ah");
    EXPECT_EQ(out->marks[i].t0, ms(start)) << i;
    EXPECT_EQ(out->marks[i].t1, ms(start + 2)) << i;
  }
  const std::size_t first_run = 300 * 1277;
  ASSERT_EQ(out->samples.size(), first_run + 300 * (1 + 45 * 5 + 1));
  EXPECT_NEAR(mean(std::vector<float>(out->samples.begin(), out->samples.begin() + first_run)), 0.0512, 1e-5);
  EXPECT_NEAR(mean(std::vector<float>(out->samples.begin() + first_run, out->samples.end())), 0.0092, 1e-5);
}

TEST_F(LongChunks, AWordLongerThanARunIsCutInsideAndKeepsOneMark) {
  auto engine = load(fixture_options(env_.root()));
  ASSERT_TRUE(engine) << engine.error();
  // Read digit by digit: far more ids than one run holds.
  std::string digits;
  for (int i = 0; i < 200; ++i) digits += static_cast<char>('0' + (i * 7) % 10);
  const std::string text = "ah " + digits + " ah.";
  auto input = engine->prepare(text);
  ASSERT_TRUE(input) << input.error().message;
  ASSERT_EQ(input->words.size(), 3u);
  const auto& long_word = input->words[1];
  ASSERT_GT(long_word.end - long_word.start, kMaxTokens);
  const auto parts = plan_parts(*input);
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts[0], (IdRange{1, long_word.start})) << "the short word before it runs alone";
  EXPECT_LT(parts[1].end, long_word.end) << "cut inside the word";

  auto out = engine->synthesize(text);
  ASSERT_TRUE(out) << out.error().message;
  expect_marks_follow_the_words(*out, text);
  EXPECT_EQ(out->marks[1].word, digits);
  // The long word is heard from the start of the second run to the last run's last ids.
  auto first = engine->synthesize("ah");
  ASSERT_TRUE(first);
  EXPECT_EQ(out->marks[1].t0, static_cast<std::uint64_t>(std::llround(ms_of(first->samples.size()) + 12.5)))
      << "after the first run and the second's pad";
  // It ends in the last run, right before the space id (3 units, 37.5 ms) and the last word.
  EXPECT_NEAR(static_cast<double>(out->marks[2].t0) - static_cast<double>(out->marks[1].t1), 37.5, 1.0);
  EXPECT_GT(out->marks[2].t1, out->marks[2].t0);
}

// Voice packs as they are published hold about 510 style rows (row n styles a run of n ids), fewer
// than a run's 512 ids: chunks are then cut by the pack's own rows, so that every part has its row.
TEST_F(LongChunks, PartsFollowTheVoicePacksOwnRowCount) {
  const std::string pack = testing::read_file(kit("pack_520.bin"));
  folder_.install();
  testing::write_file(folder_.dir / "af_heart.bin", pack.substr(0, 510 * kStyleWidth * sizeof(float)));
  auto engine = KokoroEngine::create(folder_.dir / "model_uint8_ts.onnx", folder_.dir / "af_heart.bin",
                                     folder_.dir / "tokenizer.json", false, fixture_options(env_.root()));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->max_run_ids(), 509u);

  struct Case {
    std::size_t ah, ahh, ids, parts;
  };
  for (const Case& c : {Case{252, 1, 509, 1}, Case{254, 0, 510, 2}, Case{253, 1, 511, 2}, Case{255, 0, 512, 2}}) {
    SCOPED_TRACE(c.ids);
    const std::string text = words(c.ah, c.ahh);
    auto input = engine->prepare(text);
    ASSERT_TRUE(input) << input.error().message;
    ASSERT_EQ(input->ids.size(), c.ids);
    const auto parts = plan_parts(*input, engine->max_run_ids());
    ASSERT_EQ(parts.size(), c.parts);
    for (const auto& part : parts) EXPECT_LE(part.end - part.begin + 2, 509u);
    logging::LogCapture log;
    auto out = engine->synthesize(text);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->marks.size(), c.ah + c.ahh);
    if (c.parts == 1) {
      EXPECT_NEAR(mean(out->samples), static_cast<double>(c.ids) / 10000.0, 1e-5) << "row 509, the pack's last";
    } else {
      EXPECT_TRUE(log.contains("kokoro: chunk of " + std::to_string(c.ids) + " tokens spoken in 2 parts"));
    }
  }

  // The pack the fixture installs (520 rows) keeps the model's own limit; a small one sets its own.
  folder_.install();
  auto wide = KokoroEngine::create(folder_.dir / "model_uint8_ts.onnx", folder_.dir / "af_heart.bin",
                                   folder_.dir / "tokenizer.json", false, fixture_options(env_.root()));
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->max_run_ids(), kMaxTokens);
  auto small = load_voice_pack(kit("pack_100.bin"));
  ASSERT_TRUE(small) << small.error();
  wide->set_voice(std::move(*small), "small");
  EXPECT_EQ(wide->max_run_ids(), 99u);
  auto out = wide->synthesize(words(60));  // 122 ids: two parts of at most 99
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->marks.size(), 60u);
}

}  // namespace
}  // namespace orvalo::kokoro::test
