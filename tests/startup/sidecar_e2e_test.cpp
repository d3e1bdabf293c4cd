// The start-up clean-up in the application as built: a model server left over from an earlier run
// (named by sidecar.pid, or orphaned) is killed when orvalo starts, and the pid file goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/build_paths.h"
#include "support/fake_http_server.h"
#include "support/fake_llama.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "support/test_data.h"

namespace orvalo::app {
namespace {
namespace fs = std::filesystem;

bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("State:")) return line.find('Z') == std::string::npos;
  return false;
}

// The leftover: the fake server, started with a valid command line by a parent that exits at once.
pid_t start_orphan(const testing::FakeLlamaRuntime& fake, const std::string& port) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle == 0) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("LLAMA_API_KEY", "0123456789abcdef0123456789abcdef", 1);
      const std::string program = fake.program().string(), model = fake.model().string();
      ::execl(program.c_str(), program.c_str(), "--model", model.c_str(), "--host", "127.0.0.1", "--port", port.c_str(),
              "--cors-origins", "https://orvalo-local.invalid", "--no-cors-credentials", "--ctx-size", "8192",
              "--reasoning", "off", "--parallel", "1", "--cache-ram", "1024", "--n-gpu-layers", "999", "--no-webui",
              "--jinja", "--alias", "orvalo-local", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    (void)!::write(fds[1], &child, sizeof child);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t pid = -1;
  (void)!::read(fds[0], &pid, sizeof pid);
  ::close(fds[0]);
  ::waitpid(middle, nullptr, 0);
  return pid;
}

TEST(LeftoverServerAtStartup, OrphanedServerIsKilledAndThePidFileRemoved) {
  testing::TempEnv env;
  testing::FakeLlamaRuntime fake(env.root() / "app");
  // The rest of the resource folder is the build's (the voice-activity model) and the source
  // tree's (tray image, sounds).
  const fs::path resources = fake.resource_dir() / "resources";
  fs::create_directory_symlink(testing::orvalo_binary().parent_path().parent_path() / "resources" / "models",
                               resources / "models");
  for (const auto& entry : fs::directory_iterator(fs::path(ORVALO_TEST_FIXTURES_DIR).parent_path().parent_path() / "resources"))
    if (!fs::exists(resources / entry.path().filename())) fs::create_symlink(entry.path(), resources / entry.path().filename());
  const pid_t orphan = start_orphan(fake, std::to_string(testing::unused_loopback_port()));
  ASSERT_GT(orphan, 0);
  ASSERT_TRUE(testing::eventually([&] {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(orphan) + "/exe", ec) == fake.program();
  }));
  const fs::path pid_file = env.data_home() / "com.tesk.orvalo" / "models" / "gemma" / "sidecar.pid";
  testing::write_file(pid_file, std::to_string(orphan));

  testing::OrvaloInstance app(env, {.env = {{"ORVALO_SHELL", "headless"},
                                            {"ORVALO_OAUTH_CALLBACK_PORT", "0"},
                                            {"ORVALO_RESOURCE_DIR", fake.resource_dir().string()}}});
  ASSERT_TRUE(app.start()) << app.output();
  ASSERT_TRUE(app.wait_until_ready()) << app.output();
  EXPECT_TRUE(testing::eventually([&] { return !running(orphan); })) << app.log();
  EXPECT_FALSE(fs::exists(pid_file));
  EXPECT_EQ(app.log_count("stopped an on-device model left over from a previous run (pid " + std::to_string(orphan) + ")"),
            1u)
      << app.log();
  if (running(orphan)) ::kill(orphan, SIGKILL);
}

}  // namespace
}  // namespace orvalo::app
