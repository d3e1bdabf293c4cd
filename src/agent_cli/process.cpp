#include "agent_cli/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string.h>

#include "core/spawn.h"

namespace orvalo::agent_cli {
namespace {

ExitStatus status_of(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string ExitStatus::to_string() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) {
    const char* abbrev = ::sigabbrev_np(*signal);
    return "signal: " + std::to_string(*signal) + (abbrev ? std::string(" (SIG") + abbrev + ")" : std::string());
  }
  return "unknown status";
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.program.empty()) return std::unexpected(os_error_text(ENOENT));
  // Our ends of the pipes are close-on-exec; the child's ends are put in place by dup2.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]);
  };
  for (auto [mode, fds] : {std::pair{options.stdin_mode, in}, {options.stdout_mode, out}, {options.stderr_mode, err}}) {
    if (mode == Stdio::Pipe && ::pipe2(fds, O_CLOEXEC) != 0) {
      const int e = errno;
      close_all();
      return std::unexpected(os_error_text(e));
    }
  }

  auto stream = [](Stdio mode, int pipe_end) {
    return mode == Stdio::Pipe ? core::ChildStream::from(pipe_end) : core::ChildStream::null();
  };
  // A group of its own, so that a stop reaches whatever the agent started.
  std::vector<std::string> argv{options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  const auto spawned = core::spawn_process({.argv = std::move(argv),
                                            .environment = core::environment_with(options.environment),
                                            .working_directory = options.working_directory,
                                            .input = stream(options.stdin_mode, in[0]),
                                            .output = stream(options.stdout_mode, out[1]),
                                            .error = stream(options.stderr_mode, err[1]),
                                            .group = core::ProcessGroup::OwnGroup});
  for (int fd : {in[0], out[1], err[1]})
    if (fd >= 0) ::close(fd);
  in[0] = out[1] = err[1] = -1;
  if (!spawned) {
    close_all();
    return std::unexpected(os_error_text(spawned.error()));
  }
  const pid_t pid = *spawned;
  ChildProcess child;
  child.pid_ = pid;
  child.stdin_ = UniqueFd(in[1]);
  child.stdout_ = UniqueFd(out[0]);
  child.stderr_ = UniqueFd(err[0]);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::move(other.status_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) kill_and_reap();
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (status_) return status_;
  int raw = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = status_of(raw);
      return status_;
    }
    if (r == 0) return std::optional<ExitStatus>();
    if (errno == EINTR) continue;
    return std::unexpected(os_error_text(errno));
  }
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  for (;;) {
    if (::waitpid(pid_, &raw, 0) == pid_) {
      status_ = status_of(raw);
      return *status_;
    }
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

ExitStatus ChildProcess::kill_and_reap() {
  if (status_) return *status_;
  // The leader is not reaped yet, so its pid still names this group.
  (void)::kill(-pid_, SIGKILL);
  (void)::kill(pid_, SIGKILL);
  if (auto s = wait()) return *s;
  status_ = ExitStatus{};  // nothing left to reap (ECHILD)
  return *status_;
}

bool ChildProcess::end_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || !status_) return true;
  // An empty group is gone (ESRCH); while a member lives the group's id cannot be handed out again.
  if (::kill(-pid_, SIGTERM) != 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(-pid_, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (void)::kill(-pid_, SIGKILL);
  return false;
}

PipeReader::PipeReader(UniqueFd fd, OnData on_data, OnEnd on_end, std::size_t piece_size)
    : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread(&PipeReader::run, this, std::move(fd), std::move(on_data), std::move(on_end),
                        piece_size == 0 ? 1 : piece_size);
}

PipeReader::~PipeReader() {
  abandon();
  join();
}

void PipeReader::wake() {
  if (wake_) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
}

void PipeReader::finish(std::chrono::milliseconds idle) {
  {
    std::lock_guard lock(mutex_);
    idle_ = idle;
  }
  wake();
}

void PipeReader::abandon() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  wake();
}

bool PipeReader::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return ended_cv_.wait_for(lock, limit, [&] { return ended_; });
}

void PipeReader::join() {
  if (thread_.joinable()) thread_.join();
}

bool PipeReader::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void PipeReader::run(UniqueFd fd, OnData on_data, OnEnd on_end, std::size_t piece_size) {
  std::string buffer(piece_size, '\0');
  bool at_end = false;
  for (;;) {
    std::optional<std::chrono::milliseconds> idle;
    {
      std::lock_guard lock(mutex_);
      if (abandoned_) break;
      idle = idle_;
    }
    pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, wake_ ? 2 : 1, idle ? static_cast<int>(idle->count()) : (wake_ ? -1 : 100));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wake_ && (fds[1].revents & POLLIN)) {
      std::uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
      continue;  // look at the flags again
    }
    if (ready == 0) {
      if (idle) break;  // the writer has ended and nothing came within the pause
      continue;
    }
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) {
      at_end = true;
      break;
    }
    if (!on_data(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
  }
  fd.reset();
  if (on_end) on_end(at_end);
  // Whatever the callbacks hold (a channel's sender) is let go before the end is announced.
  on_data = nullptr;
  on_end = nullptr;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  ended_cv_.notify_all();
}

}  // namespace orvalo::agent_cli
