/*
 * Collects what clients send to a Unix socket, one connection after another, on a thread of its
 * own. The constructor is already listening before that thread starts, so a client can connect as
 * soon as it returns; the destructor writes to a pipe to end the thread, then joins it before
 * closing the descriptors it polls. Messages pass between the threads under one mutex.
 */
#include "support/unix_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace orvalo::testing {

UnixListener::UnixListener(std::filesystem::path path) : path_(std::move(path)) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
  ::unlink(path_.c_str());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 8) != 0) {
    throw std::runtime_error("cannot listen on " + path_.string());
  }
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { serve(); });
}

UnixListener::~UnixListener() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
}

void UnixListener::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string data;
    char buf[4096];
    // A message is complete at the end of the stream, so the sender has to close or shut down its
    // side before it is stored.
    ssize_t n;
    while ((n = ::read(conn, buf, sizeof(buf))) > 0) data.append(buf, static_cast<std::size_t>(n));
    ::close(conn);
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(data));
    changed_.notify_all();
  }
}

std::vector<std::string> UnixListener::wait_for(std::size_t count, int timeout_ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return messages_.size() >= count; });
  // After a time-out this is what has come in so far, possibly fewer than count.
  return messages_;
}

std::vector<std::string> UnixListener::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace orvalo::testing
