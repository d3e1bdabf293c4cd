// A stand-in for the running application's approval listener: accepts loopback connections,
// records the one line each sends and answers it with the next scripted reply, or with the reply
// a chooser gives for the line ("<close>" closes without a word). It counts every connection it
// accepts. Connections are served one at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalo::approval_bridge::testing {

class ScriptedListener {
 public:
  using Chooser = std::function<std::string(const std::string& line)>;
  explicit ScriptedListener(std::vector<std::string> replies) : replies_(replies.begin(), replies.end()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // From now on each reply is the one `choose` gives for the line (the script is not used).
  void choose_by(Chooser choose) {
    std::lock_guard lock(mutex_);
    choose_ = std::move(choose);
  }
  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      std::string line;
      char ch;
      while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line.push_back(ch);
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        if (choose_) {
          reply = choose_(line);
        } else if (!replies_.empty()) {
          reply = replies_.front();
          replies_.pop_front();
        }
      }
      if (reply != "<close>") (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::deque<std::string> replies_;
  Chooser choose_;
  std::vector<std::string> lines_;
};

}  // namespace orvalo::approval_bridge::testing
