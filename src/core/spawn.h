// Starting a child process: the one place the application calls posix_spawn. The child gets its
// three standard streams as the request says and, beside them, only the descriptors the request
// names; every other descriptor of this process (listening sockets, connections, the database,
// the log, pipes of other children, whatever a library opened without close-on-exec) is closed
// in the child before the program runs. Signals start with an empty mask and default actions,
// whatever this process blocks or ignores.
//
//   int out[2];  ::pipe2(out, O_CLOEXEC);
//   auto pid = core::spawn_process({.argv = {"xdg-open", path},
//                                   .lookup = core::PathLookup::SearchPath,
//                                   .output = core::ChildStream::from(out[1])});
//   ::close(out[1]);
//   if (!pid) report(core::spawn_error_text(pid.error()));   // nothing started
//
// The caller owns the child: it waits for it (waitpid) and closes its own ends of the pipes.
// Safe from any thread; the descriptors named stay open and unchanged in this process.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvalo::core {

// What one of the child's standard streams is.
struct ChildStream {
  enum class Kind { Inherit, Null, Descriptor };
  Kind kind = Kind::Inherit;
  int fd = -1;  // with Descriptor: ours, put in place in the child

  static ChildStream inherit() { return {}; }
  static ChildStream null() { return {Kind::Null, -1}; }
  static ChildStream from(int fd) { return {Kind::Descriptor, fd}; }
};

// A descriptor of ours handed to the child under a number of its choosing (3 or more).
struct PassedFd {
  int child_fd = 3;
  int fd = -1;
};

enum class PathLookup {
  ExactPath,   // argv[0] is the file run
  SearchPath,  // argv[0] without a slash is looked up on PATH
};

enum class ProcessGroup {
  Same,     // the child stays in ours
  OwnGroup, // a process group of its own (its id is the child's pid)
  Session,  // a session of its own, without a controlling terminal
};

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program
  PathLookup lookup = PathLookup::ExactPath;
  // The child's whole environment as "NAME=value" texts; none: this process's.
  std::optional<std::vector<std::string>> environment;
  std::optional<std::filesystem::path> working_directory;  // none: this process's
  ChildStream input = ChildStream::inherit();
  ChildStream output = ChildStream::inherit();
  ChildStream error = ChildStream::inherit();
  std::vector<PassedFd> passed;
  ProcessGroup group = ProcessGroup::Same;
};

// The child's pid, or the system's error number when it could not be started (no program, a
// bad request: EINVAL, EBADF for a named descriptor that is not open).
std::expected<pid_t, int> spawn_process(const SpawnRequest& request);

// "No such file or directory (os error 2)".
std::string spawn_error_text(int code);

// This process's environment with `changes` applied: a value sets the variable, none removes it.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

}  // namespace orvalo::core
