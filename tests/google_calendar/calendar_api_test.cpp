// One account's events from a fake Calendar v3 on 127.0.0.1: the exact requests, the calendar-list
// cache per token (on a fake monotonic clock), the further calendars and how their failures are
// skipped, and the primary calendar's errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <set>

#include "core/http.h"
#include "google_calendar/calendar_api.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"

namespace orvalo::google_calendar {
namespace {

using nlohmann::json;
using testing::FakeClock;
using testing::FakeHttpServer;

// The id doubles as the title, and the event ends when it starts, so tests can tell events apart
// and order them by two values alone.
json timed(const std::string& id, const std::string& start) {
  return {{"id", id}, {"summary", id}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", start}}}};
}

class CalendarApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache outlives a test. An entry left by an earlier one with the same token would hide
    // the list request that a test counts.
    clear_calendar_list_cache();
    // 2026-01-01T00:00:00Z, the fake clock's start.
    server_.route("GET", "/calendar/v3/users/me/calendarList", [this](const httplib::Request&, httplib::Response& res) {
      // Status and body are read at request time, so a test can change them between two fetches
      // without restarting the server.
      res.status = list_status_;
      res.set_content(list_body_, "application/json");
    });
    // The captured id is looked up in `calendars_` in decoded form, so the keys there are written
    // with a plain "@" although the request carries "%40".
    server_.route("GET", R"(/calendar/v3/calendars/([^/]+)/events)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                    const std::string id = req.matches[1];
                    auto it = calendars_.find(id);
                    // A calendar without an entry answers 404, so erasing its entry is how a test
                    // makes it vanish.
                    if (it == calendars_.end()) {
                      res.status = 404;
                      return;
                    }
                    res.status = it->second.first;
                    res.set_content(it->second.second, "application/json");
                  });
    server_.start();
    // The address is known once the server has started, so the options are filled in last.
    options_.base_url = server_.url();
    options_.clock = &clock_;
  }

  // Matches the raw target, with its percent-encoding and query, so the prefix must be written the
  // same way.
  std::vector<testing::RecordedRequest> requests_to(const std::string& prefix) const {
    std::vector<testing::RecordedRequest> out;
    for (const auto& r : server_.requests())
      if (r.target.starts_with(prefix)) out.push_back(r);
    return out;
  }

  FakeHttpServer server_;
  FakeClock clock_;
  CalendarApiOptions options_;
  int list_status_ = 200;
  std::string list_body_ = R"({"items":[]})";
  std::map<std::string, std::pair<int, std::string>> calendars_;  // decoded id -> status, body
};

TEST(CalendarListCacheKey, SipHashOfTheToken) {
  // Pins the key to a fixed value: the same token must give the same key in every run.
  EXPECT_EQ(calendar_list_cache_key("ya29.test-token"), "2b834da965790594");
}

TEST_F(CalendarApi, ExactRequestsAndTheListCachedForFifteenMinutes) {
  calendars_["primary"] = {200, json{{"items", json::array({timed("a", "2026-01-02T10:00:00Z")})}}.dump()};
  // The query below still says 00:00:00Z, so the fraction is cut off; rounding 0.75 s would have
  // given 00:00:01Z.
  clock_.advance(std::chrono::milliseconds(750));  // whole seconds in the query
  auto meetings = fetch_account_events("ya29.test-token", options_);
  ASSERT_TRUE(meetings) << meetings.error();
  ASSERT_EQ(meetings->size(), 1u);
  EXPECT_EQ(meetings->front().id, "a");

  auto events = requests_to("/calendar/v3/calendars/");
  ASSERT_EQ(events.size(), 1u);
  // The window is seven days from the current time, 1 January to 8 January, and the colons are
  // percent-encoded.
  EXPECT_EQ(events[0].target,
            "/calendar/v3/calendars/primary/events?timeMin=2026-01-01T00%3A00%3A00Z&timeMax=2026-01-08T00%3A00%3A00Z"
            "&singleEvents=true&orderBy=startTime&maxResults=60");
  EXPECT_EQ(events[0].header("Authorization"), "Bearer ya29.test-token");
  auto lists = requests_to("/calendar/v3/users/me/calendarList");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].target, "/calendar/v3/users/me/calendarList?minAccessRole=reader&fields=items(id,selected,primary)");
  EXPECT_EQ(lists[0].header("Authorization"), "Bearer ya29.test-token");

  // 899 s after the list was stored, one second before it expires.
  clock_.advance(std::chrono::seconds(899));
  ASSERT_TRUE(fetch_account_events("ya29.test-token", options_));
  EXPECT_EQ(requests_to("/calendar/v3/users/me/calendarList").size(), 1u);  // still fresh
  ASSERT_TRUE(fetch_account_events("ya29.other-token", options_));
  EXPECT_EQ(requests_to("/calendar/v3/users/me/calendarList").size(), 2u);  // another token, another key
  // Together with the 899 s above this makes exactly 900 s, and an entry of that age is already
  // stale.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(fetch_account_events("ya29.test-token", options_));
  EXPECT_EQ(requests_to("/calendar/v3/users/me/calendarList").size(), 3u);  // 900 s: asked again
  // Four fetches, four requests: the events are asked for again while the list comes from the
  // cache.
  EXPECT_EQ(requests_to("/calendar/v3/calendars/primary/events").size(), 4u);
}

TEST_F(CalendarApi, FurtherCalendarsSelectedFirstTenMergedAndSkippedOnFailure) {
  // None of these four may be asked as a further calendar: the first is the primary, the second
  // has no "selected", the third is switched off and the fourth has a number as its id.
  json items = json::array({{{"id", "primary@x.com"}, {"selected", true}, {"primary", true}},
                            {{"id", "unselected@x.com"}},
                            {{"id", "off@x.com"}, {"selected", false}},
                            {{"id", 12}, {"selected", true}}});
  // Fourteen valid calendars, more than the ten that are used, so cal10 to cal13 must be left out.
  for (int i = 0; i < 14; ++i) items.push_back({{"id", "cal" + std::to_string(i) + "@group.x"}, {"selected", true}});
  list_body_ = json{{"items", items}}.dump();
  // Listed with the later event first, so the result is in order only if the merged events are
  // sorted by start.
  calendars_["primary"] = {200, json{{"items", json::array({timed("shared", "2026-01-03T10:00:00Z"),
                                                            timed("p2", "2026-01-02T10:00:00Z")})}}.dump()};
  for (int i = 0; i < 14; ++i) {
    calendars_["cal" + std::to_string(i) + "@group.x"] = {
        200, json{{"items", json::array({timed("c" + std::to_string(i), "2026-01-02T10:00:00Z")})}}.dump()};
  }
  // Same id as the primary's event but an earlier start. If this copy won, it would come first in
  // the result and carry the title "from cal0".
  auto copy = timed("shared", "2026-01-01T05:00:00Z");
  copy["summary"] = "from cal0";
  calendars_["cal0@group.x"].second = json{{"items", json::array({copy, timed("c0", "2026-01-02T10:00:00Z")})}}.dump();
  // Three kinds of failure follow: a refused request, a missing calendar and a body that is not
  // JSON. Even the 401, which is an error for the primary calendar, just skips this one.
  calendars_["cal1@group.x"].first = 401;
  calendars_.erase("cal2@group.x");  // 404
  calendars_["cal3@group.x"].second = "not json";

  auto meetings = fetch_account_events("tok", options_);
  ASSERT_TRUE(meetings) << meetings.error();
  std::vector<std::string> ids;
  for (const auto& m : *meetings) ids.push_back(m.id);
  // Equal starts keep the merge order: primary, then the further calendars in list order.
  EXPECT_EQ(ids, (std::vector<std::string>{"p2", "c0", "c4", "c5", "c6", "c7", "c8", "c9", "shared"}));
  EXPECT_EQ(meetings->back().title, "shared");  // the primary calendar's copy

  std::set<std::string> asked;
  // The query is cut off so that the set holds one path per calendar.
  for (const auto& r : requests_to("/calendar/v3/calendars/")) asked.insert(r.target.substr(0, r.target.find('?')));
  // The primary and ten more. The three that failed used up their places; cal10 is not asked
  // instead of them.
  EXPECT_EQ(asked.size(), 11u);
  EXPECT_TRUE(asked.count("/calendar/v3/calendars/cal9%40group.x/events"));
  EXPECT_FALSE(asked.count("/calendar/v3/calendars/cal10%40group.x/events"));
  // The primary is asked for under the name "primary", so its own id from the list must not be
  // fetched a second time.
  EXPECT_FALSE(asked.count("/calendar/v3/calendars/primary%40x.com/events"));
}

TEST_F(CalendarApi, PrimaryFailures) {
  calendars_["primary"] = {401, "{}"};
  // A 401 has a fixed text of its own, while other statuses are reported with their number and
  // reason phrase.
  EXPECT_EQ(fetch_account_events("tok", options_).error(), "unauthorized");
  // The list is not requested when the primary calendar has failed.
  EXPECT_TRUE(requests_to("/calendar/v3/users/me/calendarList").empty());

  calendars_["primary"] = {403, "{}"};
  EXPECT_EQ(fetch_account_events("tok", options_).error(), "Calendar request failed: 403 Forbidden");
  calendars_["primary"] = {200, "<html>"};
  // The rest of the message is the parser's own text, so the test compares the beginning.
  EXPECT_TRUE(fetch_account_events("tok", options_).error().starts_with("Calendar parse failed: ")) ;
  calendars_["primary"] = {200, "{}"};  // no items: none
  auto none = fetch_account_events("tok", options_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  CalendarApiOptions closed = options_;
  // Nothing listens on this port, so there is no HTTP status; the failed connection is reported
  // with the same prefix as a bad status.
  closed.base_url = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  EXPECT_TRUE(fetch_account_events("tok", closed).error().starts_with("Calendar request failed: "));
}

TEST_F(CalendarApi, AFailedListIsNotCached) {
  calendars_["primary"] = {200, R"({"items":[]})"};
  list_status_ = 500;
  // The fetch succeeds although the list failed: the primary calendar's events are enough.
  ASSERT_TRUE(fetch_account_events("tok", options_));
  list_status_ = 200;
  ASSERT_TRUE(fetch_account_events("tok", options_));
  // The second fetch asked for the list again, because the 500 was not stored.
  EXPECT_EQ(requests_to("/calendar/v3/users/me/calendarList").size(), 2u);
  ASSERT_TRUE(fetch_account_events("tok", options_));
  // The count stays at two: the successful answer is cached even though it lists no calendars.
  EXPECT_EQ(requests_to("/calendar/v3/users/me/calendarList").size(), 2u);
  clear_calendar_list_cache();
  ASSERT_TRUE(fetch_account_events("tok", options_));
  EXPECT_EQ(requests_to("/calendar/v3/users/me/calendarList").size(), 3u);
}

TEST(SelectedCalendarIds, Rules) {
  // "a" and "b" pass, since a "primary" of false is the same as none. "c" is the primary, "d" has
  // the text "true" instead of a boolean, "e" has no "selected", and 7 is not an object.
  const json items = json::array({{{"id", "a"}, {"selected", true}},
                                  {{"id", "b"}, {"selected", true}, {"primary", false}},
                                  {{"id", "c"}, {"selected", true}, {"primary", true}},
                                  {{"id", "d"}, {"selected", "true"}},
                                  {{"id", "e"}},
                                  7});
  EXPECT_EQ(selected_calendar_ids(items), (std::vector<std::string>{"a", "b"}));
  // Anything but an array, such as an object here, gives an empty result and no exception.
  EXPECT_TRUE(selected_calendar_ids(json::object()).empty());
}

}  // namespace
}  // namespace orvalo::google_calendar
