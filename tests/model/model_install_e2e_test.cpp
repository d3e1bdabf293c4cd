// Adding a model the user has, through the real `orvalo` (headless) as the models page does it:
// the command copies it in and the list shows it as a custom model that can be chosen and
// loaded; a model put into the folder while the application runs is listed, and one taken out
// leaves the list, each with the event the page refreshes on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::managers::model {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvalo::testing::eventually;
using orvalo::testing::HookInvoker;
using orvalo::testing::OrvaloInstance;
using orvalo::testing::recorded_events;
using orvalo::testing::TempEnv;

// The JSON of an "ok <json>" answer; null for anything else.
json ok_value(const std::optional<std::string>& answer) {
  if (!answer || !answer->starts_with("ok ")) return nullptr;
  return json::parse(answer->substr(3), nullptr, false);
}

std::optional<json> listed(const HookInvoker& hooks, const std::string& id) {
  const json list = ok_value(hooks.invoke("get_available_models"));
  if (!list.is_array()) return std::nullopt;
  for (const auto& m : list)
    if (m.value("id", "") == id) return m;
  return std::nullopt;
}

TEST(ModelInstallE2e, AWhisperFileTheUserHasIsAddedListedAndLoads) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  const fs::path downloads = env.root() / "Downloads";
  fs::create_directories(downloads);
  fs::copy_file(orvalo::testing::scripted_whisper_model_path(), downloads / "ggml-tiny.en.bin");
  ASSERT_EQ(::mkfifo((downloads / "pipe.bin").c_str(), 0600), 0);
  OrvaloInstance app(env, orvalo::testing::headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.log();
  HookInvoker hooks(app, record);

  // What is no model is refused with a sentence and nothing is copied.
  const json fifo_args = {{"path", (downloads / "pipe.bin").string()}};
  EXPECT_EQ(hooks.invoke("install_model_from_path", fifo_args.dump()),
            "error " + json((downloads / "pipe.bin").string() + " is not a regular file or folder").dump());
  const json missing_args = {{"path", (downloads / "nothing.bin").string()}};
  auto missing = hooks.invoke("install_model_from_path", missing_args.dump());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->starts_with("error \"There is no file or folder at ")) << *missing;
  EXPECT_FALSE(fs::exists(app.data_dir() / "models" / "pipe.bin"));

  const json args = {{"path", (downloads / "ggml-tiny.en.bin").string()}};
  const json added = ok_value(hooks.invoke("install_model_from_path", args.dump()));
  ASSERT_TRUE(added.is_object()) << app.log();
  EXPECT_EQ(added["id"], "ggml-tiny.en");
  EXPECT_EQ(added["is_custom"], true);
  EXPECT_EQ(added["engine_type"], "Whisper");
  EXPECT_TRUE(added["url"].is_null());
  EXPECT_TRUE(testing::read_file(app.data_dir() / "models" / "ggml-tiny.en.bin") ==
              testing::read_file(orvalo::testing::scripted_whisper_model_path()))
      << "the copy is whole";

  auto entry = listed(hooks, "ggml-tiny.en");
  ASSERT_TRUE(entry) << "the list shows the added model";
  EXPECT_EQ((*entry)["is_custom"], true);
  EXPECT_EQ((*entry)["is_downloaded"], true);
  EXPECT_TRUE(eventually([&] {
    return recorded_events(testing::read_file(record), "main", "model-download-complete") ==
           std::vector<json>{"ggml-tiny.en"};
  })) << testing::read_file(record);

  // Selectable like any other: whisper.cpp loads the copy.
  EXPECT_EQ(hooks.invoke("set_active_model", R"({"modelId":"ggml-tiny.en"})", std::chrono::seconds(60)), "ok null")
      << app.log();
  EXPECT_EQ(hooks.invoke("get_current_model"), "ok \"ggml-tiny.en\"");
  EXPECT_EQ(hooks.invoke("get_transcription_model_status"), "ok \"ggml-tiny.en\"");
}

TEST(ModelInstallE2e, AModelPutIntoTheFolderWhileRunningIsListedAndOneTakenOutLeaves) {
  TempEnv env;
  const fs::path record = env.root() / "headless-record.txt";
  OrvaloInstance app(env, orvalo::testing::headless_with_hooks(record));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.log();
  HookInvoker hooks(app, record);
  ASSERT_FALSE(listed(hooks, "dropped"));

  // Copied in as a file manager does: written beside, then moved into the folder.
  const fs::path staged = env.root() / "dropped.bin";
  fs::copy_file(orvalo::testing::scripted_whisper_model_path(), staged);
  fs::rename(staged, app.data_dir() / "models" / "dropped.bin");
  ASSERT_TRUE(eventually([&] { return listed(hooks, "dropped").has_value(); })) << app.log();
  EXPECT_EQ(listed(hooks, "dropped").value_or(json())["is_custom"], true);
  EXPECT_TRUE(eventually([&] {
    return recorded_events(testing::read_file(record), "main", "model-download-complete") ==
           std::vector<json>{"dropped"};
  })) << testing::read_file(record);

  fs::remove(app.data_dir() / "models" / "dropped.bin");
  EXPECT_TRUE(eventually([&] { return !listed(hooks, "dropped").has_value(); })) << app.log();
  EXPECT_TRUE(eventually([&] {
    return recorded_events(testing::read_file(record), "main", "model-deleted") == std::vector<json>{"dropped"};
  })) << testing::read_file(record);
}

}  // namespace
}  // namespace orvalo::managers::model
