#include "core/program.h"

#include "core/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

namespace orvalo::core {
namespace {

std::expected<ProgramOutput, std::string> run(const std::vector<std::string>& argv,
                                              std::optional<std::chrono::milliseconds> limit,
                                              std::size_t max_output = SIZE_MAX) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(spawn_error_text(ENOENT));
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(spawn_error_text(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(spawn_error_text(e));
  }
  // A limited program gets a process group of its own, so that what it started dies with it.
  const auto spawned = spawn_process({.argv = argv,
                                      .lookup = PathLookup::SearchPath,
                                      .input = ChildStream::null(),
                                      .output = ChildStream::from(out[1]),
                                      .error = ChildStream::from(err[1]),
                                      .group = limit ? ProcessGroup::OwnGroup : ProcessGroup::Same});
  ::close(out[1]);
  ::close(err[1]);
  if (!spawned) {
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(spawn_error_text(spawned.error()));
  }
  const pid_t pid = *spawned;
  ProgramOutput result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[8192];
  const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  while (open_fds > 0) {
    int wait_ms = -1;
    if (limit) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    const int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2 && !result.output_exceeded; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        auto& sink = i == 0 ? result.out : result.err;
        const std::size_t room = max_output - std::min(max_output, result.out.size() + result.err.size());
        sink.append(buf, std::min(room, static_cast<std::size_t>(n)));
        if (static_cast<std::size_t>(n) > room) {
          result.output_exceeded = true;
          break;
        }
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
    if (result.output_exceeded) {
      ::kill(limit ? -pid : pid, SIGKILL);
      break;
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  if (limit && !result.timed_out && !result.output_exceeded) {
    // Its output is closed, but it may still run: the limit holds for its exit too.
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      ::usleep(2000);
    }
    if (!result.timed_out) {
      result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return result;
    }
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

std::expected<ProgramOutput, std::string> run_program(const std::vector<std::string>& argv) {
  return run(argv, std::nullopt);
}

std::expected<ProgramOutput, std::string> run_program_within(const std::vector<std::string>& argv,
                                                             std::chrono::milliseconds limit) {
  return run(argv, limit);
}

std::expected<ProgramOutput, std::string> run_program_bounded(const std::vector<std::string>& argv,
                                                              std::chrono::milliseconds limit, std::size_t max_output) {
  return run(argv, limit, max_output);
}

}  // namespace orvalo::core
