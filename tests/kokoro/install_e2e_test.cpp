// Installing the on-device voice in the application as built: a headless start with the test
// hooks (to call the commands), the user's deployment file pointing the voice's download base and
// its digests at a static-file fake on 127.0.0.1, then
// `kokoro_install` fetches the tiny bundle with "kokoro-download-progress" events to the window
// and `kokoro_status` answers installed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "kokoro/static_files.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::kokoro {
namespace {

namespace fs = std::filesystem;

// The user's deployment file under `config_home` with the voice's base and the files' digests.
void write_voice_deployment(const fs::path& config_home, const std::string& base, const cloud_auth::CloudConfig& digests) {
  nlohmann::json files = nlohmann::json::object();
  for (const auto& [name, digest] : digests.model_file_digests)
    files[name] = {{"size", digest.size}, {"sha256", digest.sha256}};
  testing::write_file(config_home / "orvalo" / "deployment.json",
                      nlohmann::json{{"voice_download_base", base}, {"voice_files", files}}.dump());
}

TEST(KokoroE2e, InstallFetchesTheBundleWithProgressThenTheStatusIsInstalled) {
  testing::TempEnv env;
  const std::map<std::string, std::string> bundle = {{"model_uint8_ts.onnx", std::string(50000, 'm')},
                                                     {"tokenizer.json", std::string(3000, 't')},
                                                     {"af_heart.bin", std::string(20000, 'h')}};
  test::StaticFiles server(bundle);
  const fs::path config_home = env.root() / "config";
  write_voice_deployment(config_home, server.base(), server.config());
  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"XDG_CONFIG_HOME", config_home.string()}}));
  // Cloud speech: the install does not preload the (not real) model afterwards.
  testing::write_file(app.data_dir() / "settings_store.json",
                      nlohmann::json{{"settings", {{"transcription_mode", "cloud"}}}}.dump());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "kokoro_status", "ok [false,169]")) << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "kokoro_install", "ok null")) << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "kokoro_status", "ok [true,169]")) << app.log();

  for (const auto& [name, bytes] : bundle) {
    EXPECT_EQ(testing::read_file(app.data_dir() / "models" / "kokoro" / name), bytes) << name;
    EXPECT_EQ(server.hits(name), 1) << name;
    EXPECT_EQ(app.log_count("kokoro: " + name + " installed (" + std::to_string(bytes.size()) + " bytes)"), 1u) << app.log();
  }
  const std::string calls = testing::read_file(record);
  const std::string last_model_event = "event main kokoro-download-progress " +
                                       nlohmann::json{{"file", "model_uint8_ts.onnx"}, {"downloaded", 50000}, {"total", 50000}}.dump();
  EXPECT_NE(calls.find(last_model_event), std::string::npos) << calls;
  const std::string last_pack_event = "event main kokoro-download-progress " +
                                      nlohmann::json{{"file", "af_heart.bin"}, {"downloaded", 20000}, {"total", 20000}}.dump();
  EXPECT_NE(calls.find(last_pack_event), std::string::npos) << calls;
}

// A download server that sends 16 bytes every 200 ms never stalls long enough for the read
// timeout; the application's install ends it once less than 1 KiB a second has come for 30 s,
// answers the client's text and installs nothing.
TEST(KokoroE2e, ATricklingDownloadServerEndsTheInstallWithAClearError) {
  testing::TempEnv env;
  const std::map<std::string, std::string> bundle = {{"model_uint8_ts.onnx", std::string(50000, 'm')},
                                                     {"tokenizer.json", std::string(3000, 't')},
                                                     {"af_heart.bin", std::string(20000, 'h')}};
  test::StaticFiles digests_of(bundle);
  auto sent = std::make_shared<testing::SentCount>();
  testing::FakeHttpServer trickle;
  trickle.route("GET", "/orvalo/models/kokoro/(.+)",
                testing::trickle_answer(std::string(16, 'm'), std::chrono::milliseconds(200), sent,
                                        std::chrono::seconds(120), 50000));
  trickle.start();
  const fs::path config_home = env.root() / "config";
  write_voice_deployment(config_home, trickle.url(), digests_of.config());
  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"XDG_CONFIG_HOME", config_home.string()}}));
  testing::write_file(app.data_dir() / "settings_store.json",
                      nlohmann::json{{"settings", {{"transcription_mode", "cloud"}}}}.dump());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "kokoro_install",
                                        "error \"the transfer was slower than 1024 bytes/s for 30 s\"",
                                        std::chrono::seconds(90)))
      << app.log();
  EXPECT_TRUE(testing::eventually([&] { return sent->cut.load(); }));
  EXPECT_FALSE(fs::exists(app.data_dir() / "models" / "kokoro" / "model_uint8_ts.onnx"));
  ASSERT_TRUE(testing::invoke_test_hook(app, record, "kokoro_status", "ok [false,169]")) << app.log();
}

}  // namespace
}  // namespace orvalo::kokoro
