/*
 * An acceptor thread takes loopback connections and gives each a thread, which reads requests,
 * records them, asks the script for a reply and sends it until the peer, the reply or a stop ends
 * the connection. Waits for input also watch one pipe: the destructor's byte in it is not read by
 * anyone, so it stays readable and wakes all the threads. The mutex guards the recorded requests
 * and the thread list. The script runs outside it on the connection threads, so with several
 * connections it can be called concurrently.
 */
#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <strings.h>

namespace orvalo::testing {
namespace {

// Waits for `fd` to be readable or the stop pipe; false on stop.
bool wait_readable(int fd, int stop) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A stop wins over data that is waiting. For fd itself a hangup also counts as readable, and
    // the recv that follows tells the two apart.
    if (p[1].revents) return false;
    return true;
  }
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with an error, where SIGPIPE would
    // end the test process. One send may take just part of the data, hence the loop.
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

ScriptedReply ScriptedReply::answer(int status, const std::string& body) {
  ScriptedReply r;
  r.bytes = "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

ScriptedReply ScriptedReply::answer_then_close(int status, const std::string& body) {
  ScriptedReply r = answer(status, body);
  r.close_after = true;
  return r;
}

ScriptedReply ScriptedReply::large(std::size_t size) {
  ScriptedReply head = answer(200, "");
  head.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  // The body follows as `repeat` blocks of 64 KiB (size is rounded to whole blocks by the caller).
  head.chunk = 65536;
  // A size of 131072 gives 2 blocks, and 0 gives a head with no body.
  head.repeat = size / 65536;
  return head;
}

ScriptedReply ScriptedReply::trickle(std::size_t chunk, std::chrono::milliseconds pause) {
  ScriptedReply r;
  r.kind = Kind::Trickle;
  r.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n";
  r.chunk = chunk;
  r.pause = pause;
  return r;
}

ScriptedHttpServer::ScriptedHttpServer(Script script) : script_(std::move(script)) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one and getsockname reads it back into
  // addr.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("scripted server: cannot listen");
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the socket and the stop pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  char byte = 1;
  (void)!::write(stop_pipe_[1], &byte, 1);
  // The acceptor goes first: once it has ended, no thread can be added to the list taken below.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined from a local list with the mutex released, since one of them may
    // still need it to record a request.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string ScriptedHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ScriptedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedHttpServer::accept_loop() {
  while (wait_readable(listen_fd_, stop_pipe_[0])) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int connection = connections_++;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, fd, connection] {
      serve(fd, connection);
      ::close(fd);
      // Counted after the close, so a test that sees the number rise knows the descriptor is
      // already closed.
      ++closed_;
    });
  }
}

void ScriptedHttpServer::serve(int fd, int connection) {
  // Kept across requests: bytes received beyond one body are the start of the next request.
  std::string buffer;
  char chunk[65536];
  for (;;) {
    // The head.
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd, stop_pipe_[0])) return;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    ScriptedRequest request;
    request.connection = connection;
    // For "POST /upload HTTP/1.1" the blanks are at 4 and 12, so the method is "POST" and the
    // target the 7 characters "/upload".
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    request.method = head.substr(0, sp1);
    request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t length = 0;
    // The search starts at the end of the request line, so that line is not taken for a header.
    // Names compare without case, and strtoull skips the blank after the colon. Without the header
    // the length stays 0.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
      const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      if (line.size() > 15 && ::strncasecmp(line.c_str(), "content-length:", 15) == 0)
        length = std::strtoull(line.c_str() + 15, nullptr, 10);
    }
    // The body.
    while (buffer.size() < length) {
      if (!wait_readable(fd, stop_pipe_[0])) return;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.erase(0, length);
    request.body_size = length;
    std::size_t nth;
    {
      std::lock_guard lock(mutex_);
      // Number and record are taken under one lock, so nth is the request's index in requests()
      // even with several connections, and the request is listed before its reply is sent.
      nth = requests_.size();
      requests_.push_back(request);
    }
    const ScriptedReply reply = script_(request, nth);
    switch (reply.kind) {
      case ScriptedReply::Kind::Close:
        return;
      case ScriptedReply::Kind::Bytes: {
        if (!write_all(fd, reply.bytes.data(), reply.bytes.size())) return;
        // Recognises what large() builds. Replies from answer() have chunk 16 and repeat 1 and end
        // with their bytes.
        if (reply.repeat > 1 || reply.chunk == 65536) {
          const std::string block(reply.chunk, 'x');
          for (std::size_t i = 0; i < reply.repeat; ++i)
            if (!write_all(fd, block.data(), block.size())) return;
        }
        if (reply.close_after) return;
        break;
      }
      case ScriptedReply::Kind::Trickle: {
        if (!write_all(fd, reply.bytes.data(), reply.bytes.size())) return;
        const std::string piece(reply.chunk, 'x');
        for (;;) {
          pollfd p{stop_pipe_[0], POLLIN, 0};
          // The pause is a poll on the stop pipe, so a stop cuts it short. Zero means that the
          // pause ran out and the next piece is due.
          if (::poll(&p, 1, static_cast<int>(reply.pause.count())) != 0) return;
          if (!write_all(fd, piece.data(), piece.size())) return;
        }
      }
    }
  }
}

}  // namespace orvalo::testing
