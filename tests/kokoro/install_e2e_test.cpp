// Installing the on-device voice in the application as built: a headless start with the test
// hooks, the download base and its digests pointed at a static-file fake on 127.0.0.1, then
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

TEST(KokoroE2e, InstallFetchesTheBundleWithProgressThenTheStatusIsInstalled) {
  testing::TempEnv env;
  const std::map<std::string, std::string> bundle = {{"model_uint8_ts.onnx", std::string(50000, 'm')},
                                                     {"tokenizer.json", std::string(3000, 't')},
                                                     {"af_heart.bin", std::string(20000, 'h')}};
  test::StaticFiles server(bundle);
  std::string digests;
  for (const auto& [name, digest] : server.config().model_file_digests)
    digests += (digests.empty() ? "" : ",") + name + "=" + std::to_string(digest.size) + ":" + digest.sha256;
  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_MODEL_DOWNLOAD_URL", server.base()},
                                                                         {"ORVALO_MODEL_FILE_DIGESTS", digests}}));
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
  std::string digests;
  for (const auto& [name, digest] : digests_of.config().model_file_digests)
    digests += (digests.empty() ? "" : ",") + name + "=" + std::to_string(digest.size) + ":" + digest.sha256;
  auto sent = std::make_shared<testing::SentCount>();
  testing::FakeHttpServer trickle;
  trickle.route("GET", "/orvalo/models/kokoro/(.+)",
                testing::trickle_answer(std::string(16, 'm'), std::chrono::milliseconds(200), sent,
                                        std::chrono::seconds(120), 50000));
  trickle.start();
  const fs::path record = env.root() / "record.txt";
  testing::OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_MODEL_DOWNLOAD_URL", trickle.url()},
                                                                         {"ORVALO_MODEL_FILE_DIGESTS", digests}}));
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
