// The screenshot import in the application as built: a headless instance with the test route on,
// the fake llama-server staged as its model server and a stand-in pack; the real text recogniser
// reads the table fixture, the model's scripted reply comes back as the reading, the progress
// events reach the record file and the vision server is loaded ahead and released. Without the
// recogniser's English data the import reports itself unsupported.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_llm/pack.h"
#include "support/build_paths.h"
#include "support/fake_llama.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

fs::path record_of(const TempEnv& env) { return env.root() / "headless-record.txt"; }

std::optional<std::string> answer_of(const fs::path& record, const std::string& command, std::size_t nth) {
  const std::string text = testing::read_file(record);
  const std::string marker = "test-hook " + command + " ";
  std::size_t at = 0, seen = 0;
  while ((at = text.find(marker, at)) != std::string::npos) {
    const auto end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;
    if (seen++ == nth) return text.substr(at + marker.size(), end - at - marker.size());
    at = end;
  }
  return std::nullopt;
}

// "ok <json>" or "error <json>".
std::optional<std::string> invoke(const OrvaloInstance& app, const TempEnv& env, const std::string& command,
                                  const std::string& args = "{}") {
  const auto nth = testing::count_of(testing::read_file(record_of(env)), "test-hook " + command + " ");
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + "?" + args});
  if (r.exit_code != 0) return std::nullopt;
  std::optional<std::string> answer;
  eventually([&] { return (answer = answer_of(record_of(env), command, nth)).has_value(); }, std::chrono::seconds(60));
  return answer;
}

// The fake model server in a resource folder that is otherwise the build's and the source tree's.
void stage_resources(const testing::FakeLlamaRuntime& fake) {
  const fs::path resources = fake.resource_dir() / "resources";
  fs::create_directory_symlink(testing::orvalo_binary().parent_path().parent_path() / "resources" / "models",
                               resources / "models");
  for (const auto& entry : fs::directory_iterator(fs::path(ORVALO_TEST_FIXTURES_DIR).parent_path().parent_path() / "resources"))
    if (!fs::exists(resources / entry.path().filename())) fs::create_symlink(entry.path(), resources / entry.path().filename());
}

json status_with(bool supported) {
  const auto note = local_llm::memory_check();
  return {{"supported", supported},   {"needs_install", !supported},
          {"machine_ok", !note},      {"machine_note", note ? json(*note) : json(nullptr)},
          {"pack_installed", true},   {"vision_installed", true},
          {"downloading", false},     {"pack_size_mb", 4020},
          {"vision_size_mb", 944}};
}

TEST(VocabScreenshotsE2e, StatusWarmUpReadingWithProgressAndRelease) {
  TempEnv env;
  testing::FakeLlamaRuntime fake(env.root() / "app");
  stage_resources(fake);
  const fs::path pack = env.data_home() / "com.tesk.orvalo" / "models" / "gemma";
  testing::write_file(pack / local_llm::kModelFileName, "stand-in model");
  testing::write_file(pack / local_llm::kProjectorFileName, "stand-in projector");
  const json vocab = {{"words", {"nginx"}},
                      {"replacements", {{{"from", "post grass"}, {"to", "Postgres"}}}},
                      {"snippets", json::array()}};
  fake.set_scenario({{"answers", json::array({{{"content", vocab.dump()}}})}});
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"ORVALO_OAUTH_CALLBACK_PORT", "0"},
                                   {"ORVALO_HEADLESS_RECORD", record_of(env).string()},
                                   {"ORVALO_RESOURCE_DIR", fake.resource_dir().string()},
                                   {"DISPLAY", std::nullopt}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();

  auto status = invoke(app, env, "vocab_screenshot_status");
  ASSERT_TRUE(status && status->starts_with("ok ")) << app.log();
  EXPECT_EQ(json::parse(status->substr(3)), status_with(true));
  if (local_llm::memory_check()) GTEST_SKIP() << "this computer has too little memory for the on-device model";

  EXPECT_EQ(invoke(app, env, "prepare_vocab_import"), "ok null") << app.log();
  EXPECT_TRUE(eventually([&] { return app.log_count("gemma: loaded with vision in ") == 1; })) << app.log();

  const std::string shot = (testing::fixtures_dir() / "vocab_import" / "spoken_written_table.png").string();
  auto reading = invoke(app, env, "read_vocab_screenshots", json{{"images", {{{"path", shot}, {"data", nullptr}}}}}.dump());
  ASSERT_TRUE(reading && reading->starts_with("ok ")) << (reading ? *reading : "no answer") << app.log();
  EXPECT_EQ(json::parse(reading->substr(3)),
            (json{{"vocab", vocab}, {"read", 1}, {"failed", 0}, {"first_error", nullptr}}));
  // The last progress line may reach the record just after the answer.
  const std::string last = R"(event main vocab-import-progress {"done":1,"total":1})";
  std::string record;
  EXPECT_TRUE(eventually([&] { return testing::count_of(record = testing::read_file(record_of(env)), last) > 0; }));
  EXPECT_EQ(testing::count_of(record, R"(event main vocab-import-progress {"done":0,"total":1})"), 1u) << record;
  EXPECT_EQ(testing::count_of(record, last), 1u) << record;
  // The model got the recognised table laid out as rows and columns, and the image.
  bool table_sent = false;
  for (const auto& request : fake.requests()) {
    const auto body = json::parse(request["body"].get<std::string>());
    if (body["messages"].size() != 2 || !body["messages"][1]["content"].is_array()) continue;
    const auto& parts = body["messages"][1]["content"];
    table_sent = parts[0]["image_url"]["url"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo") &&
                 parts[1]["text"].get<std::string>().starts_with(
                     "Recognised text:\nSpoken form | Written form\npost grass | Postgres\n");
  }
  EXPECT_TRUE(table_sent);
  EXPECT_EQ(app.log_count("vocab import: read 1 of 1 screenshots in "), 1u) << app.log();
  // One vision server served both: the preload's.
  EXPECT_EQ(app.log_count("gemma: loaded with vision in "), 1u);

  EXPECT_EQ(invoke(app, env, "release_vocab_import"), "ok null");
  EXPECT_TRUE(eventually([&] { return app.log_count("gemma: released the vision sidecar") == 1; })) << app.log();
}

TEST(VocabScreenshotsE2e, WithoutTheRecognisersEnglishDataTheImportIsUnsupported) {
  TempEnv env;
  const fs::path pack = env.data_home() / "com.tesk.orvalo" / "models" / "gemma";
  testing::write_file(pack / local_llm::kModelFileName, "stand-in model");
  testing::write_file(pack / local_llm::kProjectorFileName, "stand-in projector");
  fs::create_directories(env.root() / "no-tessdata");
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                   {"ORVALO_TEST_HOOKS", "1"},
                                   {"ORVALO_OAUTH_CALLBACK_PORT", "0"},
                                   {"ORVALO_HEADLESS_RECORD", record_of(env).string()},
                                   {"TESSDATA_PREFIX", (env.root() / "no-tessdata").string()},
                                   {"DISPLAY", std::nullopt}}});
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto status = invoke(app, env, "vocab_screenshot_status");
  ASSERT_TRUE(status && status->starts_with("ok ")) << app.log();
  EXPECT_EQ(json::parse(status->substr(3)), status_with(false));
  EXPECT_EQ(invoke(app, env, "read_vocab_screenshots", R"({"images":[{"path":"/nonexistent.png"}]})"),
            R"(error "unsupported")");
  EXPECT_EQ(invoke(app, env, "prepare_vocab_import"), "ok null");
}

}  // namespace
}  // namespace orvalo::commands
