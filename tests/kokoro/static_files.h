// A static-file fake of the model download base: serves "/orvalo/models/kokoro/<name>" from an
// in-memory table (404 for a name it lacks), with a Content-Length, or chunked without one for
// the names listed in `unsized`; counts the requests per name. The configuration helper points the
// process-wide download settings at it with each file's size and SHA-256.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "cloud_auth/endpoints.h"
#include "core/sha256.h"
#include "support/fake_http_server.h"

namespace orvalo::kokoro::test {

class StaticFiles {
 public:
  explicit StaticFiles(std::map<std::string, std::string> files, std::set<std::string> unsized = {})
      : files_(std::move(files)), unsized_(std::move(unsized)) {
    server_.route("GET", "/orvalo/models/kokoro/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      {
        std::lock_guard lock(mutex_);
        ++hits_[name];
      }
      auto it = files_.find(name);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("not here", "text/plain");
        return;
      }
      if (!unsized_.count(name)) {
        res.set_content(it->second, "application/octet-stream");
        return;
      }
      const std::string body = it->second;
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) sink.write(body.data() + offset, std::min<size_t>(4096, body.size() - offset));
        else sink.done();
        return true;
      });
    });
    server_.start();
  }

  std::string base() const { return server_.url(); }
  int hits(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(name);
    return it == hits_.end() ? 0 : it->second;
  }
  std::size_t total_hits() const { return server_.request_count(); }

  // The download configuration for this server: its address, loopback http allowed, and the size
  // and digest of every file in `digests_of` (default: the served files themselves).
  cloud_auth::CloudConfig config(const std::map<std::string, std::string>* digests_of = nullptr) const {
    auto config = cloud_auth::cloud_config();
    config.model_download_base = base();
    config.allow_loopback_http_downloads = true;
    config.model_file_digests.clear();
    for (const auto& [name, bytes] : digests_of ? *digests_of : files_)
      config.model_file_digests[name] = {bytes.size(), core::sha256_hex(bytes)};
    return config;
  }

 private:
  std::map<std::string, std::string> files_;
  std::set<std::string> unsized_;
  testing::FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, int> hits_;
};

}  // namespace orvalo::kokoro::test
