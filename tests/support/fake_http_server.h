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

// A loopback port that nothing listens on right now (for "connection refused").
int unused_loopback_port();

}  // namespace orvalo::testing
