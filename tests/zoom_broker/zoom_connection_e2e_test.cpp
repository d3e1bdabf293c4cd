// The Zoom connection in the application as built: a headless instance with the test route on,
// its broker pointed at a fake on 127.0.0.1 and its keys in a private keyring session. A stored
// connection (sealed with a key in that keyring, as a sign-in leaves it) is saved but not
// connected after start-up; validation asks the broker and connects it; the cloud sign-out hides
// it again; disconnect releases the lease at the broker and leaves no Zoom item in the keyring.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_auth/jwt.h"
#include "support/fake_http_server.h"
#include "support/keyring_session.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "zoom/credentials.h"
#include "zoom/sealing.h"

namespace orvalo::zoom_broker {
namespace {

namespace fs = std::filesystem;
using testing::HookInvoker;
using testing::OrvaloInstance;

const zoom::Lease kLease{"install-e2e-0123456789", "generation-e2e-0123456789"};

std::string status_json(bool connected, bool saved) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  return std::string("ok {\"configured\":true,\"connected\":") + flag(connected) + ",\"saved\":" + flag(saved) +
         ",\"needs_reconnect\":false}";
}

// The Zoom items of the keyring, as secret-tool lists them.
std::string zoom_items() {
  std::string out;
  for (const char* service : {"com.tesk.orvalo.zoom-v1", "com.tesk.orvalo.zoom-labels-v1"})
    out += testing::run_process({"/usr/bin/secret-tool", "search", "--all", "service", service}).out;
  return out;
}

TEST(ZoomConnectionE2e, StoredConnectionValidatesAndDisconnectLeavesNoKeyringItem) {
  if (!testing::in_keyring_session())
    return testing::run_in_keyring_session("ZoomConnectionE2e.StoredConnectionValidatesAndDisconnectLeavesNoKeyringItem");
  testing::TempEnv env;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-zoom-e2e"}, {"exp", now + 3600}});

  testing::FakeHttpServer broker;
  for (auto action : {"status", "disconnect"}) {
    broker.route("POST", std::string("/api/zoom/connection/") + action, [&](const httplib::Request& req, httplib::Response& res) {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (req.get_header_value("Authorization") != "Bearer " + token) {
        res.status = 401;
        return;
      }
      if (!body.is_object() || body.value("installId", "") != kLease.install_id ||
          body.value("generation", "") != kLease.generation) {
        res.status = 404;
        return;
      }
      res.set_content(R"({"status":"active"})", "application/json");
    });
  }
  broker.start();

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_ZOOM_CLIENT_ID", "zoom-e2e-client-012345"},
                                                                {"ORVALO_ZOOM_BROKER_URL", broker.url("/api/zoom/connection")}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db = testing::find_history_database(app.data_dir());
  ASSERT_TRUE(db);
  const fs::path credentials = db->parent_path() / "zoom-credentials.json";

  // The connection a sign-in leaves behind, sealed with a key in this session's keyring.
  zoom::set_zoom_credential_store(nullptr);
  ASSERT_TRUE(zoom::save_zoom_session(credentials, {"zoom-access-e2e", "zoom-refresh-e2e", 3600}, kLease));
  ASSERT_NE(zoom_items().find("label = Orvalo: key of the Zoom connection"), std::string::npos) << zoom_items();

  HookInvoker hooks(app, record);
  EXPECT_EQ(hooks.invoke("zoom_status"), status_json(false, true));
  EXPECT_EQ(hooks.invoke("validate_zoom_connection"), "error \"Sign in to Orvalo to verify your Zoom connection.\"");
  EXPECT_EQ(broker.request_count(), 0u);

  const std::string session = nlohmann::json{{"accessToken", token}, {"deviceId", "dev-zoom"}}.dump();
  ASSERT_EQ(hooks.invoke("set_auth_session", session), "ok null");
  EXPECT_EQ(hooks.invoke("zoom_status"), status_json(false, true)) << "nothing verified since start-up";
  EXPECT_EQ(hooks.invoke("validate_zoom_connection"), status_json(true, true)) << app.log();
  EXPECT_EQ(hooks.invoke("zoom_status"), status_json(true, true));

  // The cloud sign-out: only `saved` is left, and a new session does not bring the old check back.
  ASSERT_EQ(hooks.invoke("clear_auth_session"), "ok null");
  EXPECT_EQ(hooks.invoke("zoom_status"), status_json(false, true));
  ASSERT_EQ(hooks.invoke("set_auth_session", session), "ok null");
  EXPECT_EQ(hooks.invoke("zoom_status"), status_json(false, true));
  EXPECT_EQ(hooks.invoke("validate_zoom_connection"), status_json(true, true));

  EXPECT_EQ(hooks.invoke("disconnect_zoom"), "ok null");
  EXPECT_EQ(hooks.invoke("zoom_status"), status_json(false, false));
  EXPECT_FALSE(fs::exists(credentials));
  EXPECT_EQ(zoom_items(), "");
  const auto requests = broker.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/api/zoom/connection/status");
  EXPECT_EQ(requests[1].path, "/api/zoom/connection/status");
  EXPECT_EQ(requests[2].path, "/api/zoom/connection/disconnect");
  EXPECT_EQ(requests[2].body, core::json::encode(kLease));
  EXPECT_EQ(app.log().find("zoom-access-e2e"), std::string::npos);
}

}  // namespace
}  // namespace orvalo::zoom_broker
