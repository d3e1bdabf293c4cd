// What a browser does to the sign-in's loopback listener, over plain sockets: connect, send a
// request's bytes (or nothing), read the answer until the listener closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_http_server.h"

namespace orvalo::zoom_sign_in::test {

// A port on 127.0.0.1 that nothing listens on right now.
inline std::uint16_t free_port() { return static_cast<std::uint16_t>(testing::unused_loopback_port()); }

// A connected socket to 127.0.0.1:`port`, or -1.
inline int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether a listener accepts on 127.0.0.1:`port`.
inline bool listening(std::uint16_t port) {
  const int fd = connect_to(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Sends `bytes` (keeping the connection open for writing) and reads until the peer closes or
// `limit` passes; nullopt when the connection could not be made or nothing ended it in time.
inline std::optional<std::string> send_request(std::uint16_t port, std::string_view bytes,
                                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

inline std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// The status line of an answer.
inline std::string status_of(const std::optional<std::string>& answer) {
  if (!answer) return "(no answer)";
  return answer->substr(0, answer->find("\r\n"));
}

}  // namespace orvalo::zoom_sign_in::test
