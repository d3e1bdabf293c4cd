// The Zoom API commands in the application as built: a headless instance with the test route on,
// Zoom's web and API hosts and the broker pointed at fakes on 127.0.0.1, its keys in a private
// keyring session. With a stored connection, zoom_meeting_instances lists a join link's
// occurrences with the saved token, and import_zoom_participants fills a recorded meeting's
// sealed roster and announces it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud_auth/jwt.h"
#include "managers/history/database.h"
#include "support/fake_http_server.h"
#include "support/keyring_session.h"
#include "support/orvalo_instance.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "zoom/credentials.h"
#include "zoom/sealing.h"

namespace orvalo::zoom_api {
namespace {

namespace fs = std::filesystem;
using testing::HookInvoker;
using testing::OrvaloInstance;

// Starts the fakes first, because their addresses go into the application's environment, and then
// the application, which provides the database. The test process next writes the Zoom credentials
// and a meeting row into the application's own data folder, sets the cloud session and invokes the
// commands through hooks. Results are checked from several sides: the command answers, the
// recorded events, the stored roster, the requests that reached the fake Zoom and the
// application's log. The lease below ties the saved credentials to the broker, which answers
// active just for its install id.
const zoom::Lease kLease{"install-e2e-0123456789", "generation-e2e-0123456789"};

TEST(ZoomApiE2e, InstancesOfAJoinLinkAndAnImportThroughTheApplication) {
  // Outside a keyring session the test hands itself over by name to run inside one, so this string
  // must follow any renaming of the test.
  if (!testing::in_keyring_session())
    return testing::run_in_keyring_session("ZoomApiE2e.InstancesOfAJoinLinkAndAnImportThroughTheApplication");
  testing::TempEnv env;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string token = cloud_auth::test::make_token({{"sub", "u-zoom-api-e2e"}, {"exp", now + 3600}});

  testing::FakeHttpServer broker;
  broker.route("POST", "/api/zoom/connection/status", [&](const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions turns a bad body into a discarded value. The `is_object` test
    // must come before `value`, which throws on anything but an object.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (req.get_header_value("Authorization") != "Bearer " + token || !body.is_object() ||
        body.value("installId", "") != kLease.install_id) {
      res.status = 404;
      return;
    }
    res.set_content(R"({"status":"active"})", "application/json");
  });
  broker.start();

  testing::FakeHttpServer zoom_api;
  // On a wrong token this has already set 401, so the handler must return without writing a body.
  auto authorised = [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") == "Bearer zoom-access-e2e") return true;
    res.status = 401;
    return false;
  };
  zoom_api.route("GET", R"(/v2/past_meetings/(\d+)/instances)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    if (req.matches[1] != "1234567890") {
      res.status = 404;
      return;
    }
    res.set_content(R"({"meetings":[{"uuid":"occ-2","start_time":"2026-03-09T10:00:00Z"},)"
                    R"({"uuid":"occ-1","start_time":"2026-03-02T10:00:00Z"}]})",
                    "application/json");
  });
  zoom_api.route("GET", R"(/v2/past_meetings/(.+)/participants)", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    if (req.matches[1] != "occ-1") {
      res.status = 404;
      return;
    }
    // Three entries give two names: " Bo " is trimmed and the second "Ana Lima" is a duplicate.
    // The empty next token ends the report after this page.
    res.set_content(R"({"participants":[{"name":"Ana Lima","user_email":"ana@example.com"},{"name":" Bo "},)"
                    R"({"name":"Ana Lima"}],"next_page_token":""})",
                    "application/json");
  });
  zoom_api.start();

  const fs::path record = env.root() / "record.txt";
  OrvaloInstance app(env, testing::headless_with_hooks(record, {{"ORVALO_ZOOM_CLIENT_ID", "zoom-e2e-client-012345"},
                                                                {"ORVALO_ZOOM_BROKER_URL", broker.url("/api/zoom/connection")},
                                                                {"ORVALO_ZOOM_WEB_URL", zoom_api.url()},
                                                                {"ORVALO_ZOOM_API_URL", zoom_api.url()}}));
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  auto db = testing::find_history_database(app.data_dir());
  ASSERT_TRUE(db);
  // The credentials belong in the folder that holds history.db, so the path is known once the
  // application has created the database.
  const fs::path credentials = db->parent_path() / "zoom-credentials.json";

  // The connection a sign-in leaves behind, sealed with a key in this session's keyring.
  zoom::set_zoom_credential_store(nullptr);
  // The access token must equal the one `authorised` accepts, and `kLease` must carry the install
  // id the broker looks for.
  ASSERT_TRUE(zoom::save_zoom_session(credentials, {"zoom-access-e2e", "zoom-refresh-e2e", 3600}, kLease));
  {
    // The block closes this connection before any command runs. The insert leaves out
    // `zoom_roster`, so the meeting starts with the column's default.
    auto conn = managers::history::open_connection(*db);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute("INSERT INTO meetings (id, title, source, started_at, status) "
                              "VALUES ('m-e2e','Weekly','zoom',0,'ready')"));
  }

  HookInvoker hooks(app, record);
  const std::string session = nlohmann::json{{"accessToken", token}, {"deviceId", "dev-zoom"}}.dump();
  // Must precede the Zoom commands, because the broker fake accepts exactly this token as its
  // bearer.
  ASSERT_EQ(hooks.invoke("set_auth_session", session), "ok null");

  // Eight digits, one below the minimum. The request count further down shows that this call never
  // reached Zoom.
  EXPECT_EQ(hooks.invoke("zoom_meeting_instances", R"({"meeting":"12345678"})"),
            "error \"Enter a 9–11 digit Zoom meeting number\"");
  // The number comes from the link's path and the `pwd` query is dropped, as the recorded target
  // confirms. The occurrences keep the order in which Zoom sent them.
  EXPECT_EQ(hooks.invoke("zoom_meeting_instances", R"({"meeting":"https://us02web.zoom.us/j/1234567890?pwd=abc"})"),
            R"(ok [{"uuid":"occ-2","start_time":"2026-03-09T10:00:00Z"},{"uuid":"occ-1","start_time":"2026-03-02T10:00:00Z"}])")
      << app.log();
  // Reads the record file afresh on each call. The count is compared with an earlier one, so
  // events from before the import do not matter.
  const auto announced = [&] { return testing::count_of(testing::read_file(record), "event main meetings-updated null"); };
  const std::size_t before = announced();
  EXPECT_EQ(hooks.invoke("import_zoom_participants", R"({"id":"m-e2e","uuid":"occ-1"})"), "ok 2") << app.log();
  EXPECT_EQ(announced(), before + 1) << "the import is announced once";

  {
    auto conn = managers::history::open_connection(*db);
    ASSERT_TRUE(conn);
    const auto stored = conn->query_value<std::string>("SELECT zoom_roster FROM meetings WHERE id='m-e2e'");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->starts_with(zoom::kMainPrefix));
    // Opens the roster in the test process, which works because it shares the keyring session with
    // the application that sealed it.
    auto names = zoom::read_zoom_roster(db->parent_path(), "m-e2e", *stored);
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, (std::vector<std::string>{"Ana Lima", "Bo"}));
  }
  const auto requests = zoom_api.requests();
  // The web address points at this same fake, so exactly two requests also means that the saved
  // token was used without a refresh.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v2/past_meetings/1234567890/instances");
  EXPECT_EQ(requests[1].target, "/v2/past_meetings/occ-1/participants?page_size=300&next_page_token=");
  // Neither the access token nor a participant's name may appear in the application's log.
  EXPECT_EQ(app.log().find("zoom-access-e2e"), std::string::npos);
  EXPECT_EQ(app.log().find("Ana Lima"), std::string::npos);
}

}  // namespace
}  // namespace orvalo::zoom_api
