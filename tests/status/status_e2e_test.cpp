// `orvalo status` against the real application: a headless instance in a temporary HOME publishes
// its state, the status mode reads it as "idle" / "Orvalo — ready", and reads "stopped" once the
// instance has quit. The status runs themselves start no logger and load no settings.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace orvalo::status {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

// Every file below `folder` (none when it does not exist).
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), folder).string());
  return out;
}

TEST(StatusE2e, ReadsTheRunningApplicationAndItsEnd) {
  TempEnv env;
  OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"}, {"DISPLAY", std::nullopt}}});

  // Before the application runs: stopped, and the status runs (one-shot and a watch whose output
  // fails at once) leave no file of any kind behind: no log, no settings.
  auto before = app.second_launch({"status", "--format", "text"});
  EXPECT_EQ(before.exit_code, 0);
  EXPECT_EQ(before.out, "stopped\n");
  EXPECT_EQ(app.second_launch({"status"}).exit_code, 0);
  {
    auto full = testing::run_process({"/bin/sh", "-c", "exec \"$0\" status -w >/dev/full", app.binary().string()});
    EXPECT_EQ(full.exit_code, 0) << full.err;
  }
  EXPECT_EQ(files_below(env.root()), std::vector<std::string>{}) << "the status runs wrote files";

  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  ASSERT_TRUE(eventually([&] { return app.published_pid() == app.pid(); }));

  std::string text;
  EXPECT_TRUE(eventually([&] {
    text = app.second_launch({"status", "--format", "text"}).out;
    return text == "idle\n";
  })) << text;
  auto json = app.second_launch({"status"});
  EXPECT_EQ(json.exit_code, 0);
  ASSERT_TRUE(json.out.ends_with("}\n")) << json.out;
  auto answer = nlohmann::ordered_json::parse(json.out);
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "alt", "class", "tooltip"}));
  EXPECT_EQ(answer["text"], "\xF3\xB0\x8D\xAC");
  EXPECT_EQ(answer["alt"], "idle");
  EXPECT_EQ(answer["tooltip"], "Orvalo — ready");

  app.stop();
  auto after = app.second_launch({"status", "--format", "text"});
  EXPECT_EQ(after.exit_code, 0);
  EXPECT_EQ(after.out, "stopped\n");
  EXPECT_TRUE(app.second_launch({"status"}).out.ends_with(",\"tooltip\":\"Orvalo is not running\"}\n"));
}

}  // namespace
}  // namespace orvalo::status
