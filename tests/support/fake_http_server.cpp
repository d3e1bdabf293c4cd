#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvalo::testing {

FakeHttpServer::FakeHttpServer() {
  // One request per connection, so stop() never waits for an idle keep-alive connection.
  server_.set_keep_alive_max_count(1);
  server_.set_read_timeout(2, 0);
}

void FakeHttpServer::route(const std::string& method, const std::string& pattern, httplib::Server::Handler handler) {
  // Recorded inside the handler, before the answer is written, so a client that got its answer
  // always finds its request here.
  auto wrapped = [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    r.body = req.body;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
    }
    handler(req, res);
  };
  if (method == "GET") server_.Get(pattern, wrapped);
  else if (method == "POST") server_.Post(pattern, wrapped);
  else if (method == "PUT") server_.Put(pattern, wrapped);
  else if (method == "DELETE") server_.Delete(pattern, wrapped);
  else if (method == "PATCH") server_.Patch(pattern, wrapped);
  else throw std::invalid_argument("unsupported method " + method);
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // bind_to_any_port already listens, so connections queue until the thread accepts them; but
  // stop() only works once the accept loop runs, so wait for it.
  while (!server_.is_running()) std::this_thread::yield();
}

void FakeHttpServer::stop() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string FakeHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

int unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace orvalo::testing
