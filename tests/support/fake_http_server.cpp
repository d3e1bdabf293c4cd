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

httplib::Server::Handler oversized_answer(std::uint64_t total, std::shared_ptr<SentCount> sent,
                                          std::string content_type, bool announce, int status, std::string prefix) {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    auto provide = [=](size_t offset, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'a');
      if (offset >= total) {
        if (!announce) sink.done();
        return true;
      }
      std::string piece = offset == 0 ? prefix : std::string();
      const std::uint64_t room = total - offset;
      if (piece.size() > room) piece.resize(room);
      piece.append(block.substr(0, std::min<std::uint64_t>(block.size(), room - piece.size())));
      if (!sink.write(piece.data(), piece.size())) {
        sent->cut = true;
        return false;
      }
      sent->bytes += piece.size();
      return true;
    };
    if (announce) {
      res.set_content_provider(total, content_type, [provide](size_t offset, size_t, httplib::DataSink& sink) {
        return provide(offset, sink);
      }, [sent, total](bool done) {
        if (!done || sent->bytes < total) sent->cut = true;
      });
    } else {
      res.set_chunked_content_provider(content_type, [provide](size_t offset, httplib::DataSink& sink) {
        return provide(offset, sink);
      }, [sent](bool done) {
        if (!done) sent->cut = true;
      });
    }
  };
}

httplib::Server::Handler trickle_answer(std::string piece, std::chrono::milliseconds every,
                                        std::shared_ptr<SentCount> sent, std::chrono::seconds limit,
                                        std::uint64_t announced_length) {
  return [=](const httplib::Request&, httplib::Response& res) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto provide = [=](size_t, httplib::DataSink& sink) {
      if (std::chrono::steady_clock::now() > until) {
        if (announced_length > 0) return false;  // short of its length: the answer is cut off
        sink.done();
        return true;
      }
      if (!sink.write(piece.data(), piece.size())) {
        sent->cut = true;
        return false;
      }
      sent->bytes += piece.size();
      std::this_thread::sleep_for(every);
      return true;
    };
    auto release = [sent](bool done) {
      if (!done) sent->cut = true;
    };
    if (announced_length > 0) {
      res.set_content_provider(
          announced_length, "application/octet-stream",
          [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); }, release);
    }
    else {
      res.set_chunked_content_provider("application/octet-stream", provide, release);
    }
  };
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
