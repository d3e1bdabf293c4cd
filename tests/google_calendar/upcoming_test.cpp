// The active account's upcoming Google meetings over a temporary settings store, with the fetch
// and the two refreshes as scripted fakes: which connections take part, refresh on an empty
// token and once on "unauthorized", the last error surviving, de-duplication by id, the stable
// sort, the cut to 15 and the decoration from the contact directory; this computer's calendars
// joined to the list the interface and the tray read.
#include <gtest/gtest.h>

#include <map>

#include "google_calendar/calendar_api.h"
#include "google_calendar/upcoming.h"
#include "platform/credential_store_fake.h"
#include "settings/settings_store.h"
#include "settings/store.h"
#include "settings_secrets/secrets.h"
#include "support/temp_env.h"

namespace orvalo::google_calendar {
namespace {

using settings::AppSettings;

UpcomingMeeting meeting(std::string id, std::int64_t start, std::vector<Attendee> attendees = {}) {
  UpcomingMeeting m;
  m.id = std::move(id);
  m.title = m.id;
  m.start_ms = start;
  m.end_ms = start + 1'800'000;
  m.attendees = std::move(attendees);
  return m;
}

std::vector<std::string> ids(const std::vector<UpcomingMeeting>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

class Upcoming : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_stores_for_tests();
    settings_secrets::reset_for_tests();
    settings_secrets::set_credential_store(keys_);
    set_contact_directory({});
    contact_refresh_ended();
    deps_.fetch = [this](const std::string& token) -> MeetingsResult {
      fetched_.push_back(token);
      auto found = answers_.find(token);
      if (found == answers_.end()) return std::unexpected(std::string(kUnauthorized));
      return found->second;
    };
    deps_.refresh_primary = [this]() -> std::expected<std::string, std::string> {
      refreshed_.push_back("primary");
      return primary_refresh_;
    };
    deps_.refresh_account = [this](const std::string& email) -> std::expected<std::string, std::string> {
      refreshed_.push_back(email);
      auto found = account_refresh_.find(email);
      if (found == account_refresh_.end()) return std::unexpected("refresh failed for " + email);
      return found->second;
    };
  }
  void TearDown() override {
    set_contact_directory({});
    settings::reset_stores_for_tests();
    settings_secrets::set_credential_store(nullptr);
  }
  void store(const AppSettings& s) { ASSERT_TRUE(settings::save_settings_store(s)); }
  static AppSettings primary(std::string access = "pa") {
    AppSettings s;
    s.google_calendar_connected = true;
    s.gmail_access_token = std::move(access);
    s.gmail_refresh_token = "pr";
    return s;
  }

  testing::TempEnv env_;
  std::shared_ptr<platform::FakeCredentialStore> keys_ = std::make_shared<platform::FakeCredentialStore>();
  UpcomingDeps deps_;
  std::map<std::string, MeetingsResult> answers_;  // by token; missing: "unauthorized"
  std::expected<std::string, std::string> primary_refresh_ = std::unexpected(std::string("primary refresh failed"));
  std::map<std::string, std::expected<std::string, std::string>> account_refresh_;
  std::vector<std::string> fetched_, refreshed_;
};

TEST_F(Upcoming, NotConnectedWithoutATakingPartConnection) {
  EXPECT_EQ(upcoming_meetings(deps_).error(), "Google Calendar is not connected");
  AppSettings s = primary();
  s.gmail_refresh_token.clear();  // connected, no refresh token
  s.google_calendar_accounts = {{"two@x.com", "a2", ""}};
  store(s);
  EXPECT_EQ(upcoming_with_avatars(deps_).error(), "Google Calendar is not connected");
  EXPECT_TRUE(fetched_.empty());
}

TEST_F(Upcoming, MergedWithoutRepeatsAndSortedStably) {
  AppSettings s = primary();
  s.google_calendar_accounts = {{"two@x.com", "a2", "r2"}, {"three@x.com", "a3", ""}};
  store(s);
  answers_["pa"] = std::vector{meeting("b", 200), meeting("a", 100), meeting("same-time-1", 300)};
  answers_["a2"] = std::vector{meeting("a", 100), meeting("same-time-2", 300), meeting("c", 50)};
  answers_["a3"] = std::vector{meeting("never", 1)};  // no refresh token: takes no part
  auto list = upcoming_meetings(deps_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"c", "a", "b", "same-time-1", "same-time-2"}));
  EXPECT_EQ(fetched_, (std::vector<std::string>{"pa", "a2"}));
  EXPECT_TRUE(refreshed_.empty());
}

TEST_F(Upcoming, RefreshesAndTheLastErrorSurvives) {
  struct Case {
    const char* name;
    std::string primary_access;
    std::expected<std::string, std::string> primary_refresh;
    std::map<std::string, MeetingsResult> answers;
    std::map<std::string, std::expected<std::string, std::string>> account_refresh;
    std::expected<std::vector<std::string>, std::string> want;
    std::vector<std::string> fetched;
  };
  const std::vector<Case> cases = {
      {"empty token refreshed first", "", std::string("p-new"), {{"p-new", std::vector{meeting("p", 1)}}}, {},
       std::vector<std::string>{"p"}, {"p-new", "a2"}},
      {"unauthorized: refresh once, fetch once more", "pa", std::string("p-new"),
       {{"p-new", std::vector{meeting("p", 1)}}, {"a2", std::vector<UpcomingMeeting>{}}}, {},
       std::vector<std::string>{"p"}, {"pa", "p-new", "a2"}},
      {"primary refresh fails, the added account answers", "", std::unexpected(std::string("primary refresh failed")),
       {{"a2", std::vector{meeting("x", 5)}}}, {}, std::vector<std::string>{"x"}, {"a2"}},
      {"an empty refreshed token goes on to the added accounts", "", std::string(""),
       {{"a2", std::vector<UpcomingMeeting>{}}}, {}, std::vector<std::string>{}, {"a2"}},
      {"every connection fails: the last error", "", std::unexpected(std::string("primary refresh failed")),
       {{"a2", std::unexpected(std::string("Calendar request failed: 500"))}}, {},
       std::unexpected(std::string("Calendar request failed: 500")), {"a2"}},
      {"the added account's second fetch fails after its refresh", "pa",
       std::unexpected(std::string("primary refresh failed")), {}, {{"two@x.com", std::string("a2-new")}},
       std::unexpected(std::string("unauthorized")), {"pa", "a2", "a2-new"}},
      {"the added account's refresh fails last", "pa", std::unexpected(std::string("primary refresh failed")), {}, {},
       std::unexpected(std::string("refresh failed for two@x.com")), {"pa", "a2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings s = primary(c.primary_access);
    s.google_calendar_accounts = {{"two@x.com", "a2", "r2"}};
    store(s);
    primary_refresh_ = c.primary_refresh;
    answers_ = c.answers;
    account_refresh_ = c.account_refresh;
    fetched_.clear();
    auto list = upcoming_meetings(deps_);
    if (c.want) {
      ASSERT_TRUE(list) << list.error();
      EXPECT_EQ(ids(*list), *c.want);
    } else {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error(), c.want.error());
    }
    EXPECT_EQ(fetched_, c.fetched);
  }
}

// This computer's calendars beside Google's in the list the interface and the tray read.
TEST_F(Upcoming, ThisComputersCalendarsJoinTheList) {
  auto titled = [](std::string id, std::int64_t start, std::string title) {
    auto m = meeting(std::move(id), start);
    m.title = std::move(title);
    return m;
  };
  const std::vector<UpcomingMeeting> google = {titled("g1", 100, "Standup"), titled("g2", 300, "Review")};
  const std::vector<UpcomingMeeting> local = {titled("local:a", 100, "  STANDUP "), titled("local:b", 100, "Lunch"),
                                              titled("local:c", 50, "Early"), titled("local:d", 300, "Review 2")};
  const MeetingsResult not_connected = std::unexpected(std::string("Google Calendar is not connected"));
  struct Case {
    const char* name;
    MeetingsResult google;
    std::optional<MeetingsResult> local;
    std::vector<std::string> want;  // empty with want_error
    std::string want_error;
  };
  const std::vector<Case> cases = {
      {"no local calendars: Google's list as it is", google, std::nullopt, {"g1", "g2"}, ""},
      {"no local calendars and no Google: Google's error", not_connected, std::nullopt, {}, "Google Calendar is not connected"},
      {"same start and title in either case or blanks: Google's wins; equal starts keep Google first", google, local,
       {"local:c", "g1", "local:b", "g2", "local:d"}, ""},
      {"Google not connected: the local list alone", not_connected, local, {"local:c", "local:a", "local:b", "local:d"}, ""},
      {"an empty local list counts as an answer", not_connected, MeetingsResult(std::vector<UpcomingMeeting>{}), {}, ""},
      {"a failing local read leaves Google's list", google, MeetingsResult(std::unexpected(std::string("local calendar timed out"))),
       {"g1", "g2"}, ""},
      {"both failing: Google's error", not_connected, MeetingsResult(std::unexpected(std::string("local calendar timed out"))),
       {}, "Google Calendar is not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = with_local_calendars(c.google, c.local);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error(), c.want_error);
      continue;
    }
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(ids(*merged), c.want);
  }
}

TEST_F(Upcoming, TheInterfacesListReadsThisComputerWithoutGoogle) {
  int asked = 0;
  deps_.local = [&]() -> std::optional<MeetingsResult> {
    ++asked;
    std::vector<UpcomingMeeting> many;
    for (int i = 20; i > 0; --i) many.push_back(meeting("local:" + std::to_string(i), i * 1000));
    return many;
  };
  auto list = upcoming_with_avatars(deps_);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(list->size(), 15u);  // cut like Google's
  EXPECT_EQ(list->front().id, "local:1");
  EXPECT_TRUE(fetched_.empty());
}

TEST_F(Upcoming, CutToFifteenAndDecoratedFromTheDirectory) {
  store(primary());
  std::vector<UpcomingMeeting> many;
  for (int i = 20; i > 0; --i) many.push_back(meeting("m" + std::to_string(i), i * 1000));
  many[19].attendees = {{"ann@x.com", "Ann (invite)", std::nullopt},
                        {"Bob@x.com", "Bob (invite)", std::nullopt},
                        {"cy@x.com", "Cy (invite)", std::nullopt},
                        {"dee@x.com", std::nullopt, std::nullopt}};
  answers_["pa"] = many;
  std::vector<std::vector<std::string>> photo_passes;
  std::size_t photo_profiles = 0;
  ContactDirectory dir;
  dir.cached = [] {
    return ContactMap{{"ann@x.com", {"ann@x.com", "Ann Real", "https://p/ann.png", std::nullopt}},
                      {"bob@x.com", {"bob@x.com", "Bob Real", "https://p/bob.png", std::nullopt}},
                      {"cy@x.com", {"cy@x.com", std::nullopt, "https://p/cy.png", std::nullopt}},
                      {"dee@x.com", {"dee@x.com", "Dee", std::nullopt, std::nullopt}}};
  };
  dir.start_refresh = [] { ADD_FAILURE() << "a non-empty directory starts no refresh"; };
  dir.start_photos = [&](std::vector<ContactProfile> profiles, std::vector<std::string> emails) {
    photo_profiles = profiles.size();
    photo_passes.push_back(std::move(emails));
  };
  set_contact_directory(dir);
  auto list = upcoming_with_avatars(deps_);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 15u);
  EXPECT_EQ(list->front().id, "m1");
  EXPECT_EQ(list->back().id, "m15");
  const auto& people = list->front().attendees;
  EXPECT_EQ(people[0], (Attendee{"ann@x.com", "Ann Real", "https://p/ann.png"}));
  EXPECT_EQ(people[1], (Attendee{"Bob@x.com", "Bob (invite)", std::nullopt}));  // byte for byte only
  EXPECT_EQ(people[2], (Attendee{"cy@x.com", "Cy (invite)", "https://p/cy.png"}));  // no name: kept
  EXPECT_EQ(people[3], (Attendee{"dee@x.com", "Dee", std::nullopt}));              // no photo: null avatar
  ASSERT_EQ(photo_passes.size(), 1u);
  EXPECT_EQ(photo_passes[0], (std::vector<std::string>{"ann@x.com", "Bob@x.com", "cy@x.com", "dee@x.com"}));
  EXPECT_EQ(photo_profiles, 4u);
}

TEST_F(Upcoming, AnEmptyDirectoryStartsOneRefreshAtATime) {
  store(primary());
  answers_["pa"] = std::vector{meeting("m", 1, {{"ann@x.com", "Ann", std::nullopt}})};
  int refreshes = 0, saved_reads = 0;
  ContactDirectory dir;
  dir.cached = [] { return ContactMap{}; };
  dir.saved = [&] {
    ++saved_reads;
    return ContactMap{};
  };
  dir.start_refresh = [&] { ++refreshes; };
  dir.start_photos = [](auto, auto) { ADD_FAILURE() << "no photo pass without contacts"; };
  set_contact_directory(dir);
  auto first = upcoming_with_avatars(deps_);
  auto second = upcoming_with_avatars(deps_);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->front().attendees.front(), (Attendee{"ann@x.com", "Ann", std::nullopt}));
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(saved_reads, 2);
  contact_refresh_ended();
  (void)upcoming_with_avatars(deps_);
  EXPECT_EQ(refreshes, 2);

  // The saved profiles stand in while the in-memory listing is empty.
  dir.saved = [] { return ContactMap{{"ann@x.com", {"ann@x.com", "Ann Saved", std::nullopt, std::nullopt}}}; };
  dir.start_photos = [](auto, auto) {};
  set_contact_directory(dir);
  auto third = upcoming_with_avatars(deps_);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->front().attendees.front().name, "Ann Saved");
  EXPECT_EQ(refreshes, 2);
}

}  // namespace
}  // namespace orvalo::google_calendar
