// llama-server from PATH: a stand-in program on a temporary PATH is taken only when its
// `--version` answers llama.cpp's version line, exits 0, within its deadline and its output
// bound; the resource folder's copy still wins.
#include "local_llm/runtime.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "logging/log.h"
#include "support/temp_env.h"

namespace orvalo::local_llm {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An executable shell script named llama-server in `dir` with `body` after the first line.
fs::path stand_in(const fs::path& dir, const std::string& body) {
  const fs::path program = dir / kServerName;
  testing::write_file(program, "#!/bin/sh\n" + body + "\n");
  ::chmod(program.c_str(), 0755);
  return program;
}

// Short bounds: a stand-in that hangs or floods is refused after half a second or 4 KiB.
const VersionCheck kQuick{.limit = 500ms, .max_output = 4096};

TEST(LlamaVersionLine, OnlyLlamaCppsVersionLineCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"version: 5882 (a1b2c3d4)\nbuilt with cc (Debian 14.2.0-19) 14.2.0 for x86_64-linux-gnu\n", true},
      {"load_backend: loaded CPU backend\nversion: 1 (unknown)\n", true},  // lines before it
      {"version: 6000 (0.0.6000+dfsg-1)\r\n", true},
      {"version: 5882 (a1b2c3d4) extra\n", false},
      {"version: 5882\n", false},
      {"version: (a1b2c3d4)\n", false},
      {"Version: 5882 (a1b2c3d4)\n", false},
      {"  version: 5882 (a1b2c3d4)\n", false},
      {"version: 5882 (a b)\n", false},
      {"version: 5882 ()\n", false},
      {"llama-server 1.0\n", false},
      {"", false},
  };
  for (auto [text, accepted] : cases) EXPECT_EQ(looks_like_llama_version(text), accepted) << text;
}

TEST(ServerOnPath, AGoodVersionAnswerIsTakenAWrongOrHangingOneIsNot) {
  testing::TempEnv env;
  struct Case {
    const char* what;
    std::string body;
    bool taken;
    std::string reason;  // part of the logged refusal
  };
  const Case cases[] = {
      {"llama.cpp's answer on standard error", "echo 'version: 5882 (a1b2c3d)' >&2; echo 'built with cc for x86_64' >&2", true, ""},
      {"on standard output", "echo 'version: 5882 (a1b2c3d)'", true, ""},
      {"another program", "echo 'llama-server 2.0'", false, "--version did not answer llama.cpp's version line"},
      {"a failing exit", "echo 'version: 5882 (a1b2c3d)' >&2; exit 3", false, "--version ended with status 3"},
      {"hangs", "sleep 30", false, "did not answer --version within 500 ms"},
      {"hangs in a child holding the output", "sleep 30 & wait", false, "did not answer --version within 500 ms"},
      {"floods", "while :; do echo 'version: 5882 (a1b2c3d)'; done", false, "printed more than 4096 bytes"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = env.root() / ("bin" + std::to_string(n++));
    fs::create_directories(dir);
    const fs::path program = stand_in(dir, c.body);
    logging::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    const auto found = server_on_path(dir.string(), kQuick);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // the deadline held
    if (c.taken) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, program);
      EXPECT_TRUE(log.contains("local llm: using " + program.string() + " from PATH"));
    } else {
      EXPECT_FALSE(found.has_value());
      EXPECT_TRUE(log.contains("local llm: " + program.string() + " on PATH is not used: " + c.reason))
          << (log.records().empty() ? std::string("no log") : log.records().back().message);
    }
  }
}

TEST(ServerOnPath, PathOrderSkipsRefusedAndUnusableEntriesAndRemembersAnswers) {
  testing::TempEnv env;
  const fs::path wrong = env.root() / "wrong", plain = env.root() / "plain", good = env.root() / "good";
  for (const auto& d : {wrong, plain, good}) fs::create_directories(d);
  stand_in(wrong, "echo 'not it'");
  testing::write_file(plain / kServerName, "#!/bin/sh\necho 'version: 1 (a)'\n");  // not executable
  const fs::path counter = env.root() / "runs";
  const fs::path program = stand_in(good, "echo run >> '" + counter.string() + "'; echo 'version: 7 (abc)' >&2");
  const std::string path = "relative/bin::" + wrong.string() + ":" + plain.string() + ":" + good.string();
  EXPECT_EQ(server_on_path(path, kQuick), program);
  EXPECT_EQ(server_on_path(path, kQuick), program);
  EXPECT_EQ(testing::read_file(counter), "run\n");  // the second answer was remembered
  // A changed file is asked again.
  stand_in(good, "echo run >> '" + counter.string() + "'; echo 'changed' >&2");
  ::utimensat(AT_FDCWD, program.c_str(), nullptr, 0);
  EXPECT_FALSE(server_on_path(path, kQuick).has_value());
  EXPECT_EQ(testing::read_file(counter), "run\nrun\n");
  EXPECT_FALSE(server_on_path("", kQuick).has_value());
}

TEST(ServerProgram, TheResourceFoldersCopyWinsThenPathThenTheError) {
  testing::TempEnv env;
  const fs::path resources = env.root() / "app";
  const fs::path runtime = resources / "resources" / "llama";
  const fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  const fs::path on_path = stand_in(bin, "echo 'version: 5882 (a1b2c3d)' >&2");
  env.set("ORVALO_RESOURCE_DIR", resources.string());
  env.set("PATH", bin.string());

  // No runtime folder: the PATH copy.
  auto found = server_program(kQuick);
  ASSERT_TRUE(found) << found.error().detailed();
  EXPECT_EQ(found->path, on_path);
  EXPECT_TRUE(found->on_path);
  EXPECT_EQ(found->folder(), bin);

  // The resource folder's copy wins, unasked.
  fs::create_directories(runtime);
  const fs::path bundled = stand_in(runtime, "exit 9");
  found = server_program(kQuick);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, bundled);
  EXPECT_FALSE(found->on_path);

  // Neither: the runtime folder's error, or the program's when the folder is there.
  fs::remove(bundled);
  env.set("PATH", (env.root() / "empty").string());
  auto missing = server_program(kQuick);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "llama-server missing at " + bundled.string());
  EXPECT_EQ(missing.error().cause, "no llama-server on PATH answered as llama.cpp");
  fs::remove_all(resources);
  missing = server_program(kQuick);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("on-device intelligence runtime missing at " + runtime.string() + "."))
      << missing.error().message;
}

}  // namespace
}  // namespace orvalo::local_llm
