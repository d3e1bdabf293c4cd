// A loopback HTTP/1.1 server whose every answer is scripted byte by byte, for what a well-behaved
// server library cannot do: close a connection after reading a request without answering, answer
// a trickle, keep a connection open for the next request. Each connection is served on a thread
// of its own; requests are read whole (head, then a Content-Length body) and recorded.
//
//   ScriptedHttpServer server([](const ScriptedRequest& req, std::size_t nth) {
//     if (nth == 0) return ScriptedReply::answer(200, "ok");   // kept alive
//     return ScriptedReply::close();                          // read, then closed unanswered
//   });
//   client.send({.method = "POST", .url = server.url("/upload"), .body = "x"});
//   EXPECT_EQ(server.requests().size(), 2u);
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalo::testing {

struct ScriptedRequest {
  std::string method;
  std::string target;
  std::size_t body_size = 0;
  int connection = 0;  // 0 for the first accepted connection, then one more per connection
};

struct ScriptedReply {
  enum class Kind { Bytes, Close, Trickle };
  Kind kind = Kind::Bytes;
  std::string bytes;  // Bytes: written as they are; Trickle: written `chunk` bytes at a time, forever
  std::size_t chunk = 16;
  std::chrono::milliseconds pause{0};  // Trickle: between two chunks
  std::size_t repeat = 1;              // Bytes: `bytes` written this many times (large bodies)
  bool close_after = false;            // Bytes: the connection is closed once they are written

  // A whole answer with Content-Length, the connection kept alive.
  static ScriptedReply answer(int status, const std::string& body);
  // A head announcing `size` body bytes, then `size` bytes of 'x' (large answers).
  static ScriptedReply large(std::size_t size);
  // A whole answer as `answer` gives, without "Connection: close", after which the server closes
  // the connection (as one whose keep-alive time ran out).
  static ScriptedReply answer_then_close(int status, const std::string& body);
  // The request was read; the connection is closed without a byte of answer.
  static ScriptedReply close() { return {Kind::Close, {}, 0, {}, 1}; }
  // A 200 head announcing a large body, then the body `chunk` bytes every `pause`, never ending.
  static ScriptedReply trickle(std::size_t chunk, std::chrono::milliseconds pause);
};

class ScriptedHttpServer {
 public:
  // `script` is asked for the reply to each request, with the request's number over the server's
  // life (0 first).
  using Script = std::function<ScriptedReply(const ScriptedRequest& request, std::size_t nth)>;
  explicit ScriptedHttpServer(Script script);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "") const;
  std::vector<ScriptedRequest> requests() const;
  int connections() const { return connections_.load(); }
  int closed() const { return closed_.load(); }  // connections the server has closed

 private:
  void accept_loop();
  void serve(int fd, int connection);

  Script script_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  mutable std::mutex mutex_;
  std::vector<ScriptedRequest> requests_;
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace orvalo::testing
