// The on-device voice in the application as built: with its files staged in <app data>/models/kokoro
// and speech in on-device mode, a headless start preloads the engine once (ONNX Runtime mapped);
// without the files, or in cloud mode, nothing loads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::kokoro {
namespace {

namespace fs = std::filesystem;

void stage_voice(const fs::path& data_dir) {
  const auto kit = testing::test_models_dir() / "kokoro";
  const auto dir = data_dir / "models" / "kokoro";
  fs::create_directories(dir);
  fs::copy_file(kit / "model.onnx", dir / "model_uint8_ts.onnx");
  fs::copy_file(kit / "tokenizer.json", dir / "tokenizer.json");
  fs::copy_file(kit / "pack_520.bin", dir / "af_heart.bin");
}

void write_mode(const fs::path& data_dir, const std::string& mode) {
  const nlohmann::json stored = {{"settings", {{"transcription_mode", mode}, {"log_level", "debug"}}}};
  testing::write_file(data_dir / "settings_store.json", stored.dump(2));
}

struct Started {
  testing::TempEnv env;
  testing::OrvaloInstance app{env, {.env = {{"ORVALO_SHELL", "headless"},
                                            {"DISPLAY", std::nullopt},
                                            {"ORVALO_OAUTH_CALLBACK_PORT", "0"}}}};
  std::string maps() const { return testing::read_file("/proc/" + std::to_string(app.pid()) + "/maps"); }
};

TEST(KokoroE2e, AHeadlessStartInOnDeviceModePreloadsTheInstalledVoiceOnce) {
  Started s;
  stage_voice(s.app.data_dir());
  write_mode(s.app.data_dir(), "local");
  ASSERT_TRUE(s.app.start()) << s.app.output();
  ASSERT_TRUE(s.app.wait_until_ready()) << s.app.log();
  ASSERT_TRUE(testing::eventually([&] { return s.app.log_count("kokoro: engine preloaded in") == 1; })) << s.app.log();
  EXPECT_EQ(s.app.log_count("(overlapped with capture)"), 1u);
  EXPECT_EQ(s.app.log_count("kokoro: session using "), 1u);
  EXPECT_EQ(s.app.log_count("kokoro: preload failed"), 0u);
  EXPECT_NE(s.maps().find("libonnxruntime.so"), std::string::npos);
}

TEST(KokoroE2e, WithoutTheFilesOrInCloudModeNothingLoads) {
  for (const bool staged : {false, true}) {
    Started s;
    if (staged) stage_voice(s.app.data_dir());
    write_mode(s.app.data_dir(), staged ? "cloud" : "local");
    ASSERT_TRUE(s.app.start()) << s.app.output();
    ASSERT_TRUE(s.app.wait_until_ready()) << s.app.log();
    EXPECT_EQ(s.app.log_count("kokoro: "), 0u) << s.app.log();
    EXPECT_EQ(s.maps().find("libonnxruntime.so"), std::string::npos) << "files staged: " << staged;
  }
}

}  // namespace
}  // namespace orvalo::kokoro
