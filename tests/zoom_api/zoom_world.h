// One isolated Zoom world for a test case: a temporary home with the active account's folder, an
// in-memory credential store, a cloud session, a fake connection broker and a fake Zoom (OAuth
// token endpoint and REST API) on 127.0.0.1, a fixed clock and an emitter that records events.
//
// The fake Zoom behaves like the real one where the client is responsible for the input: the token
// endpoint issues "access-N"/"refresh-N" only for the refresh token it issued last (else 400
// invalid_grant), and the API answers 401 unless the bearer token is the one issued last. Pages of
// the participant report are looked up by their `next_page_token` query value.
#pragma once

#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/bootstrap.h"
#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "managers/history/database.h"
#include "platform/credential_store_fake.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/recording_emitter.h"
#include "support/temp_env.h"
#include "zoom/credentials.h"
#include "zoom/operation.h"
#include "zoom/sealing.h"
#include "zoom_api/client.h"
#include "zoom_broker/broker.h"
#include "zoom_broker/connection.h"
#include "zoom_broker/status.h"

namespace orvalo::zoom_api::test {

namespace fs = std::filesystem;

inline const zoom::Lease kLease{"install-0123456789abcdef", "generation-0123456789abcdef"};
inline constexpr std::string_view kClientId = "zoom-client-id-0123456";

struct Reply {
  int status = 200;
  std::string body;
  std::string location;  // a Location header when not empty
};

inline void answer(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  if (!reply.location.empty()) res.set_header("Location", reply.location);
  res.set_content(reply.body, "application/json");
}

// The participant page body {"participants":[{"name":..}...],"next_page_token":..}.
inline std::string page_json(const std::vector<std::string>& names, const std::string& next = "") {
  nlohmann::json participants = nlohmann::json::array();
  for (const auto& n : names) participants.push_back({{"name", n}, {"user_email", n + "@example.com"}});
  return nlohmann::json{{"participants", participants}, {"next_page_token", next}}.dump();
}

class FakeZoom {
 public:
  FakeZoom() {
    server_.route("POST", "/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::function<std::optional<Reply>(const httplib::Request&)> hook;
      {
        std::lock_guard lock(mutex_);
        hook = token_hook_;
      }
      if (hook)
        if (auto reply = hook(req)) return answer(res, *reply);
      std::lock_guard lock(mutex_);
      if (req.get_param_value("refresh_token") != refresh_ || req.get_param_value("client_id") != kClientId ||
          req.get_param_value("grant_type") != "refresh_token")
        return answer(res, {400, R"({"reason":"Invalid Token!","error":"invalid_grant"})"});
      ++issued_;
      access_ = "access-" + std::to_string(issued_);
      refresh_ = "refresh-" + std::to_string(issued_);
      answer(res, {200, nlohmann::json{{"access_token", access_}, {"token_type", "bearer"}, {"refresh_token", refresh_},
                                       {"expires_in", 3599}, {"scope", "report:read:admin"}}
                            .dump()});
    });
    auto api = [this](const httplib::Request& req, httplib::Response& res) {
      std::function<Reply(const httplib::Request&)> hook;
      {
        std::lock_guard lock(mutex_);
        if (req.get_header_value("Authorization") != "Bearer " + access_) return answer(res, {401, R"({"code":124})"});
        hook = api_hook_;
      }
      if (hook) return answer(res, hook(req));
      if (req.path.ends_with("/instances")) return answer(res, {200, instances_});
      std::lock_guard lock(mutex_);
      auto it = pages_.find(req.get_param_value("next_page_token"));
      if (it == pages_.end()) return answer(res, {404, R"({"code":3001})"});
      answer(res, {200, it->second});
    };
    server_.route("GET", R"(/v2/past_meetings/(.+)/participants)", api);
    server_.route("GET", R"(/v2/past_meetings/([^/]+)/instances)", api);
    server_.route("GET", "/elsewhere", [](const httplib::Request&, httplib::Response& res) {
      answer(res, {200, R"({"participants":[{"name":"Redirected"}]})"});
    });
    server_.start();
  }

  ~FakeZoom() { release(); }
  FakeZoom(const FakeZoom&) = delete;
  FakeZoom& operator=(const FakeZoom&) = delete;

  std::string url() const { return server_.url(); }
  // From a hook: waits until release() (or the end of this fake) before answering.
  void hold_here() {
    std::unique_lock lock(gate_mutex_);
    gate_.wait(lock, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(gate_mutex_);
    released_ = true;
    gate_.notify_all();
  }
  // The tokens the fake accepts now (as a sign-in would have left them).
  void accept(std::string access, std::string refresh) {
    std::lock_guard lock(mutex_);
    access_ = std::move(access);
    refresh_ = std::move(refresh);
  }
  void page(const std::string& token, std::string body) {
    std::lock_guard lock(mutex_);
    pages_[token] = std::move(body);
  }
  void instances(std::string body) {
    std::lock_guard lock(mutex_);
    instances_ = std::move(body);
  }
  // Answers every authorised API request (participants and instances) instead of the pages.
  void on_api(std::function<Reply(const httplib::Request&)> hook) {
    std::lock_guard lock(mutex_);
    api_hook_ = std::move(hook);
  }
  // Answers the token endpoint when it gives a reply.
  void on_token(std::function<std::optional<Reply>(const httplib::Request&)> hook) {
    std::lock_guard lock(mutex_);
    token_hook_ = std::move(hook);
  }

  std::vector<testing::RecordedRequest> token_requests() const { return filtered(true); }
  std::vector<testing::RecordedRequest> api_requests() const { return filtered(false); }

 private:
  std::vector<testing::RecordedRequest> filtered(bool token) const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server_.requests())
      if ((r.path == "/oauth/token") == token) out.push_back(r);
    return out;
  }

  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool released_ = false;
  testing::FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::string access_ = "access-0", refresh_ = "refresh-0";
  int issued_ = 0;
  std::map<std::string, std::string> pages_;
  std::string instances_ = R"({"meetings":[]})";
  std::function<Reply(const httplib::Request&)> api_hook_;
  std::function<std::optional<Reply>(const httplib::Request&)> token_hook_;
};

// A broker that knows one lease and answers it active.
class FakeBroker {
 public:
  FakeBroker() {
    server_.route("POST", "/api/zoom/connection/status", [](const httplib::Request& req, httplib::Response& res) {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (req.get_header_value("Authorization") != "Bearer cloud-token" || !body.is_object() ||
          body.value("installId", "") != kLease.install_id)
        return answer(res, {404, "{}"});
      answer(res, {200, R"({"status":"active"})"});
    });
    server_.start();
  }
  std::string base() const { return server_.url("/api/zoom/connection"); }
  std::size_t requests() const { return server_.request_count(); }

 private:
  testing::FakeHttpServer server_;
};

class ZoomWorld {
 public:
  ZoomWorld() {
    zoom::set_zoom_credential_store(store_);
    clock_.set_now(std::chrono::system_clock::now());
    set_zoom_api_clock(&clock_);
    use_account("slot-a");
    cloud_auth::set_session(cloud_auth::AuthSession{"cloud-token", "device-1"});
    auto config = cloud_auth::cloud_config();
    config.zoom_broker_base = broker_.base();
    config.zoom_app_client_id = std::string(kClientId);
    config.zoom_web_base = zoom_.url();
    config.zoom_api_base = zoom_.url();
    config.zoom_link_domain = "zoom.us";
    cloud_auth::set_cloud_config(config);
    zoom_broker::clear_zoom_status_cache();
  }
  ~ZoomWorld() {
    zoom::set_zoom_credential_store(nullptr);
    set_zoom_api_clock(nullptr);
    set_zoom_api_limits({});
    cloud_auth::set_session(std::nullopt);
    cloud_auth::set_cloud_config(cloud_auth::CloudConfig{});
    zoom_broker::clear_zoom_status_cache();
    accounts::reset_account_state_for_tests();
  }
  ZoomWorld(const ZoomWorld&) = delete;
  ZoomWorld& operator=(const ZoomWorld&) = delete;

  fs::path folder(const std::string& slot = "slot-a") const { return env_.root() / "accounts" / slot; }
  fs::path credentials() const { return folder() / "zoom-credentials.json"; }

  // The connection a sign-in leaves: tokens the fake accepts, expiring `expires_in` seconds from now.
  void connect(std::int64_t expires_in, std::string access = "access-0", std::string refresh = "refresh-0") {
    zoom::Credentials c;
    c.access_token = std::move(access);
    c.refresh_token = std::move(refresh);
    c.expires_at = clock_.now_unix_ms() / 1000 + expires_in;
    c.lease = kLease;
    ASSERT_TRUE(zoom::store_zoom_credentials(credentials(), c));
  }
  std::optional<zoom::Credentials> saved() const {
    auto c = zoom::load_zoom_credentials(credentials());
    if (!c) return std::nullopt;
    return *c;
  }
  zoom::ZoomOperation begin() {
    auto op = zoom::begin_zoom_operation(zoom::zoom_credentials_path());
    if (!op) throw std::runtime_error("no Zoom operation: " + op.error());
    return std::move(*op);
  }
  // A migrated history.db in the account folder of `slot`; its path.
  fs::path history(const std::string& slot = "slot-a") {
    fs::create_directories(folder(slot));
    auto opened = managers::history::open_history_database(folder(slot));
    EXPECT_TRUE(opened);
    return managers::history::database_path(folder(slot));
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : emitter_.events()) out.push_back(e.window + " " + e.event);
    return out;
  }

  FakeZoom& zoom() { return zoom_; }
  FakeBroker& broker() { return broker_; }
  testing::RecordingEmitter& emitter() { return emitter_; }
  platform::FakeCredentialStore& store() { return *store_; }
  const testing::TempEnv& env() const { return env_; }

 private:
  void use_account(const std::string& slot) {
    accounts::reset_account_state_for_tests();
    accounts::ActiveAccount account;
    account.slot = slot;
    account.account_dir = folder(slot);
    fs::create_directories(account.account_dir);
    ASSERT_TRUE(accounts::record_active_account(account));
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
  testing::FakeClock clock_;
  FakeBroker broker_;
  FakeZoom zoom_;
  testing::RecordingEmitter emitter_;
};

}  // namespace orvalo::zoom_api::test
