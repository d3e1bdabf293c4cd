// A real HTTP server on 127.0.0.1 for tests of cloud clients: bound to a free port, serving on its
// own thread until destroyed. Routes are cpp-httplib handlers; every request is recorded.
//
//   FakeHttpServer server;
//   server.route("POST", "/transcribe", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("{}", "application/json");
//   });
//   server.start();
//   client.send({.method = "POST", .url = server.url("/transcribe")});
//   EXPECT_EQ(server.requests().size(), 1u);
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalo::testing {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Registers a recorded route (cpp-httplib pattern, regular expression) before start().
  void route(const std::string& method, const std::string& pattern, httplib::Server::Handler handler);
  // The server itself, for settings the route helper does not cover.
  httplib::Server& http() { return server_; }
  // Binds 127.0.0.1 on a free port and serves on a thread; returns once it accepts connections.
  void start();
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// What an answer that a client should cut short has sent so far.
struct SentCount {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> cut{false};  // the client went away before the whole body was written
};

// A handler answering `status` with `total` bytes of `filler` repeated (chunked, so no length is
// announced unless `announce` is set), written 64 KiB at a time; `sent` counts what went out. A
// client that stops reading early leaves most of it unsent.
httplib::Server::Handler oversized_answer(std::uint64_t total, std::shared_ptr<SentCount> sent,
                                          std::string content_type = "application/json", bool announce = false,
                                          int status = 200, std::string prefix = {});

// A handler that answers 200 and then writes `piece` every `every` for as long as the client
// stays (at most `limit` in all), the way a trickling server holds a download open. `sent`
// counts what went out; `cut` is set once the client has gone.
httplib::Server::Handler trickle_answer(std::string piece, std::chrono::milliseconds every,
                                        std::shared_ptr<SentCount> sent,
                                        std::chrono::seconds limit = std::chrono::seconds(120),
                                        std::uint64_t announced_length = 0);

// A loopback port that nothing listens on right now (for "connection refused").
int unused_loopback_port();

}  // namespace orvalo::testing
