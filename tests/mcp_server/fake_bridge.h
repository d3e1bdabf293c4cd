// A stand-in for the running application's agent bridge listener: a TCP listener on 127.0.0.1
// that publishes itself in <data folder>/agent_bridge.json, keeps every request line it reads
// and answers each with the line the test chose (or closes without answering). A test can hold
// the answers back to see what the server does while it waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_env.h"

namespace orvalo::mcp_server::testing {

class FakeBridge {
 public:
  // Listens on an ephemeral port and writes agent_bridge.json {port, token, account_dir}.
  FakeBridge(const std::filesystem::path& data_dir, const std::filesystem::path& account_dir,
             std::string token = "tok-7f3a9c")
      : token_(std::move(token)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    EXPECT_EQ(::pipe(wake_), 0);
    std::filesystem::create_directories(data_dir);
    orvalo::testing::write_file(
        data_dir / "agent_bridge.json",
        nlohmann::json{{"port", port_}, {"token", token_}, {"account_dir", account_dir.string()}}.dump());
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeBridge() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }

  // The line written after each request (a line feed is added); nullopt closes without one.
  void answer_with(std::optional<std::string> line) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(line);
  }
  // Answers wait until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  // Waits (up to `limit`) until `n` request lines have come; all of them so far.
  std::vector<std::string> wait_for_requests(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    return requests_;
  }
  // Waits (up to `limit`) until `n` connections have been answered and closed by the peer.
  bool wait_for_finished(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return finished_ >= n; });
  }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits until `fd` is readable or the fake is stopping; false when stopping.
  bool readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  void serve() {
    for (;;) {
      if (!readable(fd_)) return;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      serve_one(c);
      ::close(c);
    }
  }

  void serve_one(int c) {
    std::string line;
    char buf[4096];
    while (line.find('\n') == std::string::npos) {
      if (!readable(c)) return;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
    std::optional<std::string> answer;
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(line);
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_ || stopping_; });
      if (stopping_) return;
      answer = answer_;
    }
    if (answer) {
      const std::string out = *answer + "\n";
      (void)!::write(c, out.data(), out.size());
    }
    ::shutdown(c, SHUT_WR);
    // The peer closes once it has read the answer (or given up on one).
    while (readable(c) && ::read(c, buf, sizeof buf) > 0) {
    }
    {
      std::lock_guard lock(mutex_);
      ++finished_;
    }
    changed_.notify_all();
  }

  std::string token_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> answer_ = R"({"status":"ok","result":{}})";
  bool held_ = false;
  bool stopping_ = false;
  std::size_t connections_ = 0;
  std::size_t finished_ = 0;
  std::vector<std::string> requests_;
};

}  // namespace orvalo::mcp_server::testing
