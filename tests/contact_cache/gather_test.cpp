// The contact sources against fake People and Slack hosts on 127.0.0.1 and a FakeClock: the three
// People sources with their paging, unavailable and failing sources, the refresh and re-listing,
// the People and Slack caches' freshness, Slack's paging, failures and member rules, and the
// merge in which Google wins and Slack fills gaps.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "contact_cache/gather.h"
#include "logging/log.h"
#include "platform/credential_store_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/orvalo_instance.h"
#include "support/temp_env.h"

namespace orvalo::contact_cache {
namespace {

using nlohmann::json;
using google_calendar::ContactProfile;

// Runs `gather_contact_profiles` against two local servers and compares the merged map with the
// requests sent, the lines logged and the caches left behind. `person` builds a People record and
// leaves out a name or photo that is not given; the fixture serves such records by path and Slack
// pages by cursor. Settings, secrets and both contact caches are shared by the process, so they
// are reset around each test. A test connects accounts, sets the answers and then gathers; to make
// a second gather ask the hosts again it must clear the cache or advance the clock.
json person(std::vector<std::string> emails, std::optional<std::string> name, std::optional<std::string> photo) {
  json p = json::object();
  json list = json::array();
  for (auto& e : emails) list.push_back({{"value", e}});
  p["emailAddresses"] = list;
  if (name) p["names"] = json::array({{{"displayName", *name}}});
  if (photo) p["photos"] = json::array({{{"url", *photo}}});
  return p;
}

class Contacts : public ::testing::Test {
 protected:
  void SetUp() override {
    // These stores and caches outlive a fixture; a list left by an earlier test would be served
    // here without any request.
    settings::reset_stores_for_tests();
    settings_secrets::reset_for_tests();
    // The fake store is in place before `connect` saves the first token.
    settings_secrets::set_credential_store(keys_);
    google_calendar::clear_people_cache();
    slack::clear_users_cache();
    for (const std::string path : {"/v1/people:listDirectoryPeople", "/v1/otherContacts", "/v1/people/me/connections"}) {
      // `path` is captured by value, since the handler runs long after the loop variable is gone.
      people_.route("GET", path, [this, path](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        // Indexing would create an empty entry for an unknown path; the three `set_answer` calls
        // at the end of SetUp fill them all before a test can gather.
        auto& answer = answers_[path];
        res.status = answer.first;
        json body = answer.second;
        // A page token names the page asked for: "p<n>".
        if (body.is_object() && body.contains("pages")) {
          // A request without a token is page 1; for "p2", `substr(1)` gives "2" and so page 2.
          const int page = req.has_param("pageToken") ? std::stoi(req.get_param_value("pageToken").substr(1)) : 1;
          json b = json::object();
          // Each source names its list differently, so the test passes the name as `key`. Every
          // page holds one person, which makes the number of people listed equal to the number of
          // pages read.
          b[body["key"].get<std::string>()] = json::array({person({"page" + std::to_string(page) + "@x.com"}, "P", {})});
          // With 3 pages, page 1 hands out "p2", page 2 hands out "p3" and page 3 hands out
          // nothing, which ends the listing.
          if (page < body["pages"].get<int>()) b["nextPageToken"] = "p" + std::to_string(page + 1);
          body = b;
        }
        // A JSON string is sent as its bare text, without the quotes `dump` would add.
        res.set_content(body.is_string() ? body.get<std::string>() : body.dump(), "application/json");
      });
    }
    people_.start();
    slack_.route("GET", "/api/users.list", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const std::string cursor = req.has_param("cursor") ? req.get_param_value("cursor") : "";
      // A cursor with no page of its own, including the empty one of a first request, gets
      // `slack_default_`.
      auto it = slack_pages_.find(cursor);
      res.set_content(it == slack_pages_.end() ? slack_default_ : it->second, "application/json");
    });
    slack_.start();
    options_.people.base_url = people_.url();
    // Both sources read the same fake clock, so cache ages change only when a test advances it.
    options_.people.clock = &clock_;
    options_.slack.base_url = slack_.url();
    options_.slack.clock = &clock_;
    // Counts its calls and returns whatever `refresh_` holds at that moment; it does not change
    // the saved settings.
    options_.refresh_google = [this]() -> std::expected<std::string, std::string> {
      ++refreshes_;
      return refresh_;
    };
    // Empty but valid lists, so every source succeeds unless a test replaces its answer.
    set_answer("/v1/people:listDirectoryPeople", 200, {{"people", json::array()}});
    set_answer("/v1/otherContacts", 200, {{"otherContacts", json::array()}});
    set_answer("/v1/people/me/connections", 200, {{"connections", json::array()}});
  }
  void TearDown() override {
    google_calendar::clear_people_cache();
    slack::clear_users_cache();
    settings::reset_stores_for_tests();
    // Takes the fixture's store out of use again, so later tests do not keep it installed.
    settings_secrets::set_credential_store(nullptr);
  }
  // Replaces status and body together under the lock the handlers take.
  void set_answer(const std::string& path, int status, json body) {
    std::lock_guard lock(mutex_);
    answers_[path] = {status, std::move(body)};
  }
  // Saves a completely new settings object, so a second call drops the tokens of the first. The
  // Google flag and token are separate: a token with the flag off must lead to no People request.
  // A failed ASSERT here only leaves this helper, not the calling test.
  void connect(bool google, std::string token, std::string slack_token = "") {
    settings::AppSettings s;
    s.google_calendar_connected = google;
    s.gmail_access_token = std::move(token);
    s.gmail_refresh_token = "r";
    s.slack_access_token = std::move(slack_token);
    ASSERT_TRUE(settings::save_settings_store(s));
  }
  // The server's request list grows over the whole test, so callers that gather repeatedly
  // subtract an earlier count.
  std::size_t people_requests() const {
    std::size_t n = 0;
    for (const auto& r : people_.requests()) n += r.path.starts_with("/v1/");
    return n;
  }
  // In the order the requests arrived, so `back()` is the token used last.
  std::vector<std::string> bearers() const {
    std::vector<std::string> out;
    for (const auto& r : people_.requests()) out.push_back(r.header("Authorization"));
    return out;
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> keys_ = std::make_shared<platform::FakeCredentialStore>();
  testing::FakeClock clock_;
  testing::FakeHttpServer people_, slack_;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, json>> answers_;
  std::map<std::string, std::string> slack_pages_;  // by cursor
  std::string slack_default_ = R"({"ok":true,"members":[]})";
  GatherOptions options_;
  std::expected<std::string, std::string> refresh_ = std::string("fresh");
  int refreshes_ = 0;
};

TEST_F(Contacts, PeopleRecordsAndLaterSourcesWin) {
  connect(true, "tok");
  // Six entries, of which four become profiles: the record with neither name nor photo and the
  // bare string are dropped.
  set_answer("/v1/people:listDirectoryPeople", 200,
             {{"people", json::array({person({"Ann@X.com"}, "Ann Dir", "https://d/ann.png"),
                                      person({"bob@x.com"}, "Bob Dir", "https://d/bob.png"),
                                      person({"nobody@x.com"}, std::nullopt, std::nullopt),
                                      json{{"emailAddresses", json::array({{{"value", "dflt@x.com"}}})},
                                           {"photos", json::array({{{"default", true}, {"url", "https://d/default.png"}},
                                                                   {{"url", "https://d/real.png"}}})}},
                                      json{{"emailAddresses", json::array({{{"value", "nourl@x.com"}}})},
                                           {"names", json::array({{{"displayName", ""}}})},
                                           {"photos", json::array({{{"metadata", 1}}, {{"url", "https://d/late.png"}}})}},
                                      "not an object"})}});
  // The connections are merged after the directory. They rename Ann but bring no photo, so the
  // directory's photo has to survive.
  set_answer("/v1/people/me/connections", 200,
             {{"connections", json::array({person({"ann@x.com"}, "Ann Mine", std::nullopt)})}});
  logging::LogCapture logs;
  const auto got = gather_contact_profiles(options_);
  EXPECT_EQ(got.at("ann@x.com"), (ContactProfile{"ann@x.com", "Ann Mine", "https://d/ann.png", std::nullopt}));
  EXPECT_EQ(got.at("bob@x.com").name, "Bob Dir");
  EXPECT_FALSE(got.contains("nobody@x.com"));
  // The photo marked `default` is passed over for the next one.
  EXPECT_EQ(got.at("dflt@x.com").photo, "https://d/real.png");
  // Here the first photo has no `url`, and the search does not go on to the later one. The empty
  // name is kept as an empty string, not treated as absent.
  EXPECT_EQ(got.at("nourl@x.com"), (ContactProfile{"nourl@x.com", "", std::nullopt, std::nullopt}));
  EXPECT_EQ(got.size(), 4u);
  // The log counts the listed entries, including the two that gave no profile.
  EXPECT_TRUE(logs.contains("contacts: directory listed 6 people"));
  for (const auto& b : bearers()) EXPECT_EQ(b, "Bearer tok");
  // One page from each of the three sources.
  EXPECT_EQ(people_requests(), 3u);
  EXPECT_EQ(refreshes_, 0);
}

TEST_F(Contacts, PeopleFailuresAndTheRefresh) {
  // One row per failure. A full listing costs three requests, so 6 means it ran twice and 0 means
  // it never began. `source` names the path that fails, or is empty when all answer well; `cached`
  // tells whether the result was kept for the next gather.
  struct Case {
    const char* name;
    std::string token;
    std::string source;
    int status;
    std::expected<std::string, std::string> refresh;
    std::size_t requests;  // People requests in all
    int refreshes;
    bool has_contacts;
    bool cached;
    const char* log;
  };
  // A directory answering 400 or 403 is skipped without a refresh, and the rest is cached. The
  // same 400 from otherContacts brings one refresh and a second full listing; as it fails again
  // there, the contacts found are returned but not cached. If the refresh itself fails, no Google
  // contacts are returned at all.
  const std::vector<Case> cases = {
      {"directory 403: skipped", "tok", "/v1/people:listDirectoryPeople", 403, std::string("fresh"), 3, 0, true, true,
       "contacts: directory unavailable (403 Forbidden) — skipping this source"},
      {"directory 400: skipped", "tok", "/v1/people:listDirectoryPeople", 400, std::string("fresh"), 3, 0, true, true,
       "contacts: directory unavailable (400 Bad Request) — skipping this source"},
      {"otherContacts 400: refreshed and relisted", "tok", "/v1/otherContacts", 400, std::string("fresh"), 6, 1, true,
       false, "contacts: otherContacts page 1 returned 400 Bad Request"},
      {"refresh failing after a failed listing: no Google contacts", "tok", "/v1/otherContacts", 500,
       std::unexpected(std::string("no")), 3, 1, false, false, "contacts: otherContacts page 1 returned 500 Internal Server Error"},
      {"an empty token refreshed first", "", "", 200, std::string("fresh"), 3, 1, true, true, "contacts: connections listed 1 people"},
      {"an empty token whose refresh fails: nothing asked", "", "", 200, std::unexpected(std::string("no")), 0, 1, false,
       false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the list cached by the row before must go or no request would
    // be made.
    google_calendar::clear_people_cache();
    // Undoes the failure the previous row may have set on either source.
    set_answer("/v1/people:listDirectoryPeople", 200, {{"people", json::array()}});
    set_answer("/v1/otherContacts", 200, {{"otherContacts", json::array()}});
    const auto before = people_requests();
    connect(true, c.token);
    set_answer("/v1/people/me/connections", 200, {{"connections", json::array({person({"c@x.com"}, "C", {})})}});
    // Comes after the good answers, because it overwrites one of them.
    if (!c.source.empty()) set_answer(c.source, c.status, {{"error", "x"}});
    refresh_ = c.refresh;
    refreshes_ = 0;
    logging::LogCapture logs;
    const auto got = gather_contact_profiles(options_);
    EXPECT_EQ(people_requests() - before, c.requests);
    EXPECT_EQ(refreshes_, c.refreshes);
    EXPECT_EQ(got.contains("c@x.com"), c.has_contacts);
    // Read with the same clock as the gather, so a missing entry means it was never stored, not
    // that it aged out.
    EXPECT_EQ(google_calendar::people_cache_lookup(&clock_).has_value(), c.cached);
    // A null log marks a row with no expected line.
    if (c.log) EXPECT_TRUE(logs.contains(c.log)) << c.log;
    // Only for rows that began with a token: the last request must carry the refreshed one, which
    // shows that the second listing did not reuse "tok".
    if (c.refreshes && !c.token.empty() && c.refresh)
      EXPECT_EQ(bearers().back(), "Bearer fresh");
  }
}

TEST_F(Contacts, PagesAndTheTwentyPageCap) {
  connect(true, "tok");
  set_answer("/v1/people:listDirectoryPeople", 200, {{"pages", 3}, {"key", "people"}});
  // Five pages more than are read: page 20 still offers "p21", and that token is not followed.
  set_answer("/v1/otherContacts", 200, {{"pages", 25}, {"key", "otherContacts"}});
  logging::LogCapture logs;
  const auto got = gather_contact_profiles(options_);
  // Three directory pages, twenty capped pages and the single page of connections.
  EXPECT_EQ(people_requests(), 3u + 20u + 1u);
  EXPECT_TRUE(got.contains("page20@x.com"));
  EXPECT_FALSE(got.contains("page21@x.com"));
  EXPECT_TRUE(logs.contains(
      "contacts: otherContacts hit the 20-page cap with more to read — some contacts will be missing"));
  EXPECT_TRUE(logs.contains("contacts: otherContacts listed 20 people"));
  EXPECT_TRUE(google_calendar::people_cache_lookup(&clock_).has_value());  // the cap is no failure
  const auto targets = people_.requests();
  // Index 1 is the directory's second page, which holds only while the directory is read to its
  // end before another source is asked.
  EXPECT_EQ(targets[1].target,
            "/v1/people:listDirectoryPeople?readMask=emailAddresses,names,photos&sources=DIRECTORY_SOURCE_TYPE_DOMAIN_PROFILE"
            "&pageSize=1000&pageToken=p2");
}

TEST_F(Contacts, CachesFreshForTheirTimes) {
  // Each limit is tested one second before and exactly at its age: at 21,599 seconds the list is
  // still used, at 21,600 it is stale.
  struct Case {
    const char* name;
    bool people_found;
    std::chrono::seconds wait;
    bool asks_again;
  };
  for (const auto& c : std::vector<Case>{{"found: 6 h less a second", true, std::chrono::seconds(21'599), false},
                                         {"found: 6 h", true, std::chrono::seconds(21'600), true},
                                         {"nobody: 10 min less a second", false, std::chrono::seconds(599), false},
                                         {"nobody: 10 min", false, std::chrono::seconds(600), true}}) {
    SCOPED_TRACE(c.name);
    google_calendar::clear_people_cache();
    connect(true, "tok");
    // An empty result is kept for 10 minutes instead of 6 hours, so the number of people found
    // decides which limit applies.
    set_answer("/v1/people/me/connections", 200,
               {{"connections", c.people_found ? json::array({person({"c@x.com"}, "C", {})}) : json::array()}});
    const auto before = people_requests();
    (void)gather_contact_profiles(options_);
    EXPECT_EQ(people_requests(), before + 3);
    clock_.advance(c.wait);
    (void)gather_contact_profiles(options_);
    // A stale cache adds a second round of three requests, a fresh one adds none.
    EXPECT_EQ(people_requests(), before + (c.asks_again ? 6 : 3));
  }
  // Slack: an empty listing after a failure holds for 5 minutes; members for 6 hours.
  connect(false, "", "xoxp");
  // Google is switched off from here on, so only Slack requests count.
  slack_default_ = R"({"ok":false})";
  (void)gather_contact_profiles(options_);
  clock_.advance(std::chrono::seconds(299));
  (void)gather_contact_profiles(options_);
  EXPECT_EQ(slack_.request_count(), 1u);
  // 299 + 1 seconds reaches exactly 5 minutes.
  clock_.advance(std::chrono::seconds(1));
  // Changed after the second gather, so finding this member proves that the host was asked again.
  slack_default_ = R"({"ok":true,"members":[{"id":"U1","profile":{"email":"s@x.com","real_name":"S"}}]})";
  EXPECT_TRUE(gather_contact_profiles(options_).contains("s@x.com"));
  EXPECT_EQ(slack_.request_count(), 2u);
  // The age counts from the listing just made, not from the start of the test.
  clock_.advance(std::chrono::seconds(21'599));
  (void)gather_contact_profiles(options_);
  EXPECT_EQ(slack_.request_count(), 2u);
  clock_.advance(std::chrono::seconds(1));
  (void)gather_contact_profiles(options_);
  EXPECT_EQ(slack_.request_count(), 3u);
}

TEST_F(Contacts, SlackMembersPagingAndFailures) {
  connect(false, "ignored", "xoxp-1");
  // Only U1 survives this page. The deleted user, the bot, USLACKBOT, the member without an
  // address and the one without a profile are all left out.
  slack_pages_[""] = json{{"ok", true},
                          {"members", json::array({{{"id", "U1"}, {"profile", {{"email", "One@X.com"}, {"real_name", ""},
                                                                                {"display_name", "one"}, {"image_192", ""}}}},
                                                   {{"id", "U2"}, {"deleted", true}, {"profile", {{"email", "del@x.com"}}}},
                                                   {{"id", "U3"}, {"is_bot", true}, {"profile", {{"email", "bot@x.com"}}}},
                                                   {{"id", "USLACKBOT"}, {"profile", {{"email", "sb@x.com"}}}},
                                                   {{"id", "U4"}, {"profile", {{"real_name", "No Mail"}}}},
                                                   {{"id", "U5"}}})},
                          {"response_metadata", {{"next_cursor", "dXNlcj=/+ é"}}}}
                             .dump();
  slack_pages_["dXNlcj=/+ é"] = R"({"ok":true,"members":[{"id":"U6","profile":{"email":"six@x.com","real_name":"Six"}}],
                                  "response_metadata":{"next_cursor":""}})";
  const auto got = gather_contact_profiles(options_);
  EXPECT_EQ(people_requests(), 0u);  // Google not connected
  EXPECT_EQ(got.size(), 2u);
  // An empty `real_name` falls back to `display_name`, while an empty `image_192` stays as an
  // empty photo string.
  EXPECT_EQ(got.at("one@x.com"), (ContactProfile{"one@x.com", "one", "", std::nullopt}));
  EXPECT_EQ(got.at("six@x.com").name, "Six");
  const auto requests = slack_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/users.list?limit=200");
  // The cursor is percent-encoded byte by byte: a space becomes %20, and é becomes its two UTF-8
  // bytes.
  EXPECT_EQ(requests[1].target, "/api/users.list?limit=200&cursor=dXNlcj%3D%2F%2B%20%C3%A9");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer xoxp-1");

  // More than five pages: the first five, silently.
  slack::clear_users_cache();
  slack_pages_.clear();
  // Page i points to "c<i+1>", so there is always more to read. The client takes the pages for "",
  // c1, c2, c3 and c4 and stops, giving m0 to m4.
  for (int i = 0; i < 8; ++i)
    slack_pages_[i == 0 ? "" : "c" + std::to_string(i)] =
        json{{"ok", true},
             {"members", json::array({{{"id", "U"}, {"profile", {{"email", "m" + std::to_string(i) + "@x.com"}}}}})},
             {"response_metadata", {{"next_cursor", "c" + std::to_string(i + 1)}}}}
            .dump();
  logging::LogCapture logs;
  EXPECT_EQ(gather_contact_profiles(options_).size(), 5u);
  // Two requests from the first half of the test, then one per page.
  EXPECT_EQ(slack_.request_count(), 2u + 5u);
  // Unlike the cap on Google's pages, this one leaves no warning.
  EXPECT_TRUE(logs.messages(logging::Level::Warn).empty());

  // Failures cache an empty list: ok false (with and without a reason), not JSON.
  for (const auto& [body, warning] : std::vector<std::pair<std::string, std::string>>{
           {R"({"ok":false})", "slack: users.list failed: unknown"},
           {R"({"ok":false,"error":"invalid_auth"})", "slack: users.list failed: invalid_auth"},
           {"<html>", ""}}) {
    SCOPED_TRACE(body);
    slack::clear_users_cache();
    // With no page for the empty cursor, the first request gets the failing default body.
    slack_pages_.clear();
    slack_default_ = body;
    logging::LogCapture failing;
    EXPECT_TRUE(gather_contact_profiles(options_).empty());
    auto cached = slack::cached_users();
    // An empty list is cached, not nothing, so the next gather does not ask at once.
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->members.empty());
    // The row with an empty warning expects no warning whatsoever.
    if (!warning.empty()) EXPECT_TRUE(failing.contains(warning));
    else EXPECT_TRUE(failing.messages(logging::Level::Warn).empty());
  }
}

// Listings far past what a page carries (200 MB each) are refused while they arrive: each source
// fails as a failed request would, the transfer stops at the bound, and nothing of them is kept.
TEST_F(Contacts, OversizedListingsAreRefusedWhileTheyArrive) {
  // 200 << 20 is 209,715,200 bytes, far above the 8,388,608 (8 << 20) at which a transfer is
  // refused.
  constexpr std::uint64_t kHuge = 200ull << 20;
  // One counter for all four routes, so its byte total covers every request together.
  auto sent = std::make_shared<testing::SentCount>();
  testing::FakeHttpServer huge;
  for (const std::string path : {"/v1/people:listDirectoryPeople", "/v1/otherContacts", "/v1/people/me/connections",
                                 "/api/users.list"})
    huge.route("GET", path, testing::oversized_answer(kHuge, sent, "application/json", false, 200, R"({"people":[)"));
  huge.start();
  options_.people.base_url = huge.url();
  options_.slack.base_url = huge.url();
  // Both accounts are connected, so a single gather reaches the People sources and Slack.
  connect(true, "tok", "xoxp-1");
  logging::LogCapture logs;
  EXPECT_TRUE(gather_contact_profiles(options_).empty());
  EXPECT_TRUE(logs.contains("contacts: directory page 1 request failed: the answer is larger than 8388608 bytes"));
  EXPECT_TRUE(logs.contains("slack: users.list request failed: the answer is larger than 8388608 bytes"));
  const std::size_t requests = huge.request_count();
  ASSERT_GT(requests, 0u);
  // The server notices the closed connection only after the client has given up, so the flag may
  // come a little late.
  EXPECT_TRUE(testing::eventually([&] { return sent->cut.load(); }));
  // Every request stopped near its bound; the whole answers would have been `requests` * 200 MB.
  EXPECT_LT(sent->bytes.load(), requests * (kHuge / 4));
}

TEST_F(Contacts, GoogleWinsAndSlackFillsGaps) {
  connect(true, "tok", "xoxp");
  // The second record has a photo but no name, the gap Slack is expected to fill.
  set_answer("/v1/people/me/connections", 200,
             {{"connections", json::array({person({"a@x.com"}, "A Google", "https://g/a.png"),
                                           person({"b@x.com"}, std::nullopt, "https://g/b.png")})}});
  slack_default_ = R"({"ok":true,"members":[
    {"id":"U1","profile":{"email":"A@x.com","real_name":"A Slack","image_192":"https://s/a.png"}},
    {"id":"U2","profile":{"email":"b@x.com","real_name":"B Slack","image_192":"https://s/b.png"}},
    {"id":"U3","profile":{"email":"c@x.com","real_name":"C Slack"}}]})";
  const auto got = gather_contact_profiles(options_);
  // Both fields are already there, so Slack changes nothing.
  EXPECT_EQ(got.at("a@x.com"), (ContactProfile{"a@x.com", "A Google", "https://g/a.png", std::nullopt}));
  // Filling works field by field: the name comes from Slack while Google's photo stays.
  EXPECT_EQ(got.at("b@x.com"), (ContactProfile{"b@x.com", "B Slack", "https://g/b.png", std::nullopt}));
  // Known to Slack only, so the entry is added; a missing `image_192` gives no photo, where an
  // empty one gives an empty string.
  EXPECT_EQ(got.at("c@x.com"), (ContactProfile{"c@x.com", "C Slack", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace orvalo::contact_cache
