// Starting child processes: a child holds its three streams and the descriptors the request names,
// and nothing else of ours (even what is not close-on-exec); named descriptors arrive under their
// numbers whatever numbers they have here; environment, folder, group and signals as asked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <array>
#include <set>
#include <sstream>
#include <string>

#include "core/spawn.h"
#include "support/descriptors.h"
#include "support/temp_env.h"

namespace orvalo::core {
namespace {

namespace fs = std::filesystem;
using testing::Descriptors;

// Waits for `pid` and returns its exit code (128 + signal when killed).
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The error number of a spawn that failed; 0 for one that started (reaped here).
int failure_of(const std::expected<pid_t, int>& spawned) {
  if (!spawned) return spawned.error();
  wait_for(*spawned);
  return 0;
}

// Runs `request` with its standard output on a pipe and returns what the child printed.
std::string output_of(SpawnRequest request, int* exit_code = nullptr) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  request.output = ChildStream::from(out[1]);
  auto pid = spawn_process(request);
  ::close(out[1]);
  std::string text;
  if (pid) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    const int code = wait_for(*pid);
    if (exit_code) *exit_code = code;
  } else {
    ADD_FAILURE() << "could not start " << request.argv.front() << ": " << spawn_error_text(pid.error());
  }
  ::close(out[0]);
  return text;
}

// A descriptor of this process that children would inherit if nothing closed it: no close-on-exec.
struct Inheritable {
  int fd = -1;
  explicit Inheritable(int opened) : fd(opened) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  ~Inheritable() {
    if (fd >= 0) ::close(fd);
  }
  std::string target() const { return testing::descriptors_of().at(fd); }
};

int listening_socket_without_cloexec() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

TEST(SpawnProcess, AChildHoldsOnlyItsStreamsAndTheNamedDescriptors) {
  testing::TempEnv env;
  const fs::path file = env.root() / "open-here.txt";
  testing::write_file(file, "x");
  // What a library might leave open without close-on-exec: a listening socket, a file, a pipe.
  Inheritable socket(listening_socket_without_cloexec());
  Inheritable plain(::open(file.c_str(), O_RDONLY));
  int raw_pipe[2];
  ASSERT_EQ(::pipe(raw_pipe), 0);
  Inheritable pipe_read(raw_pipe[0]), pipe_write(raw_pipe[1]);
  const fs::path named_file = env.root() / "named.txt";
  testing::write_file(named_file, "n");
  Inheritable named(::open(named_file.c_str(), O_RDONLY));

  struct Case {
    const char* what;
    std::vector<PassedFd> passed;
    std::set<int> expected;
  };
  const Case cases[] = {
      {"nothing named", {}, {0, 1, 2}},
      {"one named as 3", {{3, named.fd}}, {0, 1, 2, 3}},
      {"one named as 9", {{9, named.fd}}, {0, 1, 2, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = output_of({.argv = {testing::fd_report_program().string()}, .passed = c.passed});
    const Descriptors child = testing::parse_fd_report(text);
    EXPECT_EQ(testing::numbers(child), c.expected) << testing::describe(child);
    for (const auto* leak : {&socket, &plain, &pipe_read, &pipe_write})
      for (const auto& [n, target] : child)
        if (n > 2) EXPECT_NE(target, leak->target()) << "descriptor " << n << " of the child is ours: " << target;
    for (const auto& p : c.passed) EXPECT_EQ(child.count(p.child_fd) ? child.at(p.child_fd) : "", named_file.string());
  }
  // The named descriptor is still ours, unchanged.
  EXPECT_EQ(::fcntl(named.fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(named.target(), named_file.string());
}

TEST(SpawnProcess, NamedDescriptorsArriveUnderTheirNumbersWhateverNumbersTheyHaveHere) {
  testing::TempEnv env;
  const fs::path a = env.root() / "a.txt", b = env.root() / "b.txt";
  testing::write_file(a, "a");
  testing::write_file(b, "b");
  // Ours at 40 and 41, handed over crosswise: 40 as 41 and 41 as 40, and 41 also as standard input.
  auto place = [](const fs::path& file, int number) {
    const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int placed = ::dup3(opened, number, O_CLOEXEC);
    ::close(opened);
    return placed;
  };
  ASSERT_EQ(place(a, 40), 40);
  ASSERT_EQ(place(b, 41), 41);
  const std::string text = output_of({.argv = {testing::fd_report_program().string()},
                                      .input = ChildStream::from(41),
                                      .passed = {{41, 40}, {40, 41}}});
  const Descriptors child = testing::parse_fd_report(text);
  EXPECT_EQ(testing::numbers(child), (std::set<int>{0, 1, 2, 40, 41})) << testing::describe(child);
  EXPECT_EQ(child.count(41) ? child.at(41) : "", a.string());
  EXPECT_EQ(child.count(40) ? child.at(40) : "", b.string());
  EXPECT_EQ(child.count(0) ? child.at(0) : "", b.string());
  // Standard error onto standard output: a child stream taken from one of ours numbered 1.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto pid = spawn_process({.argv = {"/bin/sh", "-c", "echo to-error >&2"}, .output = ChildStream::from(out[1]),
                            .error = ChildStream::from(out[1])});
  ::close(out[1]);
  ASSERT_TRUE(pid);
  char buf[64] = {};
  EXPECT_GT(::read(out[0], buf, sizeof buf - 1), 0);
  EXPECT_EQ(std::string(buf), "to-error\n");
  EXPECT_EQ(wait_for(*pid), 0);
  ::close(out[0]);
  ::close(40);
  ::close(41);
}

TEST(SpawnProcess, StreamsEnvironmentFolderAndPathLookupAreAsAsked) {
  testing::TempEnv env;
  // The null device on standard input: the read ends at once.
  int code = -1;
  EXPECT_EQ(output_of({.argv = {"/bin/sh", "-c", "cat; echo done"}, .input = ChildStream::null()}, &code), "done\n");
  EXPECT_EQ(code, 0);
  // The environment given replaces ours whole.
  EXPECT_EQ(output_of({.argv = {"/bin/sh", "-c", "echo \"[$ONLY][$HOME]\""}, .environment = std::vector<std::string>{"ONLY=1"}}),
            "[1][]\n");
  // environment_with: ours with one set and one removed.
  ::setenv("SPAWN_TEST_REMOVED", "gone", 1);
  EXPECT_EQ(output_of({.argv = {"/bin/sh", "-c", "echo \"[$SPAWN_TEST_SET][$SPAWN_TEST_REMOVED][${HOME:+home}]\""},
                       .environment = environment_with({{"SPAWN_TEST_SET", "set"}, {"SPAWN_TEST_REMOVED", std::nullopt}})}),
            "[set][][home]\n");
  ::unsetenv("SPAWN_TEST_REMOVED");
  EXPECT_EQ(output_of({.argv = {"/bin/pwd"}, .working_directory = env.root()}), fs::canonical(env.root()).string() + "\n");
  // A bare name is looked up on PATH only when asked.
  EXPECT_EQ(output_of({.argv = {"echo", "found"}, .lookup = PathLookup::SearchPath}), "found\n");
  EXPECT_EQ(failure_of(spawn_process({.argv = {"echo", "found"}})), ENOENT);
  EXPECT_EQ(failure_of(spawn_process({.argv = {"/nonexistent/program"}})), ENOENT);
  EXPECT_EQ(failure_of(spawn_process({.argv = {}})), ENOENT);
  EXPECT_EQ(failure_of(spawn_process({.argv = {"/bin/true"}, .working_directory = env.root() / "missing"})), ENOENT);
  // A bad request starts nothing.
  EXPECT_EQ(failure_of(spawn_process({.argv = {"/bin/true"}, .passed = {{2, 0}}})), EINVAL);
  EXPECT_EQ(failure_of(spawn_process({.argv = {"/bin/true"}, .passed = {{5, 0}, {5, 1}}})), EINVAL);
  EXPECT_EQ(failure_of(spawn_process({.argv = {"/bin/true"}, .output = ChildStream::from(987)})), EBADF);
}

TEST(SpawnProcess, GroupSessionAndSignalsStartFresh) {
  // The shell prints its pid, its group and its session: "pid pgid sid".
  const std::vector<std::string> ids = {"/bin/sh", "-c", "read -r line < /proc/self/stat; set -- $line; echo $1 $5 $6"};
  auto fields = [](const std::string& text) {
    std::istringstream in(text);
    long pid = 0, group = 0, session = 0;
    in >> pid >> group >> session;
    return std::array<long, 3>{pid, group, session};
  };
  const auto same = fields(output_of({.argv = ids}));
  EXPECT_EQ(same[1], ::getpgrp());
  const auto own = fields(output_of({.argv = ids, .group = ProcessGroup::OwnGroup}));
  EXPECT_EQ(own[1], own[0]);
  EXPECT_EQ(own[2], ::getsid(0));
  const auto session = fields(output_of({.argv = ids, .group = ProcessGroup::Session}));
  EXPECT_EQ(session[1], session[0]);
  EXPECT_EQ(session[2], session[0]);

  // What this process blocks or ignores, the child does not.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  auto* previous = ::signal(SIGUSR2, SIG_IGN);
  const std::string status = output_of({.argv = {"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
  ::signal(SIGUSR2, previous);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The masks of signals 1 to 31 (the C library keeps two of its own above them ignored).
  auto mask = [&](const std::string& name) {
    const auto at = status.find(name + ":\t");
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16) & 0x7fffffffULL;
  };
  EXPECT_EQ(mask("SigBlk"), 0u) << status;
  EXPECT_EQ(mask("SigIgn"), 0u) << status;
}

}  // namespace
}  // namespace orvalo::core
