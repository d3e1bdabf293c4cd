// A read-aloud session in on-device mode whose chunks are spoken by the real on-device voice (the
// generated model, the installed lexicon): a chunk of figures too long for one run of the model
// still arrives as one chunk whose marks name its words in order, and a jump to a word heard in
// the second run starts playback at that word.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio_toolkit/text/unicode.h"
#include "kokoro/kokoro.h"
#include "kokoro/kokoro_fixture.h"
#include "logging/log.h"
#include "session_fixture.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::read_aloud::test {
namespace {

const std::string kIntro = "Figures follow.";
const std::string kFigures =
    " Revenue by year: 2019 $1,234,567.89, 2020 $2,345,678.90, 2021 $3,456,789.01, 2022 $4,567,890.12, 2023 "
    "$5,678,901.23, 2024 $6,789,012.34, 2025 $7,890,123.45, 2026 $8,901,234.56 in total.";

class OnDeviceSession : public SessionTest {
 protected:
  OnDeviceSession() {
    kokoro::drop_kokoro_engine();
    update([](settings::AppSettings& s) { s.transcription_mode = settings::TranscriptionMode::Local; });
    const auto data = env_.root() / "data";
    host_.settings = &settings_;
    host_.app_data_dir = [data] { return std::expected<std::filesystem::path, std::string>(data); };
    host_.engine.lexicon = [] { return testing::cmu_lexicon_path(); };
    host_.spawn_blocking = pool_.spawner();
    kokoro::test::ModelFolder{data / "models" / "kokoro"}.install();
    deps_.synthesize = [this](const std::string& chunk, const std::string&, bool, const core::CancelToken&) {
      return kokoro::kokoro_synthesize(host_, chunk);
    };
  }
  ~OnDeviceSession() override {
    synth_.release_all();
    threads_.join();
    pool_.join();
    kokoro::drop_kokoro_engine();
  }

  testing::TempEnv env_;
  kokoro::KokoroHost host_;
  testing::JoinedThreads pool_;
};

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto w : audio_toolkit::text::split_whitespace(text)) out.emplace_back(w);
  return out;
}

TEST_F(OnDeviceSession, AChunkTooLongForOneRunIsHighlightedAndSoughtWordByWord) {
  const std::string text = kIntro + kFigures;
  ASSERT_EQ(prepare_reading(text, true).chunks, (std::vector<std::string>{kIntro, kFigures}))
      << "the figures must be one chunk of their own";
  const auto figures = words_of(kFigures);
  ASSERT_EQ(figures[17], "2026");
  // While the intro plays, the panel asks for the figures' word "2026", heard in the second run.
  player_.during(0, [&](const tts::SpeechTurn&) { controls_.jump->value = (std::uint64_t{1} << 32) | 17; });

  logging::LogCapture log;
  auto done = read_aloud_session(deps_, text);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(log.contains("kokoro: chunk of 938 tokens spoken in 2 parts"));
  EXPECT_FALSE(log.contains("over Kokoro's 512 limit"));
  EXPECT_FALSE(log.contains("MARKS/WORDS MISMATCH"));
  EXPECT_TRUE(log.contains("read_aloud: chunk 2/2 — " + std::to_string(kFigures.size()) + " chars, 21 words, 21 marks"));

  const auto text_event = emitter_->named("read-aloud-text").at(0).payload;
  EXPECT_EQ(text_event["wordOffsets"], (nlohmann::json{0, 2}));
  const auto chunks = emitter_->named("read-aloud-chunk");
  ASSERT_EQ(chunks.size(), 2u);
  const auto& marks = chunks[1].payload["marks"];
  EXPECT_EQ(chunks[1].payload["chunk"], 1);
  EXPECT_EQ(chunks[1].payload["wordOffset"], 2);
  ASSERT_EQ(marks.size(), figures.size());
  for (std::size_t i = 0; i < figures.size(); ++i) {
    EXPECT_EQ(marks[i]["word"], figures[i]) << i;
    if (i > 0) {
      EXPECT_LT(marks[i - 1]["t0"].get<std::uint64_t>(), marks[i]["t0"].get<std::uint64_t>()) << figures[i];
    }
    EXPECT_LE(marks[i]["t0"].get<std::uint64_t>(), marks[i]["t1"].get<std::uint64_t>()) << figures[i];
  }

  const auto played = player_.played();
  ASSERT_EQ(played.size(), 2u);
  // The figures' WAV: 44 header bytes, then 4 bytes a sample at 24 kHz; playback starts at "2026".
  const double audio_ms = static_cast<double>(played[1].audio.size() - 44) / 4.0 / 24.0;
  EXPECT_EQ(played[1].seek, marks[17]["t0"].get<std::uint64_t>());
  EXPECT_GT(static_cast<double>(played[1].seek), audio_ms / 2) << "late in the joined audio";
  EXPECT_LE(marks.back()["t1"].get<double>(), audio_ms + 0.5);
  const auto seconds = emitter_->named("orvalo-read-aloud-seconds");
  ASSERT_FALSE(seconds.empty());
  EXPECT_NEAR(seconds.back().payload.get<double>(),
              (marks.back()["t1"].get<double>() - marks[17]["t0"].get<double>()) / 1000.0, 1e-9);
}

}  // namespace
}  // namespace orvalo::read_aloud::test
