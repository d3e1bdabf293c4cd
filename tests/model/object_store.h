// A fake object store on 127.0.0.1 serving model files under "/orvalo/models/": HEAD answers with
// the length, GET with the whole file or, when asked for a range, "206 Partial Content". Knobs
// make it fail, ignore ranges, stall, lie about lengths or hold a body half-way until released.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/fake_http_server.h"

namespace orvalo::testing {

class ObjectStore {
 public:
  ObjectStore() {
    server_.route("GET", "/orvalo/models/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      serve(req, res);
    });
    server_.start();
  }

  std::string base() const { return server_.url(""); }
  void put(const std::string& name, std::string content) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(content);
  }

  // Statuses answered (instead of the file) to the next HEAD / GET requests, in order.
  std::deque<int> head_failures, get_failures;
  std::atomic<bool> ranges{true};          // false: GET answers 200 with the whole file, always
  std::atomic<bool> head_without_length{false};
  std::atomic<int> stall_first_head_ms{0};
  std::atomic<long long> body_delta{0};    // GET bodies are this many bytes longer (or shorter)
  // Ranged GET bodies are this many bytes longer (or shorter) than the range their 206 names.
  std::atomic<long long> range_delta{0};
  // When set, every GET body sends its first half and waits for release().
  std::atomic<bool> hold{false};
  std::atomic<int> held{0};  // bodies waiting right now

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
  }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  size_t count(const std::string& method) const {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.method == method;
    return n;
  }

  ~ObjectStore() {
    release();
    server_.stop();
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    std::string content;
    {
      std::lock_guard lock(mutex_);
      auto it = files_.find(name);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      content = it->second;
      auto& failures = req.method == "HEAD" ? head_failures : get_failures;
      if (!failures.empty()) {
        res.status = failures.front();
        failures.pop_front();
        return;
      }
    }
    if (req.method == "HEAD") {
      if (int ms = stall_first_head_ms.exchange(0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      res.status = 200;
      if (head_without_length) {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
          sink.done();
          return true;
        });
      } else {
        res.set_content(content, "application/octet-stream");
      }
      return;
    }
    const long long delta = body_delta;
    if (delta < 0) content.resize(content.size() - static_cast<size_t>(-delta));
    if (delta > 0) content.append(static_cast<size_t>(delta), 'X');
    if (const long long off = range_delta; off != 0 && ranges && !req.ranges.empty()) {
      const auto first = static_cast<size_t>(req.ranges[0].first);
      const auto last = static_cast<size_t>(req.ranges[0].second);
      std::string part = content.substr(first, last - first + 1);
      if (off < 0) part.resize(part.size() - std::min(part.size(), static_cast<size_t>(-off)));
      else part.append(static_cast<size_t>(off), 'X');
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                          std::to_string(content.size()));
      res.set_chunked_content_provider("application/octet-stream", [part](size_t, httplib::DataSink& sink) {
        sink.write(part.data(), part.size());
        sink.done();
        return true;
      });
      return;
    }
    if (!ranges || !hold) {
      if (!ranges) {
        // Chunked, so the server library does not cut a range out of it.
        res.status = 200;
        res.set_chunked_content_provider("application/octet-stream", [content](size_t, httplib::DataSink& sink) {
          sink.write(content.data(), content.size());
          sink.done();
          return true;
        });
      } else {
        res.set_content(content, "application/octet-stream");  // ranges cut by the server library
      }
      return;
    }
    // Held: the requested range (or the whole file) in two halves with a wait between them.
    size_t first = 0, last = content.size() - 1;
    if (!req.ranges.empty()) {
      first = static_cast<size_t>(req.ranges[0].first);
      last = static_cast<size_t>(req.ranges[0].second);
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                          std::to_string(content.size()));
    }
    std::string part = content.substr(first, last - first + 1);
    // A content provider with a known length (set_content_provider) would be cut again for the
    // range, so the body goes out chunked.
    res.set_chunked_content_provider("application/octet-stream", [this, part](size_t offset, httplib::DataSink& sink) {
      const size_t half = part.size() / 2;
      if (offset == 0) {
        sink.write(part.data(), half);
        return true;
      }
      ++held;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return released_; });
      }
      --held;
      sink.write(part.data() + half, part.size() - half);
      sink.done();
      return true;
    });
  }

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  std::map<std::string, std::string> files_;
};

}  // namespace orvalo::testing
