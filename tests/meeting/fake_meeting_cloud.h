// A fake cloud worker on 127.0.0.1 for the meeting cloud requests ("/meeting-stt",
// "/meeting-upload", "/meeting-upload-status", "/meeting-summary"), reached through a real
// CloudAuth routine with a signed-in test session, a fake clock and its own reachability state.
// Each path answers with the handler set for it (default: 200 "{}"); every request is recorded by
// the server.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "cloud_auth/jwt.h"
#include "network/reachability.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"

namespace orvalo::testing {

class FakeMeetingCloud : public ::testing::Test {
 protected:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  void SetUp() override {
    ::unsetenv("ORVALO_STT_URL");
    for (const char* path : {"/meeting-stt", "/meeting-upload", "/meeting-upload-status", "/meeting-summary"}) {
      server_.route("POST", path, [this, path = std::string(path)](const httplib::Request& req, httplib::Response& res) {
        Handler h;
        {
          std::lock_guard lock(mutex_);
          h = handlers_[path];
        }
        if (h) h(req, res);
        else res.set_content("{}", "application/json");
      });
    }
    server_.start();
    saved_config_ = cloud_auth::cloud_config();
    auto config = saved_config_;
    config.speech_worker_base = server_.url();
    cloud_auth::set_cloud_config(config);
    auth_.set_app_handle(&emitter_);
    session_token_ = token();
    auth_.sessions().set(cloud_auth::AuthSession{session_token_, "dev-1"});
  }
  void TearDown() override { cloud_auth::set_cloud_config(saved_config_); }

  void answer(const std::string& path, Handler h) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(h);
  }
  std::string token(std::string_view suffix = "") {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    return cloud_auth::test::make_token({{"sub", "user-1"}, {"exp", now + 3600}}) + std::string(suffix);
  }
  // The web interface: hands over `fresh` when asked for a new token.
  void deliver_on_refresh(std::string fresh) {
    emitter_.on_emit([this, fresh](const EmittedEvent& e) {
      if (e.event == "auth-refresh-requested") auth_.sessions().set(cloud_auth::AuthSession{fresh, "dev-1"});
    });
  }
  // The requests to `path` since the last mark().
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    const auto all = server_.requests();
    for (std::size_t i = since_; i < all.size(); ++i)
      if (all[i].path == path) out.push_back(all[i]);
    return out;
  }
  void mark() { since_ = server_.request_count(); }

  FakeClock clock_;
  std::string session_token_;  // the signed-in session's token
  FakeSleeper sleeper_{clock_};
  network::Reachability reach_{clock_};
  cloud_auth::CloudAuth auth_{{.client = nullptr, .reachability = &reach_, .clock = &clock_, .sleeper = &sleeper_}};
  RecordingEmitter emitter_;
  FakeHttpServer server_;

 private:
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::size_t since_ = 0;
  cloud_auth::CloudConfig saved_config_;
};

}  // namespace orvalo::testing
