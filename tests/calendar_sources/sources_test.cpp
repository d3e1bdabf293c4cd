// The merge of every calendar source with scripted branches (the local one blocking until the
// test lets it go), the other accounts' tokens read from their own sealed settings stores, and
// one other account's fetch with its refresh at a fake token endpoint on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stop_token>
#include <thread>

#include "accounts/registry.h"
#include "calendar_sources/sources.h"
#include "google_calendar/calendar_api.h"
#include "logging/log.h"
#include "platform/credential_store_fake.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "support/fake_http_server.h"
#include "support/temp_env.h"

namespace orvalo::calendar_sources {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

UpcomingMeeting meeting(std::string id, std::int64_t start, std::string title = "") {
  UpcomingMeeting m;
  m.id = std::move(id);
  m.title = title.empty() ? m.id : std::move(title);
  m.start_ms = start;
  m.end_ms = start + 1000;
  return m;
}

std::vector<std::string> ids(const std::vector<UpcomingMeeting>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

MergeDeps nothing() {
  MergeDeps deps;
  deps.this_account_connected = [] { return false; };
  deps.this_account = [] { return MeetingsResult(std::vector<UpcomingMeeting>{}); };
  deps.other_tokens = [] { return std::vector<OtherAccountTokens>{}; };
  deps.fetch_other = [](const OtherAccountTokens& a) {
    return std::pair(a.slot, MeetingsResult(std::unexpected(std::string("unused"))));
  };
  deps.local_status = [] { return 0; };
  deps.local_fetch = [](std::stop_token) { return MeetingsResult(std::vector<UpcomingMeeting>{}); };
  return deps;
}

MeetingsResult fail(std::string text) { return std::unexpected(std::move(text)); }

TEST(Merge, SourcesAbsorbedInOrder) {
  struct Case {
    const char* name;
    std::function<void(MergeDeps&)> setup;
    std::expected<std::vector<std::string>, std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing connected", [](MergeDeps&) {}, std::unexpected(std::string("no calendar is connected"))},
      {"an empty answering source", [](MergeDeps& d) { d.this_account_connected = [] { return true; }; },
       std::vector<std::string>{}},
      {"same meeting in Google and locally: once, from Google; same time, other title: both",
       [](MergeDeps& d) {
         d.this_account_connected = [] { return true; };
         d.this_account = [] {
           return MeetingsResult(std::vector{meeting("g1", 500, "Standup"), meeting("g0", 100, "Early")});
         };
         d.local_status = [] { return 3; };
         d.local_fetch = [](std::stop_token) {
           return MeetingsResult(std::vector{meeting("l1", 500, "\u00a0 STANDUP \t"), meeting("l2", 500, "Review")});
         };
       },
       std::vector<std::string>{"g0", "g1", "l2"}},
      {"other accounts in record order, label by slot",
       [](MergeDeps& d) {
         d.other_tokens = [] {
           return std::vector<OtherAccountTokens>{{"s1", "/a", "", "r1"}, {"s2", "/b", "", "r2"}};
         };
         d.fetch_other = [](const OtherAccountTokens& a) {
           return std::pair(a.slot, MeetingsResult(std::vector{meeting("from-" + a.slot, 7, "Same")}));
         };
       },
       std::vector<std::string>{"from-s1"}},
      {"both failing: errors joined in absorb order",
       [](MergeDeps& d) {
         d.this_account_connected = [] { return true; };
         d.this_account = [] { return fail("Google Calendar needs to be reconnected"); };
         d.local_status = [] { return 3; };
         d.local_fetch = [](std::stop_token) { return fail("calendar access not granted"); };
       },
       std::unexpected(std::string("this account's Google Calendar: Google Calendar needs to be reconnected; "
                                   "this computer's calendars: calendar access not granted"))},
      {"a failing local task",
       [](MergeDeps& d) {
         d.local_status = [] { return 3; };
         d.local_fetch = [](std::stop_token) -> MeetingsResult { throw std::runtime_error("boom"); };
       },
       std::unexpected(std::string("this computer's calendars: local calendar task failed: boom"))},
      {"without full access the local store is not read",
       [](MergeDeps& d) {
         d.local_status = [] { return 4; };
         d.local_fetch = [](std::stop_token) -> MeetingsResult {
           ADD_FAILURE() << "read without access";
           return fail("x");
         };
       },
       std::unexpected(std::string("no calendar is connected"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MergeDeps deps = nothing();
    c.setup(deps);
    auto got = upcoming_meetings(deps);
    if (c.want) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(ids(*got), *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

TEST(Merge, ALateLocalCalendarTimesOutAndGoogleStillAnswers) {
  logging::LogCapture logs;
  std::latch release(1);
  MergeDeps deps = nothing();
  deps.this_account_connected = [] { return true; };
  deps.this_account = [] { return MeetingsResult(std::vector{meeting("g", 1)}); };
  deps.local_status = [] { return 3; };
  deps.local_fetch = [&release](std::stop_token) {
    release.wait();  // answers only after the merge has given up on it
    return MeetingsResult(std::vector{meeting("late", 0)});
  };
  // The late fetch runs on a thread the test joins: it still uses the latch after the merge answered.
  std::thread worker;
  deps.spawn_blocking = [&worker](std::function<void()> job) { worker = std::thread(std::move(job)); };
  deps.local_timeout = std::chrono::milliseconds(20);
  auto got = upcoming_meetings(deps);
  release.count_down();
  ASSERT_TRUE(worker.joinable());
  worker.join();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"g"}));
  const auto warnings = logs.messages(logging::Level::Warn);
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "calendar_sources: this computer's calendars failed (local calendar timed out)"),
            warnings.end());
  EXPECT_TRUE(logs.contains("calendar_sources: this account's Google Calendar contributed 1 events"));
}

// The merge stops waiting for the local calendars after its limit; the read it leaves behind is
// told to stop, so it does not run on (and keep its memory) for an answer nobody reads.
TEST(Merge, ALateLocalReadIsToldToStop) {
  MergeDeps deps = nothing();
  deps.local_status = [] { return 3; };
  std::atomic<bool> told{false};
  deps.local_fetch = [&told](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    told = cv.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; }) || stop.stop_requested();
    return MeetingsResult(std::vector{meeting("late", 0)});
  };
  std::thread worker;
  deps.spawn_blocking = [&worker](std::function<void()> job) { worker = std::thread(std::move(job)); };
  deps.local_timeout = std::chrono::milliseconds(20);
  auto got = upcoming_meetings(deps);
  ASSERT_TRUE(worker.joinable());
  worker.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "this computer's calendars: local calendar timed out");
  EXPECT_TRUE(told.load());
}

class OtherAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_secrets::reset_for_tests();
    settings_secrets::set_credential_store(keys_);
    data_ = env_.root() / "data";
    accounts::Registry registry;
    registry.active = "me";
    for (const char* slot : {"me", "s-two", "s-bad", "s-off", "s-three", "s-out"}) {
      accounts::AccountEntry e;
      e.slot = slot;
      e.signed_in = std::string(slot) != "s-out";
      registry.accounts.push_back(e);
    }
    fs::create_directories(data_);
    ASSERT_TRUE(accounts::write_registry(data_, registry));
    write_store("me", {{"google_calendar_connected", true}, {"gmail_refresh_token", "mine"}});
    write_store("s-two", {{"google_calendar_connected", true}, {"gmail_access_token", "a2"}, {"gmail_refresh_token", "r2"}});
    fs::create_directories(data_ / "accounts/s-bad");
    testing::write_file(data_ / "accounts/s-bad/settings_store.json", "{not json");
    write_store("s-off", {{"google_calendar_connected", false}, {"gmail_refresh_token", "r-off"}});
    write_store("s-three", {{"google_calendar_connected", true}, {"gmail_refresh_token", "r3"}});
    write_store("s-out", {{"google_calendar_connected", true}, {"gmail_refresh_token", "r-out"}});
  }
  void TearDown() override { settings_secrets::set_credential_store(nullptr); }
  void write_store(const std::string& slot, json values) {
    const fs::path folder = data_ / "accounts" / slot;
    fs::create_directories(folder);
    json keys = json::object();
    ASSERT_FALSE(settings_secrets::seal_secret_fields(values, keys, slot, false).unprotected);
    testing::write_file(folder / "settings_store.json",
                        settings::store_layout_text(json{{"settings", values}, {"secrets", keys["secrets"]}}));
  }
  json opened(const std::string& slot) {
    json root = json::parse(testing::read_file(data_ / "accounts" / slot / "settings_store.json"));
    json values = root["settings"];
    settings_secrets::open_secret_fields(values, &root["secrets"], slot);
    return values;
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> keys_ = std::make_shared<platform::FakeCredentialStore>();
  fs::path data_;
};

TEST_F(OtherAccounts, TokensFromTheirSealedStores) {
  const auto tokens = read_google_tokens(data_, "me");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].slot, "s-two");
  EXPECT_EQ(tokens[0].folder, data_ / "accounts/s-two");
  EXPECT_EQ(tokens[0].access_token, "a2");
  EXPECT_EQ(tokens[0].refresh_token, "r2");
  EXPECT_EQ(tokens[1].slot, "s-three");
  EXPECT_EQ(tokens[1].access_token, "");
  EXPECT_EQ(tokens[1].refresh_token, "r3");
}

TEST_F(OtherAccounts, RefreshedOnceAndTheTokenKeptInItsStore) {
  testing::FakeHttpServer google;
  int status = 200;
  std::string body = R"({"access_token":"a3-new"})";
  std::vector<std::string> forms;
  google.route("POST", "/token", [&](const httplib::Request& req, httplib::Response& res) {
    forms.push_back(req.body);
    res.status = status;
    res.set_content(body, "application/json");
  });
  google.start();
  OtherFetchDeps deps;
  deps.token_url = google.url("/token");
  deps.client_id = "cid";
  deps.client_secret = "sec";
  std::vector<std::string> fetched;
  deps.fetch = [&](const std::string& token) -> MeetingsResult {
    fetched.push_back(token);
    if (token == "a3-new") return std::vector{meeting("m3", 1)};
    return fail(google_calendar::kUnauthorized);
  };
  const auto tokens = read_google_tokens(data_, "me");
  ASSERT_EQ(tokens.size(), 2u);

  auto [slot, result] = fetch_other_account(tokens[1], deps);  // empty access token: refresh first
  EXPECT_EQ(slot, "s-three");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(ids(*result), (std::vector<std::string>{"m3"}));
  EXPECT_EQ(fetched, (std::vector<std::string>{"a3-new"}));
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0], "client_id=cid&client_secret=sec&refresh_token=r3&grant_type=refresh_token");
  EXPECT_EQ(opened("s-three")["gmail_access_token"], "a3-new");

  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{500, "{}", "token refresh error: 500"},
                                         {200, "{\"access_token\":\"\"}", "no access token in refresh response"},
                                         {200, "[1]", "no access token in refresh response"}}) {
    status = c.status;
    body = c.body;
    auto [s, r] = fetch_other_account(tokens[0], deps);  // "unauthorized" with a2: refresh
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  body = "not json";
  auto parsed = fetch_other_account(tokens[0], deps).second;
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("token refresh parse failed: ")) << parsed.error();
  EXPECT_EQ(opened("s-two")["gmail_access_token"], "a2");  // nothing stored after a failure

  deps.token_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/token";
  auto unsent = fetch_other_account(tokens[0], deps).second;
  ASSERT_FALSE(unsent);
  EXPECT_TRUE(unsent.error().starts_with("token refresh failed: ")) << unsent.error();
}

}  // namespace
}  // namespace orvalo::calendar_sources
