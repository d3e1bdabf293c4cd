// The child processes of the coding-agent runner: a program started with posix_spawn from an
// argument list (never a shell line), in a process group of its own, with its standard streams
// on the null device or on pipes; and the reader threads that drain those pipes.
//
//   auto child = agent_cli::ChildProcess::spawn({.program = "/usr/bin/agent", .args = {"-p", "hi"}});
//   agent_cli::PipeReader out(child->take_stdout(), [&](std::string_view piece) { text += piece; return true; });
//   ...                                      // child->try_wait() until it has ended, or:
//   child->kill_and_reap();                  // SIGKILL to the whole group, then reaped
//   out.finish(500ms); out.join();           // what is still in the pipe, within a bound
//
// A ChildProcess is always reaped: its destructor kills the group and reaps a child that is
// still unreaped. A PipeReader never holds its caller for ever: finish() bounds the wait for the
// end of the stream (the pipe may stay open in a grandchild that outlives the agent), abandon()
// ends it at once; its fd is closed by its own thread when the reading ends.
// One ChildProcess or PipeReader belongs to one thread at a time (the reader's callbacks run on
// its own thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orvalo::agent_cli {

// An owned file descriptor (closed on destruction; -1 when empty).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "No such file or directory (os error 2)": the system's text for `code` with its number.
std::string os_error_text(int code);

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)".
  std::string to_string() const;
  bool operator==(const ExitStatus&) const = default;
};

enum class Stdio { Null, Pipe };

struct SpawnOptions {
  std::string program;  // a path: the search path is not consulted
  std::vector<std::string> args;  // after the program
  std::optional<std::filesystem::path> working_directory;  // none: this process's
  // Changes to this process's environment: a value sets the variable, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
};

class ChildProcess {
 public:
  // Starts the program as the leader of a new process group; the system's error text when it
  // cannot be started (the program missing or not executable, a missing working folder).
  static std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes asked for (empty otherwise, or once taken).
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Without blocking: the status once the child has ended (it is then reaped), none while it
  // runs; the system's error text when the query fails.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Blocks until the child ends and reaps it.
  std::expected<ExitStatus, std::string> wait();
  // SIGKILL to the child's whole process group (a failure is ignored: it may be gone), then the
  // child is reaped. After an earlier reap this only returns that status.
  ExitStatus kill_and_reap();
  // Ends what is left of the child's process group once the child itself has been reaped:
  // SIGTERM, then SIGKILL when members remain after `grace`. False when SIGKILL was needed.
  bool end_group(std::chrono::milliseconds grace);
  bool reaped() const { return status_.has_value(); }

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_, stdout_, stderr_;
};

// Reads one pipe on a thread of its own and hands each piece (at most `piece_size` bytes) to
// `on_data`, which returns false to stop reading. `on_end` is called once on that thread when
// the reading ends, with true when it ended at the end of the stream. The fd is closed then.
class PipeReader {
 public:
  using OnData = std::function<bool(std::string_view)>;
  using OnEnd = std::function<void(bool at_end_of_stream)>;

  PipeReader(UniqueFd fd, OnData on_data, OnEnd on_end = {}, std::size_t piece_size = 65536);
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // Abandons the reading and joins the thread.
  ~PipeReader();

  // From now on a pause of `idle` without data ends the reading (the writer has ended; what a
  // grandchild keeps open is not waited for).
  void finish(std::chrono::milliseconds idle);
  // Ends the reading now (what is still in the pipe is dropped).
  void abandon();
  // Waits until the reading has ended; false when `limit` passed first.
  bool wait_for(std::chrono::milliseconds limit);
  // Waits until the reading has ended and joins the thread.
  void join();
  bool ended() const;

 private:
  void run(UniqueFd fd, OnData on_data, OnEnd on_end, std::size_t piece_size);
  void wake();

  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  bool abandoned_ = false;
  std::optional<std::chrono::milliseconds> idle_;
  UniqueFd wake_;  // an eventfd the thread polls beside the pipe
  std::thread thread_;
};

}  // namespace orvalo::agent_cli
