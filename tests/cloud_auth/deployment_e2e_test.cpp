// The deployment file through the application as built. The commands that install are called
// through the test route (the interface that calls them is not built on Linux), which carries no
// download setting of its own: the addresses and digests come from the user's deployment file
// alone, as in a plain start. The plain start itself reads the package's file and the user's and
// names the file and key of every value it cannot take.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

#include "core/sha256.h"
#include "kokoro/static_files.h"
#include "model/object_store.h"
#include "support/orvalo_instance.h"
#include "support/test_data.h"
#include "support/temp_env.h"

namespace orvalo::cloud_auth {
namespace {

namespace fs = std::filesystem;

nlohmann::json digest_of(const std::string& bytes) { return {{"size", bytes.size()}, {"sha256", core::sha256_hex(bytes)}}; }

TEST(DeploymentE2e, TheVoiceAndASpeechModelInstallFromTheDeploymentFileWithTheirDigestsChecked) {
  testing::TempEnv env;
  const std::map<std::string, std::string> voice = {{"model_uint8_ts.onnx", std::string(50000, 'm')},
                                                    {"tokenizer.json", std::string(3000, 't')},
                                                    {"af_heart.bin", std::string(20000, 'h')},
                                                    {"bf_emma.bin", std::string(20000, 'e')}};
  kokoro::test::StaticFiles voice_server(voice);
  testing::ObjectStore models;
  const std::string small(40000, 's');
  const std::string medium(30000, 'd');
  models.put("ggml-small.bin", small);
  models.put("whisper-medium-q4_1.bin", medium);

  nlohmann::json voice_files = nlohmann::json::object();
  for (const auto& [name, bytes] : voice) voice_files[name] = digest_of(bytes);
  voice_files["bf_emma.bin"] = digest_of(std::string(20000, 'x'));  // not what the server sends
  const fs::path config_home = env.root() / "config";
  testing::write_file(config_home / "orvalo" / "deployment.json",
                      nlohmann::json{{"voice_download_base", voice_server.base()},
                                     {"voice_files", voice_files},
                                     {"speech_model_download_base", models.base()},
                                     {"speech_model_files",
                                      {{"ggml-small.bin", digest_of(small)},
                                       {"whisper-medium-q4_1.bin", digest_of(std::string(30000, 'x'))}}}}
                          .dump());

  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"XDG_CONFIG_HOME", config_home.string()}}));
  testing::write_file(app.data_dir() / "settings_store.json",
                      nlohmann::json{{"settings", {{"transcription_mode", "cloud"}}}}.dump());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  EXPECT_EQ(app.log_count("deployment: read " + (config_home / "orvalo" / "deployment.json").string()), 1u) << app.log();

  ASSERT_TRUE(testing::invoke_test_hook(app, record, "kokoro_install", "ok null")) << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "kokoro_status", "ok [true,169]")) << app.log();
  for (const char* name : {"model_uint8_ts.onnx", "tokenizer.json", "af_heart.bin"})
    EXPECT_EQ(testing::read_file(app.data_dir() / "models" / "kokoro" / name), voice.at(name)) << name;
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "kokoro_select_voice?{\"voice\":\"bf_emma\"}",
                                        "error \"bf_emma.bin: checksum mismatch\""))
      << app.log();
  EXPECT_EQ(voice_server.hits("bf_emma.bin"), 1);
  EXPECT_FALSE(fs::exists(app.data_dir() / "models" / "kokoro" / "bf_emma.bin"));
  EXPECT_FALSE(fs::exists(app.data_dir() / "models" / "kokoro" / "bf_emma.bin.partial"));

  ASSERT_TRUE(testing::invoke_test_hook(app, record, "download_model?{\"modelId\":\"small\"}", "ok null")) << app.log();
  EXPECT_EQ(testing::read_file(app.data_dir() / "models" / "ggml-small.bin"), small);
  EXPECT_EQ(app.log_count("Model small: ggml-small.bin matches its configured checksum"), 1u) << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "download_model?{\"modelId\":\"medium\"}",
                                        "error \"whisper-medium-q4_1.bin: checksum mismatch\""))
      << app.log();
  EXPECT_FALSE(fs::exists(app.data_dir() / "models" / "whisper-medium-q4_1.bin"));
  EXPECT_FALSE(fs::exists(app.data_dir() / "models" / "whisper-medium-q4_1.bin.partial"));
  EXPECT_EQ(models.count("GET"), 2u);  // one stream each, both from the configured base
}

// Without a deployment file nothing is configured for the voice, and its install refuses.
TEST(DeploymentE2e, WithoutADeploymentFileTheVoiceInstallRefusesForWantOfAChecksum) {
  testing::TempEnv env;
  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"XDG_CONFIG_HOME", (env.root() / "config").string()}}));
  testing::write_file(app.data_dir() / "settings_store.json",
                      nlohmann::json{{"settings", {{"transcription_mode", "cloud"}}}}.dump());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "kokoro_install",
                                        "error \"model_uint8_ts.onnx: no checksum is configured\""))
      << app.log();
  EXPECT_EQ(app.log_count("deployment: read"), 0u) << app.log();
}

// A plain start (no test hooks) reads the package's file beside the resources and the user's file,
// and logs each value it cannot take with the file and the key; the rest of the file still counts.
TEST(DeploymentE2e, APlainStartReadsBothFilesAndNamesTheFileAndKeyOfABadValue) {
  testing::TempEnv env;
  // A package: the build's resource folder, linked entry by entry, with a deployment file beside.
  const fs::path package_root = env.root() / "package";
  const fs::path build_resources = testing::orvalo_binary().parent_path().parent_path() / "resources";
  fs::create_directories(package_root / "resources");
  for (const auto& entry : fs::directory_iterator(build_resources))
    fs::create_symlink(entry.path(), package_root / "resources" / entry.path().filename());
  const fs::path package = package_root / "resources" / "deployment.json";
  testing::write_file(package, nlohmann::json{{"speech_model_download_base", "https://package.example.org"},
                                              {"language_model_files", {{"mmproj-gemma-4-E4B-F16.gguf", "nope"}}}}
                                   .dump());
  const fs::path config_home = env.root() / "config";
  const fs::path user = config_home / "orvalo" / "deployment.json";
  testing::write_file(user, nlohmann::json{{"voice_download_base", "http://mirror.example.org"},
                                           {"speech_model_files", {{"ggml-small.bin", {{"size", 1}, {"sha256", "12"}}}}},
                                           {"voice_files", {{"tokenizer.json", digest_of("t")}}}}
                                .dump());
  testing::OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                            {"DISPLAY", std::nullopt},
                                            {"ORVALO_TEST_HOOKS", std::nullopt},
                                            {"ORVALO_OAUTH_CALLBACK_PORT", "0"},
                                            {"ORVALO_RESOURCE_DIR", package_root.string()},
                                            {"XDG_CONFIG_HOME", config_home.string()}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  const std::string log = app.log();
  for (const auto& file : {package, user}) EXPECT_EQ(testing::count_of(log, "deployment: read " + file.string()), 1u) << log;
  const std::string issues[] = {
      package.string() + ": language_model_files.mmproj-gemma-4-E4B-F16.gguf: must be an object with `size` and `sha256`",
      user.string() + ": voice_download_base: must be an https address (plain http only to 127.0.0.1)",
      user.string() + ": speech_model_files.ggml-small.bin: `sha256` must be 64 hexadecimal digits",
  };
  for (const auto& issue : issues) EXPECT_EQ(testing::count_of(log, "deployment: " + issue), 1u) << issue << "\n" << log;
  EXPECT_EQ(testing::count_of(log, "voice_files"), 0u) << "the good key raised nothing\n" << log;
  EXPECT_EQ(testing::count_of(log, "Test hooks are on"), 0u) << log;
}

}  // namespace
}  // namespace orvalo::cloud_auth
