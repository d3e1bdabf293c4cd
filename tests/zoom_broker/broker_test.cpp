// The broker request against a fake broker on 127.0.0.1: the request's form, the status table,
// the body limit and the strict answer records.
#include "zoom_broker/broker.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>

#include "cloud_auth/endpoints.h"
#include "support/fake_http_server.h"
#include "zoom_broker/messages.h"

namespace orvalo::zoom_broker {
namespace {

using testing::FakeHttpServer;

// Both ids pass the client's lease check: 18 and 21 characters, made of letters, digits and a
// hyphen. AMalformedLeaseSendsNothing varies them to leave that form.
const zoom::Lease kLease{"install-0123456789", "generation-0123456789"};
constexpr std::chrono::seconds kLimit{10};

class ZoomBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    // "moved" is no broker action. It is the target of the redirect case, so a client that
    // followed the redirect would show up as a second counted request.
    for (auto action : {"start", "exchange", "status", "disconnect", "moved"}) {
      server_.route("POST", std::string("/api/zoom/connection/") + action,
                    [this](const httplib::Request& req, httplib::Response& res) {
                      // The answer is copied under the lock and called after it, so a test can
                      // swap answer_ while a server thread is still running the old one. A test
                      // must set an answer before its first request, since calling an empty
                      // std::function throws.
                      std::function<void(const httplib::Request&, httplib::Response&)> answer;
                      {
                        std::lock_guard lock(mutex_);
                        answer = answer_;
                      }
                      answer(req, res);
                    });
    }
    server_.start();
    // The cloud config is process-wide, so a copy is changed and put back: only the broker address
    // differs from what was there.
    auto config = cloud_auth::cloud_config();
    config.zoom_broker_base = server_.url("/api/zoom/connection");
    cloud_auth::set_cloud_config(config);
  }
  // Applies to every route until replaced. Status and body are captured by value because the
  // handler runs later, on a server thread.
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    answer_ = [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
  }
  void answer_with(std::function<void(const httplib::Request&, httplib::Response&)> fn) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(fn);
  }

  FakeHttpServer server_;
  std::mutex mutex_;
  std::function<void(const httplib::Request&, httplib::Response&)> answer_;
};

TEST_F(ZoomBroker, StatusRequestCarriesTheBearerAndTheCompactLeaseOnly) {
  answer(200, R"({"status":"active"})");
  auto status = broker_status("cloud-token", kLease, kLimit);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->status, LeaseState::Active);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/zoom/connection/status");
  EXPECT_EQ(r.header("Authorization"), "Bearer cloud-token");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_FALSE(r.has_header("X-Orvalo-Device-ID"));
  // Compared as text, not as parsed JSON, so a space, another key order or an additional field
  // would fail here.
  EXPECT_EQ(r.body, R"({"installId":"install-0123456789","generation":"generation-0123456789"})");
}

TEST_F(ZoomBroker, AnswersMapToTheirSentences) {
  const std::string padded_ok = [] {
    std::string body = R"({"status":"revoked"})";
    // The JSON takes 20 bytes and spaces fill the other 65,516. Whitespace after a JSON value is
    // legal, so the two size cases differ in length alone: 65,536 bytes parse and one more space
    // is refused.
    body.resize(65536, ' ');
    return body;
  }();
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<std::string_view> failure;  // nullopt: parsed
    // Read only when failure is nullopt, so the failing rows leave it empty.
    std::optional<LeaseState> state;
  };
  // The 500 row carries a valid active body to show that the HTTP status is judged first. An
  // unknown key is tolerated, but a repeated "status" is refused, although nlohmann's plain parse
  // would accept it and keep one of the values.
  const std::vector<Case> cases = {
      {"401", 401, "{}", message::kSignInAgain, {}},
      {"404", 404, "{}", message::kNeedsAuthorization, {}},
      {"409 for status", 409, "{}", message::kVerifyFailed, {}},
      {"500", 500, R"({"status":"active"})", message::kVerifyFailed, {}},
      {"302 is not followed", 302, "", message::kVerifyFailed, {}},
      {"65,536 bytes", 200, padded_ok, std::nullopt, LeaseState::Revoked},
      {"65,537 bytes", 200, padded_ok + " ", message::kVerifyFailed, {}},
      {"trailing text", 200, R"({"status":"active"} x)", message::kVerifyFailed, {}},
      {"extra key", 200, R"({"status":"active","note":"hi"})", std::nullopt, LeaseState::Active},
      {"unknown word", 200, R"({"status":"paused"})", message::kVerifyFailed, {}},
      {"no status", 200, R"({})", message::kVerifyFailed, {}},
      {"status twice", 200, R"({"status":"active","status":"revoked"})", message::kVerifyFailed, {}},
      {"not JSON", 200, "active", message::kVerifyFailed, {}},
  };
  for (const auto& c : cases) {
    if (c.status == 302) {
      // set_redirect supplies the 302 and the Location header, so this row's own body is not used.
      answer_with([this](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server_.url("/api/zoom/connection/moved"));
      });
    } else {
      answer(c.status, c.body);
    }
    // The server's count runs on over all rows, so each row compares against its own starting
    // value.
    const auto before = server_.request_count();
    auto got = broker_status("t", kLease, kLimit);
    EXPECT_EQ(server_.request_count(), before + 1) << c.name << ": one request, no retry, no redirect";
    if (c.failure) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), *c.failure) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(got->status, *c.state) << c.name;
    }
  }
}

TEST_F(ZoomBroker, ABodyThatGrowsPastTheLimitWithoutALengthIsRefused) {
  answer_with([](const httplib::Request&, httplib::Response& res) {
    // A chunked answer has no Content-Length, so the limit has to hold while the body is being
    // read. The 65,537 bytes are valid JSON padded with spaces, which leaves size as the only
    // ground for refusal.
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      std::string body = R"({"status":"active"})";
      body.resize(65537, ' ');
      sink.write(body.data(), body.size());
      // Ends the chunked stream; without it httplib would call the provider again for more data.
      sink.done();
      return true;
    });
  });
  EXPECT_EQ(broker_status("t", kLease, kLimit).error(), message::kVerifyFailed);
}

TEST_F(ZoomBroker, ConflictMeansRemovalOnlyForTheExchange) {
  // One 409 serves all three calls. Only the exchange reads it as a removal during sign-in;
  // disconnect and status treat it as a failed check.
  answer(409, "{}");
  EXPECT_EQ(broker_exchange("t", "attempt", "code", "verifier").error(), message::kRemovedDuringSignIn);
  EXPECT_EQ(broker_disconnect("t", kLease, kLimit).error(), message::kVerifyFailed);
  EXPECT_EQ(broker_status("t", kLease, kLimit).error(), message::kVerifyFailed);
}

TEST_F(ZoomBroker, AMalformedLeaseSendsNothing) {
  // A good answer stands ready, so a request that slipped out would succeed and break the error
  // checks below as well as the count.
  answer(200, R"({"status":"active"})");
  // One defect per lease: an install id of 15 characters, a dot inside an id of full length, and
  // an empty generation.
  for (const auto& lease : {zoom::Lease{"install-0123456", "generation-0123456789"},
                            zoom::Lease{"install.0123456789", "generation-0123456789"},
                            zoom::Lease{"install-0123456789", ""}}) {
    EXPECT_EQ(broker_status("t", lease, kLimit).error(), message::kNeedsAuthorization) << lease.install_id;
    EXPECT_EQ(broker_disconnect("t", lease, kLimit).error(), message::kNeedsAuthorization) << lease.install_id;
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ZoomBroker, UnreachableBrokerIsTheVerifySentence) {
  auto config = cloud_auth::cloud_config();
  // Nothing listens on this port, so the connection itself fails and no HTTP status exists to map.
  config.zoom_broker_base = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/api/zoom/connection";
  cloud_auth::set_cloud_config(config);
  EXPECT_EQ(broker_status("t", kLease, kLimit).error(), message::kVerifyFailed);
}

TEST_F(ZoomBroker, StartAndExchangeAnswersAreStrictRecords) {
  // The fake builds its answer from the request's own fields, so the checks below cover both the
  // names the client sends and where it puts each answer. For example "challenge" sent as
  // codeChallenge returns as attempt_id "att-challenge".
  answer_with([](const httplib::Request& req, httplib::Response& res) {
    const auto body = nlohmann::json::parse(req.body);
    if (req.path.ends_with("/start")) {
      res.set_content(nlohmann::json{{"attemptId", "att-" + body["codeChallenge"].get<std::string>()},
                                     {"expiresAt", "2026-01-01T00:10:00Z"},
                                     {"clientId", "client"},
                                     {"redirectUri", "https://example.test/cb"}}
                          .dump(),
                      "application/json");
      return;
    }
    nlohmann::json answer = {{"installId", "install-" + body["code"].get<std::string>()},
                             {"generation", body["attemptId"]},
                             {"accessToken", body["codeVerifier"]},
                             {"refreshToken", "refresh"}};
    // The code "no-expiry" leaves out expiresIn alone. The other four fields stay present, so the
    // refusal at the end of the test can only come from the missing expiry.
    if (body["code"] != "no-expiry") answer["expiresIn"] = 3600;
    res.set_content(answer.dump(), "application/json");
  });
  auto start = broker_start("t", "challenge");
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->attempt_id, "att-challenge");
  EXPECT_EQ(start->redirect_uri, "https://example.test/cb");
  auto exchange = broker_exchange("t", "attempt-1", "code-1", "verifier-1");
  ASSERT_TRUE(exchange) << exchange.error();
  EXPECT_EQ(exchange->install_id, "install-code-1");
  EXPECT_EQ(exchange->generation, "attempt-1");
  EXPECT_EQ(exchange->access_token, "verifier-1");
  EXPECT_EQ(exchange->expires_in, 3600);
  EXPECT_EQ(broker_exchange("t", "attempt-1", "no-expiry", "v").error(), message::kVerifyFailed);
}

}  // namespace
}  // namespace orvalo::zoom_broker
