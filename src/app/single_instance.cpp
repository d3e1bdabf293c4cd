#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/strings.h"
#include "logging/log.h"

namespace orvalo::app {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kTarget = "orvalo_app_lib::single_instance";

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// Whether something answers at the socket `path`.
bool answers(const fs::path& path) {
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  auto addr = address_of(path);
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Opens <socket>.lock and takes its exclusive lock, waiting until `deadline`; the open file
// (closing it releases the lock), or -1 when the lock stayed taken (`*timed_out` set) or the file
// could not be opened (the start goes ahead unguarded, as before the lock file existed).
int take_start_lock(const fs::path& socket, std::chrono::steady_clock::time_point deadline, bool* timed_out) {
  const std::string path = socket.native() + ".lock";
  const mode_t old = ::umask(077);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  ::umask(old);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return fd;  // no lock to be had: unguarded
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (timed_out) *timed_out = true;
      return -1;
    }
    ::usleep(20'000);
  }
  return fd;
}

// Holds the start lock while a server starts (released on destruction).
class StartLock {
 public:
  explicit StartLock(const fs::path& socket)
      : fd_(take_start_lock(socket, std::chrono::steady_clock::now() + kStartLockWait, &timed_out_)) {}
  ~StartLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;
  // An instance that is quitting kept the lock for the whole wait.
  bool timed_out() const { return timed_out_; }

 private:
  bool timed_out_ = false;
  int fd_ = -1;
};

}  // namespace

bool another_instance_listens(const fs::path& path) { return answers(path); }

std::optional<HandOff> parse_handoff_message(std::string_view message) {
  if (!core::is_valid_utf8(message)) return std::nullopt;
  auto sep = message.find(std::string_view("\0\0", 2));
  if (sep == std::string_view::npos) return std::nullopt;
  HandOff hand_off;
  hand_off.cwd = std::string(message.substr(0, sep));
  std::string_view rest = message.substr(sep + 2);
  std::size_t start = 0;
  while (true) {
    auto nul = rest.find('\0', start);
    hand_off.args.emplace_back(rest.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  return hand_off;
}

std::expected<std::unique_ptr<SingleInstanceServer>, std::string> SingleInstanceServer::start(
    const fs::path& path, Handler handler, PeerCheck peer_check) {
  if (path.native().size() >= sizeof(sockaddr_un::sun_path)) return std::unexpected("socket path too long: " + path.string());
  StartLock lock(path);
  if (lock.timed_out()) return std::unexpected(std::string(kStillQuitting));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
      return std::unexpected(fmt::format("{} exists and is not a socket of ours; left alone", path.string()));
    if (answers(path)) return std::unexpected(fmt::format("another instance listens at {}", path.string()));
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  auto addr = address_of(path);
  mode_t old = ::umask(077);
  int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  int bind_errno = errno;
  ::umask(old);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return std::unexpected(fmt::format("bind {}: {}", path.string(), std::strerror(rc != 0 ? bind_errno : errno)));
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(fmt::format("pipe: {}", std::strerror(errno)));
  }
  if (!peer_check) peer_check = [](uid_t uid) { return uid == ::geteuid(); };
  return std::unique_ptr<SingleInstanceServer>(
      new SingleInstanceServer(path, fd, pipe_fds[0], pipe_fds[1], std::move(handler), std::move(peer_check)));
}

SingleInstanceServer::SingleInstanceServer(fs::path path, int fd, int wake_read, int wake_write, Handler handler,
                                           PeerCheck peer_check)
    : path_(std::move(path)),
      fd_(fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      handler_(std::move(handler)),
      peer_check_(std::move(peer_check)) {
  thread_ = std::thread([this] { loop(); });
}

void SingleInstanceServer::stop_for_exit() {
  if (quitting_.exchange(true)) return;
  // The lock first: from here on a launch that finds nobody answering waits for us to go.
  exit_lock_ = take_start_lock(path_, std::chrono::steady_clock::now() + std::chrono::seconds(1), nullptr);
  // A listening socket that is shut down refuses every later connect (ECONNREFUSED).
  ::shutdown(fd_, SHUT_RDWR);
  char byte = 1;
  (void)!::write(wake_write_, &byte, 1);
  logging::info(kTarget, "Quitting: second launches are no longer taken");
}

SingleInstanceServer::~SingleInstanceServer() {
  char byte = 1;
  (void)!::write(wake_write_, &byte, 1);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(wake_read_);
  ::close(wake_write_);
  if (exit_lock_ >= 0) ::close(exit_lock_);
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(path_.c_str());
}

void SingleInstanceServer::loop() {
  try {
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      ucred cred{};
      socklen_t len = sizeof(cred);
      if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !peer_check_(cred.uid)) {
        ::close(conn);
        refused_++;
        logging::warn(kTarget, "Refused a hand-off from uid {}", cred.uid);
        continue;
      }
      std::string message;
      char buffer[4096];
      bool complete = false;  // the sender closed its end: the whole message arrived
      while (true) {
        pollfd rd[2] = {{conn, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(rd, 2, 5000) <= 0 || rd[1].revents) break;  // a silent peer is given up on
        ssize_t n = ::read(conn, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) complete = true;
        if (n <= 0) break;
        message.append(buffer, static_cast<std::size_t>(n));
        if (message.size() > kMaxHandOffBytes) break;  // no hand-off is this large
      }
      ::close(conn);
      // Reading stops as soon as the bound is passed, before the end of the stream: that is
      // "too large", not "cut off".
      const bool too_large = message.size() > kMaxHandOffBytes;
      if (!complete || too_large) {
        logging::warn(kTarget, "Dropped a hand-off that was {} ({} bytes read)", too_large ? "too large" : "cut off",
                      message.size());
        continue;
      }
      if (quitting_) {
        logging::warn(kTarget, "Dropped a hand-off that came while quitting");
        continue;
      }
      if (auto hand_off = parse_handoff_message(message)) handler_(std::move(hand_off->args), std::move(hand_off->cwd));
    }
  } catch (const std::exception& e) {
    logging::error(kTarget, "PANIC at single-instance server: {}", e.what());
  }
}

}  // namespace orvalo::app
