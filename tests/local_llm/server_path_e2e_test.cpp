// The on-device model server taken from PATH by the application as built: a plain start with
// polish on and the pack in place preloads the model with the llama-server found on a temporary
// PATH when it answers llama.cpp's version line, and with none when the answer is another's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "local_llm/pack.h"
#include "support/fake_llama.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::local_llm {
namespace {
namespace fs = std::filesystem;

// A llama-server on `bin` that answers `version` to --version and otherwise runs the fake server.
fs::path path_server(const fs::path& bin, const std::string& version) {
  const fs::path program = bin / "llama-server";
  testing::write_file(program, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" + version +
                                   "' >&2; exit 0; fi\nexec '" + testing::fake_llama_server_program().string() +
                                   "' \"$@\"\n");
  ::chmod(program.c_str(), 0755);
  return program;
}

class PathServerE2e : public ::testing::Test {
 protected:
  testing::TempEnv env;
  fs::path bin = env.root() / "bin";

  std::unique_ptr<testing::OrvaloInstance> start() {
    auto app = std::make_unique<testing::OrvaloInstance>(
        env, testing::OrvaloInstance::Options{.env = {{"ORVALO_SHELL", "headless"},
                                                      {"DISPLAY", std::nullopt},
                                                      {"ORVALO_TEST_HOOKS", std::nullopt},
                                                      {"ORVALO_OAUTH_CALLBACK_PORT", "0"},
                                                      {"PATH", bin.string() + ":/usr/bin:/bin"}}});
    testing::write_file(app->data_dir() / "settings_store.json",
                        nlohmann::json{{"settings", {{"transcription_mode", "local"}, {"ai_polish_enabled", true}}}}.dump());
    testing::write_file(app->data_dir() / "models" / "gemma" / kModelFileName, "GGUF stand-in model");
    EXPECT_TRUE(app->start());
    EXPECT_TRUE(app->wait_until_ready()) << app->output() << app->log();
    return app;
  }
};

TEST_F(PathServerE2e, AllamaCppServerOnPathServesThePreload) {
  const fs::path program = path_server(bin, "version: 5882 (a1b2c3d)");
  auto app = start();
  EXPECT_TRUE(testing::eventually([&] { return app->log_count("gemma: preloaded in") == 1; })) << app->log();
  EXPECT_EQ(app->log_count("local llm: using " + program.string() + " from PATH"), 1u) << app->log();
  EXPECT_EQ(app->log_count("local llm ready on 127.0.0.1:"), 1u) << app->log();
}

TEST_F(PathServerE2e, AnotherProgramNamedLlamaServerIsNotUsed) {
  const fs::path program = path_server(bin, "llama-server from somewhere else 1.0");
  auto app = start();
  EXPECT_TRUE(testing::eventually([&] { return app->log_count("gemma: preload failed: on-device intelligence runtime missing at") == 1; }))
      << app->log();
  EXPECT_EQ(app->log_count("local llm: " + program.string() +
                           " on PATH is not used: --version did not answer llama.cpp's version line"),
            1u)
      << app->log();
  EXPECT_EQ(app->log_count("local llm ready on"), 0u) << app->log();
}

}  // namespace
}  // namespace orvalo::local_llm
