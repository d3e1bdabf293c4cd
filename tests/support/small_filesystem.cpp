/*
 * Runs a test's body in a forked child that has a tmpfs of limited size mounted, and brings its
 * text back through a pipe. The first byte sent tells the parent what follows: 'u' is a setup step
 * that failed, 'a' the body's answer. The parent reads until end of file or the deadline and reaps
 * the child in both cases. A separate helper uses up a file system's space down to a chosen
 * remainder.
 */
#include "support/small_filesystem.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace orvalo::testing {
namespace {

// The kernel takes an id map in a single write, so a short write counts as failure instead of
// being continued.
bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

void send(int fd, char kind, const std::string& text) {
  std::string out(1, kind);
  out += text;
  std::size_t at = 0;
  while (at < out.size()) {
    const ssize_t n = ::write(fd, out.data() + at, out.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::expected<std::string, std::string> in_small_filesystem(const std::filesystem::path& where, std::size_t bytes,
                                                            const std::function<std::string()>& body,
                                                            std::chrono::seconds deadline) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  // Read before the fork, because in a new user namespace without maps the child would see the
  // overflow ids.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    ::close(fds[0]);
    // The new user namespace gives the child the capabilities that the mounts below need.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      send(fds[1], 'u', std::string("unshare: ") + std::strerror(errno));
      ::_exit(0);
    }
    (void)write_text("/proc/self/setgroups", "deny");
    // An unprivileged process may write gid_map only after setgroups is denied. For user 1000 the
    // map is "0 1000 1": that one id appears as root inside.
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
      send(fds[1], 'u', std::string("id maps: ") + std::strerror(errno));
      ::_exit(0);
    }
    // Mounts are made private before the tmpfs is added, so mount events do not pass between the
    // namespaces.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                ("size=" + std::to_string(bytes) + ",mode=0700").c_str()) != 0) {
      send(fds[1], 'u', std::string("mount: ") + std::strerror(errno));
      ::_exit(0);
    }
    // The child leaves by _exit, so exit handlers and stdio buffers inherited from the test do not
    // run or flush a second time.
    send(fds[1], 'a', body());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent's write end is closed by now, so read returns 0 once the child's end is gone too.
  // That marks the end of the answer.
  std::string got;
  const auto end = std::chrono::steady_clock::now() + deadline;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Without the kill, waitpid would block for as long as the body hangs.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return std::unexpected(std::string("the child did not answer in time"));
  // Even an empty answer carries its 'a', so no bytes at all means that the child ended before
  // sending.
  if (got.empty()) return std::unexpected(std::string("the child ended without an answer"));
  if (got[0] == 'u') return std::unexpected("unavailable: " + got.substr(1));
  return got.substr(1);
}

bool fill_leaving(const std::filesystem::path& folder, const std::string& name, std::size_t room) {
  const auto file = folder / name;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(4096, 'x');
  off_t size = 0;
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += n;
  }
  const off_t page = 4096;
  // A room of 5000 becomes 2 pages, 8192 bytes, and 0 stays 0. If the file is no larger than that,
  // it is emptied.
  const off_t give = static_cast<off_t>((room + page - 1) / page) * page;
  const bool ok = ::ftruncate(fd, size > give ? size - give : 0) == 0;
  ::close(fd);
  return ok;
}

}  // namespace orvalo::testing
