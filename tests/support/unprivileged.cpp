/*
 * Runs a callback in a forked child, as user 65534 when the parent is root, and carries its string
 * back through a pipe. The parent reads until the pipe closes or the time is up, then reaps the
 * child, and takes the answer only with exit status 0. give_to_nobody prepares files for such a
 * child by changing their owner and opening the folders above them.
 */
#include "support/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orvalo::testing {

namespace fs = std::filesystem;

bool running_as_root() { return ::geteuid() == 0; }

std::optional<std::string> run_unprivileged(const std::function<std::string()>& body,
                                            std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (running_as_root()) {
      const gid_t none[] = {static_cast<gid_t>(kNobodyId)};
      // The user id goes last, since after setuid the process may no longer change its groups.
      if (::setgroups(1, none) != 0 || ::setgid(kNobodyId) != 0 || ::setuid(kNobodyId) != 0) ::_exit(120);
      if (::setuid(0) == 0) ::_exit(121);  // the privilege must really be gone
    }
    const std::string answer = body();
    std::size_t written = 0;
    while (written < answer.size()) {
      const ssize_t n = ::write(pipe_fds[1], answer.data() + written, answer.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(122);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended) {
    // Worked out afresh in each round, so signals and partial reads don't stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ended = true;
    else answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

void give_to_nobody(const fs::path& path) {
  if (!running_as_root()) return;
  std::error_code ec;
  for (fs::path up = path.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path()) {
    struct stat st {};
    // Mode 0700 becomes 0701: others may pass through the folder but not list it.
    if (::stat(up.c_str(), &st) == 0) ::chmod(up.c_str(), (st.st_mode & 07777) | 0001);
  }
  (void)::lchown(path.c_str(), kNobodyId, kNobodyId);
  // symlink_status does not follow a link, so the contents of a linked folder keep their owner.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    (void)::lchown(it->path().c_str(), kNobodyId, kNobodyId);
}

}  // namespace orvalo::testing
