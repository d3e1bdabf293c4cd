// A ServerSession on two pipes, run by a thread of its own: a test writes request lines and reads
// the answers as they come, with a deadline, while the session goes on.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "mcp_server/line_channel.h"
#include "mcp_server/session.h"

namespace orvalo::mcp_server::testing {

class PipedSession {
 public:
  explicit PipedSession(RequestHandler& handler) : handler_(handler) {
    EXPECT_EQ(::pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    thread_ = std::thread([this] {
      boost::asio::io_context io(1);
      LineChannel channel(io, in_[0], out_[1]);
      ServerSession session(channel, handler_);
      session.start();
      io.run();
      ::close(out_[1]);
    });
  }
  ~PipedSession() {
    end_input();
    thread_.join();
    ::close(in_[0]);
    ::close(out_[0]);
  }
  void send(const std::string& line) {
    const std::string l = line + "\n";
    EXPECT_EQ(::write(in_[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void end_input() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  // The next answer; null when the output ends or nothing comes within 20 s.
  nlohmann::json next() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return nlohmann::json::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd p{out_[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_[0], buf, sizeof buf);
      if (n <= 0) return nullptr;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  RequestHandler& handler_;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::thread thread_;
  std::string buffer_;
};

}  // namespace orvalo::mcp_server::testing
