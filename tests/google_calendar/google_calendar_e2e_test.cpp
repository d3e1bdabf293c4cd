// The Google Calendar connection in the application as built: a headless instance with the test
// route on, Google's hosts pointed at a fake on 127.0.0.1 and its own OAuth callback listener on
// a free port, inside a private keyring. The consent address the application opens, the browser's
// return to /gmail/callback (a wrong state first), the code exchange with its PKCE verifier, the
// sealed tokens on disk, an added account, and this computer's calendar status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <regex>

#include "core/http.h"
#include "core/rfc3339.h"
#include "oauth_server/pending.h"
#include "support/fake_http_server.h"
#include "support/keyring_session.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::google_calendar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::eventually;
using testing::OrvaloInstance;
using testing::TempEnv;

// The application writes its record here because options() passes this same path in its
// environment; both sides must agree on it for any answer to be found.
fs::path record_of(const TempEnv& env) { return env.root() / "headless-record.txt"; }

// The last answer of `command` in the record: "ok <json>" or "error <json>".
std::optional<std::string> answer_after(const fs::path& record, const std::string& command, std::size_t from) {
  const std::string text = testing::read_file(record);
  // The closing space keeps a command from matching a longer one that begins with the same name.
  const std::string marker = "test-hook " + command + " ";
  const auto at = text.find(marker, from);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + marker.size();
  const auto end = text.find('\n', start);
  // No line end yet means that the line may still be in the middle of being written; reporting
  // nothing lets the caller's polling try again instead of returning half an answer.
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start, end - start);
}

// Runs one command in the running application by launching it a second time with a test-hook
// address, then waits for the answer in the record. A failed launch or 20 seconds without an
// answer gives nullopt, which equals no expected text and so fails the check.
std::optional<std::string> invoke(const OrvaloInstance& app, const TempEnv& env, const std::string& command,
                                  const std::string& args = "") {
  // Measured before the launch, so an earlier answer to the same command is not mistaken for this
  // one. Measuring afterwards could skip an answer that came quickly.
  const std::size_t from = testing::read_file(record_of(env)).size();
  auto r = app.second_launch({"orvalo://test-hook/invoke/" + command + (args.empty() ? "" : "?" + args)});
  if (r.exit_code != 0) return std::nullopt;
  std::optional<std::string> answer;
  eventually([&] { return (answer = answer_after(record_of(env), command, from)).has_value(); }, std::chrono::seconds(20));
  return answer;
}

// The addresses the application opened, in order.
std::vector<std::string> opened(const TempEnv& env) {
  // Collects the rest of each line that starts with "open " (five characters). It covers the whole
  // record from the start, so counts grow over a test.
  std::vector<std::string> out;
  std::istringstream lines(testing::read_file(record_of(env)));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("open ")) out.push_back(line.substr(5));
  return out;
}

// Returns the value exactly as it stands in the address, without percent-decoding, or "" when the
// name is missing. The "=" straight after the name keeps code_challenge from matching
// code_challenge_method.
std::string query_value(const std::string& url, const std::string& name) {
  std::smatch m;
  if (std::regex_search(url, m, std::regex("[?&]" + name + "=([^&]*)"))) return m[1];
  return "";
}

// Decodes a form body into name and value, so a code sent as 4%2Fabc is read back as 4/abc.
std::map<std::string, std::string> form_of(const std::string& body) {
  std::map<std::string, std::string> out;
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  for (const auto& [k, v] : params) out[k] = v;
  return out;
}

// Runs the built application against a fake Google. Commands go in through invoke(), consent
// addresses come out of the record, browser_returns() plays the redirect to the callback listener,
// and the application then calls the fake's token and userinfo routes. The application object is
// local to each test, so it is gone before the fake server and the temporary environment are
// destroyed.
class GoogleCalendarE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    google_.route("POST", "/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Requests may be handled at the same time; the lock keeps the numbering of the tokens
      // consistent.
      std::lock_guard lock(mutex_);
      // The number goes into both tokens, which ties them to one exchange: the first gives
      // access-1 and refresh-1, the next access-2 and refresh-2.
      const int n = ++exchanges_;
      const std::string code = form_of(req.body)["code"];
      res.set_content(json{{"access_token", "ya29.access-" + std::to_string(n)},
                           {"refresh_token", "1//refresh-" + std::to_string(n)},
                           {"scope", "https://www.googleapis.com/auth/calendar.readonly openid"},
                           {"token_type", "Bearer"}}
                          .dump(),
                      "application/json");
    });
    google_.route("GET", "/oauth2/v2/userinfo", [](const httplib::Request& req, httplib::Response& res) {
      const std::string bearer = req.get_header_value("Authorization");
      // Who the user is follows from the token: the first one belongs to "me", any other to "two".
      // The first address has spaces and capitals on purpose; the calendar list must show it
      // trimmed and in lower case.
      res.set_content(json{{"email", bearer == "Bearer ya29.access-1" ? " Me@X.com " : "two@x.com"}}.dump(),
                      "application/json");
    });
    google_.start();
  }

  // All four Google addresses point at the one fake server. Port 0 lets the system choose a free
  // port for the callback listener, so tests cannot assume a number and read it from the log.
  OrvaloInstance::Options options() {
    return {.env = {{"ORVALO_SHELL", "headless"},
                    {"ORVALO_TEST_HOOKS", "1"},
                    {"ORVALO_HEADLESS_RECORD", record_of(env_).string()},
                    {"ORVALO_OAUTH_CALLBACK_PORT", "0"},
                    {"DISPLAY", std::nullopt},
                    {"ORVALO_GOOGLE_CLIENT_ID", "test-client.apps"},
                    {"ORVALO_GOOGLE_CLIENT_SECRET", "test-secret"},
                    {"ORVALO_GOOGLE_AUTH_URL", google_.url()},
                    {"ORVALO_GOOGLE_TOKEN_URL", google_.url()},
                    {"ORVALO_GOOGLE_USERINFO_URL", google_.url()},
                    {"ORVALO_GOOGLE_CALENDAR_URL", google_.url()}}};
  }

  // The callback listener's "127.0.0.1:<port>" from the log.
  static std::optional<std::string> callback_address(const OrvaloInstance& app) {
    std::smatch m;
    // Kept in a named variable because the match results point into this string; they would dangle
    // if it were a temporary.
    const std::string log = app.log();
    if (std::regex_search(log, m, std::regex("OAuth callback server listening on (127\\.0\\.0\\.1:[0-9]+)"))) return m[1];
    return std::nullopt;
  }

  // Plays the browser coming back from the consent page. The query is appended untouched, so
  // callers pass it already percent-encoded. The result is the HTTP status, or -1 when the request
  // itself failed.
  static long browser_returns(const std::string& address, const std::string& query) {
    core::http::Request request;
    request.url = "http://" + address + "/gmail/callback?" + query;
    request.timeout = std::chrono::seconds(10);
    auto r = core::http::Client::shared().send(request);
    return r ? r->status : -1;
  }

  TempEnv env_;
  testing::FakeHttpServer google_;
  std::mutex mutex_;
  int exchanges_ = 0;
};

TEST_F(GoogleCalendarE2e, ConnectThroughTheBrowserAndAddASecondAccount) {
  // Outside a private keyring session the test hands its own name to the helper, which runs it
  // again inside one, and returns. The string has to be changed together with the test's name.
  if (!testing::in_keyring_session())
    return testing::run_in_keyring_session("GoogleCalendarE2e.ConnectThroughTheBrowserAndAddASecondAccount");
  OrvaloInstance app(env_, options());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  std::optional<std::string> callback;
  // The listener's port becomes known only through its log line, so the test waits for that line
  // before going on.
  ASSERT_TRUE(eventually([&] { return (callback = callback_address(app)).has_value(); })) << app.log();

  EXPECT_EQ(invoke(app, env_, "google_calendar_connected"), "ok false");
  // Adding needs a primary account first; the refusal must come before any browser window, hence
  // the empty list of opened addresses.
  EXPECT_EQ(invoke(app, env_, "add_google_calendar"), "error \"Connect a Google Calendar first\"");
  EXPECT_TRUE(opened(env_).empty());

  EXPECT_EQ(invoke(app, env_, "connect_google_calendar"), "ok null");
  ASSERT_EQ(opened(env_).size(), 1u);
  const std::string consent = opened(env_)[0];
  const std::string state = query_value(consent, "state");
  const std::string challenge = query_value(consent, "code_challenge");
  // State and challenge are new on every run, so their lengths are checked here and their values
  // are put into the expected address below. A challenge of 43 characters is what a 32-byte
  // SHA-256 digest gives in base64url without padding.
  ASSERT_EQ(state.size(), 32u) << consent;
  ASSERT_EQ(challenge.size(), 43u) << consent;
  // The redirect address names the fixed port 21517 although the listener runs on another one
  // here. No real browser follows it; the test calls the listener directly.
  EXPECT_EQ(consent,
            google_.url() +
                "/o/oauth2/v2/auth?client_id=test-client.apps&redirect_uri=http://127.0.0.1:21517/gmail/callback"
                "&response_type=code&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.readonly%20https%3A%2F%2F"
                "www.googleapis.com%2Fauth%2Fcontacts.readonly%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2F"
                "contacts.other.readonly%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdirectory.readonly"
                "&access_type=offline&prompt=select_account%20consent&state=" +
                state + "&code_challenge=" + challenge + "&code_challenge_method=S256");

  // A redirect that did not come from our request: nothing is exchanged or stored.
  EXPECT_EQ(browser_returns(*callback, "code=4%2Fevil&state=0000"), 200);
  EXPECT_TRUE(eventually([&] { return app.log_count("Gmail connect refused") == 1; })) << app.log();
  EXPECT_EQ(google_.request_count(), 0u);

  // The same state as in the consent address is still accepted after the refused attempt, so a
  // stray redirect does not use up the flow that is waiting.
  EXPECT_EQ(browser_returns(*callback, "code=4%2Fabc&state=" + state + "&scope=x"), 200);
  // The exchange may still be running when the browser has its answer, so the test waits for the
  // record to mention the connection before it inspects the requests.
  ASSERT_TRUE(eventually([&] { return testing::read_file(record_of(env_)).find("gmail-connected") != std::string::npos; }))
      << app.log();
  auto token_requests = google_.requests();
  ASSERT_GE(token_requests.size(), 1u);
  // The first request must be the token exchange, as the count was still 0 before the valid
  // return.
  const auto form = form_of(token_requests[0].body);
  EXPECT_EQ(form.at("code"), "4/abc");
  EXPECT_EQ(form.at("client_id"), "test-client.apps");
  EXPECT_EQ(form.at("redirect_uri"), "http://127.0.0.1:21517/gmail/callback");
  // Hashing the verifier sent with the code must give the challenge from the consent address; a
  // verifier from another flow would fail here.
  EXPECT_EQ(oauth_server::pkce_challenge(form.at("code_verifier")), challenge);

  EXPECT_EQ(invoke(app, env_, "google_calendar_connected"), "ok true");
  EXPECT_EQ(invoke(app, env_, "list_google_calendars"), R"(ok [{"email":"me@x.com","primary":true}])");
  EXPECT_EQ(invoke(app, env_, "google_calendar_needs_reconnect"), "ok false");
  // The tokens are on disk sealed, never in clear.
  std::string stores;
  // Every settings store found under the data directory is joined into one string, wherever it
  // lies.
  for (const auto& entry : fs::recursive_directory_iterator(app.data_dir()))
    if (entry.path().filename() == "settings_store.json") stores += testing::read_file(entry.path());
  // This check gives the next two their meaning: if no store had been read, the string would be
  // empty and the clear tokens would be absent from it anyway.
  EXPECT_NE(stores.find("orvalo-secrets-v1:"), std::string::npos);
  EXPECT_EQ(stores.find("ya29.access-1"), std::string::npos);
  EXPECT_EQ(stores.find("1//refresh-1"), std::string::npos);

  // A second Google account.
  EXPECT_EQ(invoke(app, env_, "add_google_calendar"), "ok null");
  ASSERT_EQ(opened(env_).size(), 2u);
  const std::string second_state = query_value(opened(env_)[1], "state");
  // A new flow gets its own state; reusing the first would let an old redirect complete the second
  // connection.
  EXPECT_NE(second_state, state);
  EXPECT_EQ(browser_returns(*callback, "code=4%2Fdef&state=" + second_state), 200);
  // The account appears some time after the browser's answer, so the list command itself is
  // repeated until both calendars show, primary first.
  EXPECT_TRUE(eventually([&] {
    return invoke(app, env_, "list_google_calendars") ==
           R"(ok [{"email":"me@x.com","primary":true},{"email":"two@x.com","primary":false}])";
  })) << app.log();

  // Spaces and capitals are ignored when matching, yet the primary is still not removable; the
  // same loose spelling works for the added account in the next call.
  EXPECT_EQ(invoke(app, env_, "remove_google_calendar", R"({"email":" Me@X.com "})"),
            "error \"No Google Calendar for me@x.com\"");
  EXPECT_EQ(invoke(app, env_, "remove_google_calendar", R"({"email":" TWO@x.com "})"), "ok null");
  EXPECT_EQ(invoke(app, env_, "list_google_calendars"), R"(ok [{"email":"me@x.com","primary":true}])");
  EXPECT_EQ(invoke(app, env_, "disconnect_google_calendar"), "ok null");
  EXPECT_EQ(invoke(app, env_, "list_google_calendars"), "ok []");
  EXPECT_EQ(invoke(app, env_, "google_calendar_connected"), "ok false");
}

// Once a calendar is connected, its next meeting reaches the tray's title (and the runtime state
// that `orvalo status` reads) without any further command.
TEST_F(GoogleCalendarE2e, AConnectedCalendarsNextMeetingReachesTheTrayTitle) {
  if (!testing::in_keyring_session())
    return testing::run_in_keyring_session("GoogleCalendarE2e.AConnectedCalendarsNextMeetingReachesTheTrayTitle");
  // The list names no calendars, while the events route below takes any calendar id. The meeting
  // must therefore be found without help from the list.
  google_.route("GET", "/calendar/v3/users/me/calendarList", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"items":[]})", "application/json");
  });
  google_.route("GET", R"(/calendar/v3/calendars/([^/]+)/events)", [](const httplib::Request& req, httplib::Response& res) {
    // Events are given out only for the token of the first exchange, so a meeting in the title
    // also shows that the stored token was the one used.
    if (req.get_header_value("Authorization") != "Bearer ya29.access-1") {
      res.status = 401;
      return;
    }
    // Worked out anew for every request, so the meeting is 20 minutes away from the moment of
    // fetching, however long the start and connection took.
    const auto start = std::chrono::system_clock::now() + std::chrono::minutes(20);
    const auto end = start + std::chrono::minutes(30);
    res.set_content(json{{"items",
                          json::array({{{"id", "review-1"},
                                        {"summary", "Design review"},
                                        {"start", {{"dateTime", core::format_rfc3339_utc_seconds(start)}}},
                                        {"end", {{"dateTime", core::format_rfc3339_utc_seconds(end)}}}}})}}
                        .dump(),
                    "application/json");
  });
  OrvaloInstance app(env_, options());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  std::optional<std::string> callback;
  ASSERT_TRUE(eventually([&] { return (callback = callback_address(app)).has_value(); })) << app.log();
  EXPECT_EQ(invoke(app, env_, "connect_google_calendar"), "ok null");
  ASSERT_EQ(opened(env_).size(), 1u);
  const std::string state = query_value(opened(env_)[0], "state");
  // The last action of the test; from here on the application has to fetch the events and write
  // its state by itself.
  EXPECT_EQ(browser_returns(*callback, "code=4%2Fabc&state=" + state), 200);

  const fs::path runtime_state = app.data_dir() / "runtime-state.json";
  json status;
  EXPECT_TRUE(eventually([&] {
    const std::string text = testing::read_file(runtime_state);
    // The file may be missing or half-written while polling. With exceptions off, bad text parses
    // to a discarded value, which is not an object, and the wait goes on.
    status = json::parse(text, nullptr, false);
    return status.is_object() && status.contains("next_meeting") && status["next_meeting"].is_string();
  })) << testing::read_file(runtime_state) << app.log();
  ASSERT_TRUE(status.is_object());
  const std::string title = status.value("next_meeting", "");
  EXPECT_NE(title.find("Design review"), std::string::npos) << title;
  // Both values are right: seconds that pass between fetching and formatting turn 20 minutes into
  // 19 and a fraction, which may be shown as 19m.
  EXPECT_TRUE(title.ends_with("in 19m") || title.ends_with("in 20m")) << title;
}

// Needs no keyring session, as no account is connected here. The status depends on calendar files
// in the data directory, which the test adds while the application is running.
TEST_F(GoogleCalendarE2e, ThisComputersCalendarStatus) {
  OrvaloInstance app(env_, options());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.wait_until_ready()) << app.output() << app.log();
  EXPECT_EQ(invoke(app, env_, "local_calendar_status"), "ok \"not_determined\"");
  // Asking for access changes nothing as long as there is no calendar file.
  EXPECT_EQ(invoke(app, env_, "request_local_calendar_access"), "ok \"not_determined\"");
  // A minimal calendar with one event, using the CRLF line ends that the iCalendar format
  // prescribes.
  testing::write_file(app.data_dir() / "calendars/work.ics",
                      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART:20260101T100000Z\r\n"
                      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  // The application was not restarted, so the status must be worked out from the directory again
  // and not remembered from the first call.
  EXPECT_EQ(invoke(app, env_, "local_calendar_status"), "ok \"granted\"");
  EXPECT_EQ(invoke(app, env_, "request_local_calendar_access"), "ok \"granted\"");
}

}  // namespace
}  // namespace orvalo::google_calendar
