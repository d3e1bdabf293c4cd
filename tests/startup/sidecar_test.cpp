#include "local_llm/sidecar.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "local_llm/pack.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::local_llm {
namespace {
namespace fs = std::filesystem;

// A copy of sleep(1) under `dir` with `name`.
fs::path install_program(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  const fs::path target = dir / name;
  fs::copy_file("/bin/sleep", target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all);
  return target;
}

pid_t spawn(const fs::path& program) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "600", nullptr);
    ::_exit(127);
  }
  // Wait until the child runs the program (its exe link names it).
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pid;
}

// Starts `program` as an orphan (its parent exits at once), owned by `uid` when given (root
// only); returns its pid.
pid_t spawn_orphan(const fs::path& program, std::optional<uid_t> uid = std::nullopt) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t middle = ::fork();
  if (middle == 0) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
      ::execl(program.c_str(), program.c_str(), "600", nullptr);
      ::_exit(127);
    }
    (void)!::write(fds[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t pid = -1;
  EXPECT_EQ(::read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(fds[0]);
  ::waitpid(middle, nullptr, 0);
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pid;
}

bool alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("State:")) return line.find('Z') == std::string::npos;
  return false;
}

// Killed by SIGKILL (for our own child).
bool reaped_killed(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

TEST(Sidecar, PidTextParsing) {
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"4242\n", 4242}, {"  +17 ", 17}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"abc", std::nullopt}, {"12ab", std::nullopt}, {"", std::nullopt}, {"-5", std::nullopt}, {"++1", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_pid_text(text), expected) << text;
}

TEST(Sidecar, PidFileNamingTheServerKillsItAndIsRemoved) {
  testing::TempEnv env;
  const fs::path resources = env.root() / "resources", models = env.root() / "models";
  fs::create_directories(models);
  const pid_t server = spawn(install_program(resources, kServerName));
  std::ofstream(models / kPidFileName) << server << "\n";
  stop_leftover_from_pid_file(models, resources);
  EXPECT_TRUE(reaped_killed(server));
  EXPECT_FALSE(fs::exists(models / kPidFileName));
}

TEST(Sidecar, PidFileWithLettersOrAnotherProgramKillsNothing) {
  testing::TempEnv env;
  const fs::path resources = env.root() / "resources", models = env.root() / "models";
  fs::create_directories(models);
  // The same name in another folder is not our server.
  const pid_t other = spawn(install_program(env.root() / "elsewhere", kServerName));
  for (const std::string text : {std::string("abc\n"), std::to_string(other) + "\n"}) {
    std::ofstream(models / kPidFileName) << text;
    stop_leftover_from_pid_file(models, resources);
    EXPECT_FALSE(fs::exists(models / kPidFileName)) << text;
    EXPECT_TRUE(alive(other)) << text;
  }
  // Absent: nothing happens.
  stop_leftover_from_pid_file(models, resources);
  EXPECT_TRUE(alive(other));
  stop(other);
}

TEST(Sidecar, OrphanScanStopsOnlyOrphansOfTheExactExecutable) {
  testing::TempEnv env;
  const fs::path resources = env.root() / "resources";
  const pid_t ours = spawn_orphan(install_program(resources, kServerName));
  const pid_t foreign = spawn_orphan(install_program(env.root() / "elsewhere", kServerName));
  const pid_t child = spawn(resources / kServerName);  // our own live child is not left over

  const auto killed = stop_orphaned_servers(resources);
  EXPECT_EQ(killed, std::vector<pid_t>{ours});
  EXPECT_TRUE(alive(foreign));
  EXPECT_TRUE(alive(child));
  ::kill(foreign, SIGKILL);
  stop(child);
}

// `program` with `args` as an orphan; returns its pid once it runs the program.
pid_t spawn_orphan_with(const fs::path& program, const std::vector<std::string>& args) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t middle = ::fork();
  if (middle == 0) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<std::string> text = {program.string()};
      text.insert(text.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : text) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    (void)!::write(fds[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t pid = -1;
  EXPECT_EQ(::read(fds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(fds[0]);
  ::waitpid(middle, nullptr, 0);
  // Until it runs the program with its arguments (however busy the computer is).
  EXPECT_TRUE(testing::eventually([&] {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != program) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cmdline.find(args.back()) != std::string::npos;
  }));
  return pid;
}

TEST(Sidecar, OurMarksOnTheCommandLine) {
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"llama-server", "--cors-origins", "https://orvalo-local.invalid", "--alias", "orvalo-local"}, true},
      {{"llama-server", "--alias", "orvalo-local"}, false},
      {{"llama-server", "--cors-origins", "https://orvalo-local.invalid", "--alias", "mine"}, false},
      {{"llama-server", "--cors-origins", "https://example.org", "--alias", "orvalo-local"}, false},
      {{"llama-server", "--alias"}, false},
  };
  for (const auto& [args, own] : cases) EXPECT_EQ(has_own_server_marks(args), own) << args.size();
}

// A llama-server of PATH is the user's too: its orphan (or the pid file's process) is ours only
// with our command line. The stand-in is a copy of sh named llama-server that waits.
TEST(Sidecar, APathProgramIsStoppedOnlyWithOurCommandLine) {
  testing::TempEnv env;
  const fs::path bin = env.root() / "bin", models = env.root() / "models";
  fs::create_directories(bin);
  fs::create_directories(models);
  const fs::path program = bin / kServerName;
  fs::copy_file("/bin/sh", program);
  fs::permissions(program, fs::perms::owner_all);
  const std::vector<std::string> wait = {"-c", "while :; do sleep 1; done", "llama-server"};
  auto with = [&](std::vector<std::string> more) {
    auto args = wait;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<std::string> marks = {"--cors-origins", "https://orvalo-local.invalid", "--alias", "orvalo-local"};
  const auto programs = path_server_programs("relative:" + (env.root() / "none").string() + ":" + bin.string());
  ASSERT_EQ(programs, std::vector<fs::path>{program});

  const pid_t ours = spawn_orphan_with(program, with(marks));
  const pid_t users = spawn_orphan_with(program, with({"--alias", "mine", "--port", "8080"}));
  const auto killed = stop_orphaned_servers(env.root() / "no-runtime", programs);
  EXPECT_EQ(killed, std::vector<pid_t>{ours});
  EXPECT_TRUE(testing::eventually([&] { return !alive(ours); }));
  EXPECT_TRUE(alive(users));

  // The pid file: the user's process stays, ours goes.
  const pid_t named = spawn_orphan_with(program, with(marks));
  for (const pid_t pid : {users, named}) {
    std::ofstream(models / kPidFileName) << pid;
    stop_leftover_from_pid_file(models, env.root() / "no-runtime", programs);
    EXPECT_FALSE(fs::exists(models / kPidFileName));
  }
  EXPECT_TRUE(testing::eventually([&] { return !alive(named); }));
  EXPECT_TRUE(alive(users));
  ::kill(users, SIGKILL);
}

// The start-up clean-up as start-up runs it: folders from the environment (the resource folder
// from ORVALO_RESOURCE_DIR, the pack folder from the data folder).
class LeftoverCleanUp : public ::testing::Test {
 protected:
  testing::TempEnv env;
  fs::path runtime = env.root() / "app" / "resources" / "llama";
  fs::path pack;
  fs::path server_program;

  void SetUp() override {
    env.set("ORVALO_RESOURCE_DIR", (env.root() / "app").string());
    pack = *local_llm::model_dir();
    fs::create_directories(pack);
    server_program = install_program(runtime, kServerName);
  }
};

TEST_F(LeftoverCleanUp, PidFileTable) {
  struct Case {
    std::function<std::string(pid_t)> text;
    bool killed;
  };
  const Case cases[] = {
      {[](pid_t p) { return " \t" + std::to_string(p) + " \n"; }, true},
      {[](pid_t p) { return "+" + std::to_string(p); }, true},
      {[](pid_t) { return std::string("abc"); }, false},
      {[](pid_t) { return std::string("-1"); }, false},
      {[](pid_t) { return std::string("4294967296"); }, false},
      {[](pid_t) { return std::string(""); }, false},
  };
  for (const auto& c : cases) {
    const pid_t server = spawn(server_program);  // our child: the orphan sweep leaves it alone
    const std::string text = c.text(server);
    testing::write_file(pack / kPidFileName, text);
    clean_up_leftovers();
    EXPECT_FALSE(fs::exists(pack / kPidFileName)) << text;
    if (c.killed) {
      EXPECT_TRUE(reaped_killed(server)) << text;
    } else {
      EXPECT_TRUE(alive(server)) << text;
      stop(server);
    }
  }
  // Absent: nothing happens and nothing is created.
  const pid_t server = spawn(server_program);
  clean_up_leftovers();
  EXPECT_TRUE(alive(server));
  EXPECT_FALSE(fs::exists(pack / kPidFileName));
  stop(server);
}

TEST_F(LeftoverCleanUp, SweepKillsOnlyThisUsersOrphansOfTheExactProgram) {
  const pid_t ours = spawn_orphan(server_program);
  const pid_t other_program = spawn_orphan(install_program(env.root() / "elsewhere", kServerName));
  std::optional<pid_t> other_user;
  if (::geteuid() == 0) {
    // Let the other user reach and run the very same program.
    for (fs::path p = server_program; p != env.root().parent_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    other_user = spawn_orphan(server_program, 65534);
  }

  clean_up_leftovers();
  EXPECT_TRUE(testing::eventually([&] { return !alive(ours); }));
  EXPECT_TRUE(alive(other_program));
  ::kill(other_program, SIGKILL);
  if (other_user) {
    EXPECT_TRUE(alive(*other_user)) << "another user's server was killed";
    ::kill(*other_user, SIGKILL);
  }
}

TEST_F(LeftoverCleanUp, RuntimeFolderThatIsAFileSkipsTheKillButRemovesThePidFile) {
  const pid_t server = spawn(server_program);
  env.set("ORVALO_RESOURCE_DIR", (env.root() / "broken").string());
  testing::write_file(env.root() / "broken" / "resources" / "llama", "a file");
  testing::write_file(pack / kPidFileName, std::to_string(server));
  clean_up_leftovers();
  EXPECT_FALSE(fs::exists(pack / kPidFileName));
  EXPECT_TRUE(alive(server));
  stop(server);
}

}  // namespace
}  // namespace orvalo::local_llm
