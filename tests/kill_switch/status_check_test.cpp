#include "kill_switch/status_check.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "network/reachability.h"
#include "support/ed25519_test_key.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"

namespace orvalo::kill_switch {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using TestKey = testing::Ed25519TestKey;

class StatusCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.route("GET", "/status", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    server_.start();
  }

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }

  StatusCheck check(std::string url = "") {
    StatusCheckDeps deps;
    deps.service_url = url.empty() ? server_.url("/status") : url;
    deps.public_key_hex = key_.public_hex();
    deps.store_path = store_path();
    deps.effective_dictation_mode = [this] { return mode_; };
    deps.reachability = &reach_;
    deps.clock = &clock_;
    return StatusCheck(deps);
  }

  std::filesystem::path store_path() const { return env_.data_home() / "com.tesk.orvalo" / "kill_switch_store.json"; }
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  }
  std::optional<json> valid_until() const {
    auto text = testing::read_file(store_path());
    if (text.empty()) return std::nullopt;
    auto v = json::parse(text);
    if (!v.contains("valid_until")) return std::nullopt;
    return v["valid_until"];
  }
  void set_valid_until(const json& v) { testing::write_file(store_path(), json{{"valid_until", v}}.dump()); }
  std::string signed_body(bool active, std::string_view message) {
    return json{{"active", active}, {"signature", key_.sign(message)}}.dump();
  }

  testing::TempEnv env_;
  testing::FakeClock clock_;
  network::Reachability reach_{clock_};
  TestKey key_;
  testing::FakeHttpServer server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  DictationMode mode_ = DictationMode::Cloud;
  logging::LogCapture logs_;
};

TEST_F(StatusCheckTest, SignedAnswersAreTrusted) {
  answer(200, signed_body(true, "active=true"));
  EXPECT_EQ(check().run(), AppStatus::active());
  EXPECT_EQ(valid_until(), now() + kGraceSeconds);

  set_valid_until(now() + 1000);
  mode_ = DictationMode::Local;
  answer(200, signed_body(false, "active=false"));
  EXPECT_EQ(check().run(), AppStatus::sunset());  // at once, also in local mode
  EXPECT_EQ(valid_until(), now() + 1000);         // not touched

  // A 500 whose body is a valid signed status is honoured like a 200.
  answer(500, signed_body(false, "active=false"));
  EXPECT_EQ(check().run(), AppStatus::sunset());
}

TEST_F(StatusCheckTest, UntrustedAnswersFallBackToTheGracePeriod) {
  struct Case {
    std::string name;
    std::string body;
    std::string log;
  };
  const Case cases[] = {
      {"unsigned", R"({"active":true})", "Kill switch: response missing signature, ignoring"},
      {"null signature", R"({"active":true,"signature":null})", "Kill switch: response missing signature, ignoring"},
      {"signature of the other answer", signed_body(false, "active=true"),
       "Kill switch: invalid signature, ignoring response"},
      {"bad hex", R"({"active":false,"signature":"zz"})", "Kill switch: invalid signature hex: "},
      {"not json", "<html>", "Kill switch: couldn't parse status response, falling back to local check"},
      {"trailing text", signed_body(false, "active=false") + " x",
       "Kill switch: couldn't parse status response, falling back to local check"},
      {"duplicate member", R"({"active":false,"active":false,"signature":null})",
       "Kill switch: couldn't parse status response, falling back to local check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(200, c.body);
    // 200 days after the last trusted answer.
    set_valid_until(now() + kGraceSeconds - 200 * 86'400);
    mode_ = DictationMode::Cloud;
    EXPECT_EQ(check().run(), AppStatus::sunset());
    mode_ = DictationMode::Local;
    EXPECT_EQ(check().run(), AppStatus::active());
    EXPECT_TRUE(logs_.contains(c.log));
  }
}

TEST_F(StatusCheckTest, SignatureEncodings) {
  const auto pub = key_.public_hex();
  EXPECT_TRUE(verify_status_signature(true, key_.sign("active=true", /*upper=*/true), pub));
  EXPECT_TRUE(verify_status_signature(false, key_.sign("active=false"), pub));
  EXPECT_FALSE(verify_status_signature(false, key_.sign("active=true"), pub));

  const auto sig = key_.sign("active=true");
  EXPECT_FALSE(verify_status_signature(true, sig.substr(0, 126), pub));
  EXPECT_FALSE(verify_status_signature(true, sig + "00", pub));
  EXPECT_EQ(logs_.messages(logging::Level::Warn),
            (std::vector<std::string>{"Kill switch: signature is not 64 bytes", "Kill switch: signature is not 64 bytes"}));
  EXPECT_FALSE(verify_status_signature(true, sig.substr(0, 127), pub));
  EXPECT_TRUE(logs_.contains("Kill switch: invalid signature hex: "));

  EXPECT_FALSE(verify_status_signature(true, sig, "xyz"));
  EXPECT_TRUE(logs_.contains("Kill switch: invalid embedded public key hex: "));
  EXPECT_FALSE(verify_status_signature(true, sig, pub.substr(0, 62)));
  EXPECT_TRUE(logs_.contains("Kill switch: embedded public key is not 32 bytes"));
}

TEST_F(StatusCheckTest, LocalValidityRules) {
  // Unreachable service on a fresh installation: the grace period starts now.
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/";
  EXPECT_EQ(check(dead).run(), AppStatus::active());
  EXPECT_EQ(valid_until(), now() + kGraceSeconds);
  EXPECT_TRUE(logs_.contains("Kill switch: server unreachable ("));

  mode_ = DictationMode::Cloud;
  set_valid_until(now());  // exactly now counts as expired
  EXPECT_EQ(check().check_local_validity(), AppStatus::sunset());
  EXPECT_TRUE(logs_.contains("Kill switch: grace period expired"));
  set_valid_until(now() + 86'400 * 3 + 5);
  EXPECT_EQ(check().check_local_validity(), AppStatus::active());
  EXPECT_TRUE(logs_.contains("Kill switch: within grace period (3 days remaining)"));

  for (const json& odd : {json(1.5), json("soon"), json(18446744073709551615ull)}) {
    set_valid_until(odd);
    EXPECT_EQ(check().check_local_validity(), AppStatus::active()) << odd;
    EXPECT_EQ(valid_until(), odd);  // left as it is
  }

  // A store that cannot be read: active, and nothing written.
  testing::write_file(store_path(), "not json");
  EXPECT_EQ(check().check_local_validity(), AppStatus::active());
  EXPECT_EQ(testing::read_file(store_path()), "not json");
}

TEST_F(StatusCheckTest, OfflineSkipsTheRequest) {
  reach_.set_network_online(false);
  answer(200, signed_body(false, "active=false"));
  EXPECT_EQ(check().run(), AppStatus::active());
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(logs_.contains("Kill switch: not checked (this computer is offline), checking local validity"));
}

TEST(AppStatusJson, FixedForms) {
  EXPECT_EQ(core::json::encode(AppStatus::active()), R"({"status":"active"})");
  EXPECT_EQ(core::json::encode(AppStatus::sunset()),
            R"({"status":"sunset","message":"Orvalo has been discontinued. Thank you for using the app."})");
  EXPECT_EQ(kSunsetMessage.size(), 58u);
}

}  // namespace
}  // namespace orvalo::kill_switch
