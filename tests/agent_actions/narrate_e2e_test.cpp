// The narrate action of the application as built: an assistant's request through the agent
// bridge (the token from agent_bridge.json, assistant actions switched on) is spoken by the
// installed on-device voice into the file the request names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "agent_bridge/bridge_info.h"
#include "agent_bridge/client.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::agent_actions {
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

TEST(NarrateApp, AnAssistantsScriptBecomesAnOnDeviceWavFile) {
  testing::TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record));
  stage_voice(app.data_dir());
  // With no Read Aloud mode given, the general mode decides, so "local" sends the request to the
  // on-device voice. It is written before start so the app finds it at launch.
  testing::write_file(app.data_dir() / "settings_store.json",
                      nlohmann::json{{"settings", {{"transcription_mode", "local"}}}}.dump());
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  const fs::path file = app.data_dir() / "agent_bridge.json";
  // Waits until the bridge file parses, since the next line dereferences the result and the
  // request needs its account_dir.
  ASSERT_TRUE(testing::eventually([&] { return agent_bridge::BridgeInfo::from_json(file).has_value(); })) << app.log();
  const auto info = *agent_bridge::BridgeInfo::from_json(file);
  testing::HookInvoker hooks(app, record);
  ASSERT_EQ(hooks.invoke("set_mcp_actions_enabled", "{\"enabled\":true}"), "ok null");

  const fs::path out = env.home() / "hello.wav";
  // The on-device voice ignores voice and format, but output_path must match the format really
  // written, so it ends in .wav although mp3 is asked for.
  const auto answer = agent_bridge::bridge_request(
      app.data_dir(), info.account_dir, "narrate",
      {{"text", "  Hello there. This is a test.  "}, {"voice", "Adrian"}, {"format", "mp3"}, {"output_path", out.string()}});
  ASSERT_FALSE(answer.is_error) << answer.text << app.log();
  const auto result = nlohmann::json::parse(answer.text);
  EXPECT_EQ(result.at("path"), out.string());
  EXPECT_EQ(result.at("format"), "wav");
  EXPECT_EQ(result.at("voice"), "on-device");
  EXPECT_TRUE(result.at("seconds").is_number());
  const std::string bytes = testing::read_file(out);
  // 44 bytes is the WAV header, so a larger file holds audio, and the byte reads at 24, 25 and 34
  // below stay in range.
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The rate is little-endian from byte 24: 0xC0 | 0x5D << 8 is 24000. The low two of its four
  // bytes are enough, as 24000 is below 65536.
  EXPECT_EQ(static_cast<unsigned char>(bytes[24]) | static_cast<unsigned char>(bytes[25]) << 8, 24000 & 0xFFFF);
  EXPECT_EQ(bytes[34], 16);

  // The same name again: the file is never overwritten.
  const auto again = agent_bridge::bridge_request(app.data_dir(), info.account_dir, "narrate",
                                                  {{"text", "Once more."}, {"output_path", out.string()}});
  EXPECT_TRUE(again.is_error);
  EXPECT_TRUE(again.text.ends_with("[bad_output_path]")) << again.text;
  EXPECT_EQ(testing::read_file(out), bytes);
  app.stop();
}

}  // namespace
}  // namespace orvalo::agent_actions
