// The Zoom sign-in in the application as built: a headless instance with the test route on, its
// broker a fake on 127.0.0.1, its keys in a private keyring session and its loopback listener on
// a port of the test's own. connect_zoom opens Zoom's consent page (the record's "open" line); the
// test plays the browser that comes back with the code; zoom_status then answers connected, and
// neither the code, the state, the verifier nor a token reaches the log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <sstream>
#include <vector>

#include "cloud_auth/jwt.h"
#include "core/rfc3339.h"
#include "network/url.h"
#include "support/fake_http_server.h"
#include "support/keyring_session.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"
#include "zoom/credentials.h"
#include "zoom/sealing.h"
#include "zoom_sign_in/loopback_browser.h"

namespace orvalo::zoom_sign_in {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HookInvoker;
using testing::OrvaloInstance;

constexpr std::string_view kClientId = "zoom-e2e-client-012345";
const zoom::Lease kLease{"install-e2e-0123456789", "generation-e2e-0123456789"};

std::optional<std::string> opened_address(const fs::path& record) {
  std::istringstream lines(testing::read_file(record));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("open ")) return line.substr(5);
  return std::nullopt;
}

TEST(ZoomSignInE2e, ConnectThroughTheBrowserAndTheStatusAnswersConnected) {
  if (!testing::in_keyring_session())
    return testing::run_in_keyring_session("ZoomSignInE2e.ConnectThroughTheBrowserAndTheStatusAnswersConnected");
  testing::TempEnv env;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-zoom-sign-in"}, {"exp", now + 3600}});

  std::mutex mutex;
  std::string verifier;
  testing::FakeHttpServer broker;
  broker.route("POST", "/api/zoom/connection/(start|exchange|status)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + token) {
      res.status = 401;
      return;
    }
    const auto body = json::parse(req.body, nullptr, false);
    const std::string action = req.matches[1];
    if (action == "start") {
      res.set_content(json{{"attemptId", "attempt-e2e-0123456789"},
                           {"expiresAt", core::format_rfc3339_utc_seconds(std::chrono::system_clock::now() + std::chrono::minutes(10))},
                           {"clientId", kClientId},
                           {"redirectUri", "https://orvalo.app/auth/zoom/callback"}}
                          .dump(),
                      "application/json");
    } else if (action == "exchange") {
      if (body.value("code", "") != "code-from-zoom-e2e") {
        res.status = 400;
        return;
      }
      std::lock_guard lock(mutex);
      verifier = body.value("codeVerifier", "");
      res.set_content(json{{"installId", kLease.install_id}, {"generation", kLease.generation},
                           {"accessToken", "zoom-access-e2e"}, {"refreshToken", "zoom-refresh-e2e"}, {"expiresIn", 3600}}
                          .dump(),
                      "application/json");
    } else {
      res.set_content(R"({"status":"active"})", "application/json");
    }
  });
  broker.start();

  const std::uint16_t port = test::free_port();
  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_ZOOM_CLIENT_ID", std::string(kClientId)},
                                                                {"ORVALO_ZOOM_BROKER_URL", broker.url("/api/zoom/connection")},
                                                                {"ORVALO_ZOOM_CALLBACK_PORT", std::to_string(port)}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  HookInvoker hooks(app, record);
  const std::string session = json{{"accessToken", token}, {"deviceId", "dev-zoom"}}.dump();
  ASSERT_EQ(hooks.invoke("set_auth_session", session), "ok null");
  EXPECT_EQ(hooks.invoke("zoom_status"),
            R"(ok {"configured":true,"connected":false,"saved":false,"needs_reconnect":false})");

  auto connecting = std::async(std::launch::async, [&] { return hooks.invoke("connect_zoom", "{}", std::chrono::seconds(60)); });
  std::optional<std::string> address;
  ASSERT_TRUE(testing::eventually([&] { return (address = opened_address(record)).has_value(); }))
      << testing::read_file(record) << app.log();
  auto url = network::parse_url(*address);
  ASSERT_TRUE(url) << *address;
  EXPECT_EQ(url->path, "/oauth/authorize");
  std::string state;
  for (const auto& [name, value] : network::parse_form_urlencoded(url->query.value_or("")))
    if (name == "state") state = value;
  ASSERT_EQ(state.size(), 43u);

  // A local process holds idle connections to the listener (each would take the whole 3 s head
  // wait if they were served one after another); the browser's callback is answered all the same.
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    const int fd = test::connect_to(port);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // What the maker's page sends the browser on to.
  const auto page = test::send_request(port, test::get("/zoom/callback?code=code-from-zoom-e2e&state=" + state),
                                       std::chrono::seconds(15));
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(test::status_of(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.value_or("").find("Zoom authorization<br>received."), std::string::npos);
  EXPECT_EQ(connecting.get(), "ok null") << app.log();

  EXPECT_EQ(hooks.invoke("zoom_status"),
            R"(ok {"configured":true,"connected":true,"saved":true,"needs_reconnect":false})");
  EXPECT_FALSE(test::listening(port)) << "the listener is closed";

  auto db = testing::find_history_database(app.data_dir());
  ASSERT_TRUE(db);
  zoom::set_zoom_credential_store(nullptr);
  auto saved = zoom::load_zoom_credentials(db->parent_path() / "zoom-credentials.json");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->access_token, "zoom-access-e2e");
  EXPECT_EQ(saved->lease, kLease);

  const std::string log = app.log();
  std::lock_guard lock(mutex);
  for (const std::string& secret : {std::string("code-from-zoom-e2e"), state, verifier, std::string("zoom-access-e2e"),
                                    std::string("zoom-refresh-e2e")})
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
}

}  // namespace
}  // namespace orvalo::zoom_sign_in
