// Reading figures aloud with the on-device voice, in the application as built (headless, test
// route on, the generated voice model staged in its model folder, on-device mode, a private
// PulseAudio to play on): a chunk whose ids are more than one run of the model holds is read to
// its end, and the reading panel gets one mark per word of it, in order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "support/orvalo_instance.h"
#include "support/pulse_daemon.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::read_aloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void stage_voice(const fs::path& data_dir) {
  const auto kit = testing::test_models_dir() / "kokoro";
  const auto dir = data_dir / "models" / "kokoro";
  fs::create_directories(dir);
  fs::copy_file(kit / "model.onnx", dir / "model_uint8_ts.onnx");
  fs::copy_file(kit / "tokenizer.json", dir / "tokenizer.json");
  fs::copy_file(kit / "pack_520.bin", dir / "af_heart.bin");
}

TEST(OnDeviceReadingE2e, FiguresTooLongForOneRunAreReadWithAMarkPerWord) {
  testing::TempEnv env;
  testing::PulseDaemon pulse;
  pulse.load_module("module-null-sink sink_name=spk rate=48000 channels=2 sink_properties=device.description=Speakers");
  pulse.pactl({"set-default-sink", "spk"});

  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record));
  stage_voice(app.data_dir());
  testing::write_file(app.data_dir() / "settings_store.json",
                      nlohmann::json{{"settings", {{"transcription_mode", "local"}, {"log_level", "debug"}}}}.dump());
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  const std::string intro = "Figures follow.";
  const std::string figures =
      "Revenue by year: 2019 $1,234,567.89, 2020 $2,345,678.90, 2021 $3,456,789.01, 2022 $4,567,890.12, 2023 "
      "$5,678,901.23, 2024 $6,789,012.34, 2025 $7,890,123.45, 2026 $8,901,234.56 in total.";
  const std::string text = intro + " " + figures;
  // About 16 s of speech from the generated model, played in real time.
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "speak_custom_text?" + nlohmann::json{{"text", text}}.dump(),
                                        "ok null", 120s))
      << app.log();

  EXPECT_EQ(app.log_count("kokoro: chunk of 938 tokens spoken in 2 parts"), 1u) << app.log();
  EXPECT_EQ(app.log_count("over Kokoro's 512 limit"), 0u) << app.log();
  EXPECT_EQ(app.log_count("MARKS/WORDS MISMATCH"), 0u) << app.log();
  const auto chunks = testing::recorded_events(testing::read_file(record), "main", "read-aloud-chunk");
  ASSERT_EQ(chunks.size(), 2u) << testing::read_file(record);
  EXPECT_EQ(chunks[1]["wordOffset"], 2);
  const auto& marks = chunks[1]["marks"];
  const auto words = audio_toolkit::text::split_whitespace(figures);
  ASSERT_EQ(marks.size(), words.size()) << marks.dump();
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(marks[i]["word"], std::string(words[i])) << i;
    if (i > 0) {
      EXPECT_LT(marks[i - 1]["t0"].get<std::uint64_t>(), marks[i]["t0"].get<std::uint64_t>()) << words[i];
    }
  }
  EXPECT_EQ(app.log_count("PANIC"), 0u) << app.log();
}

}  // namespace
}  // namespace orvalo::read_aloud
