// Calendar records: the provider table, Google events turned into meetings, their times and
// attendees, and the JSON form with its nulls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

#include "core/json/codec.h"
#include "google_calendar/events.h"
#include "google_calendar/provider.h"

namespace orvalo::google_calendar {
namespace {

using nlohmann::json;

// 20,148 days of 86,400,000 ms each since the Unix epoch; the expected times below are written as
// offsets from this midnight.
constexpr std::int64_t kMarch1 = 1'740'787'200'000;  // 2025-03-01T00:00:00Z

TEST(MeetingProvider, TableOrderCaseAndConfiguredHosts) {
  // Host names are searched for anywhere in the link, not just in its host part. That is why a
  // Meet link with zoom.us in its query comes out as "zoom": that entry is tried earlier.
  struct Case {
    const char* link;
    const char* provider;
  } cases[] = {
      {"https://acme.zoom.us/j/123?pwd=x", "zoom"},
      {"https://ACME.ZOOM.US/j/123", "unknown"},  // case-sensitive
      {"https://meet.google.com/abc-defg-hij", "google-meet"},
      {"https://meet.google.com/x?redirect=zoom.us", "zoom"},  // table order
      {"https://teams.microsoft.com/l/meetup-join/1", "teams"},
      {"https://teams.live.com/meet/9", "teams"},
      {"https://acme.webex.com/meet/x", "webex"},
      {"https://riverside.fm/studio/x", "riverside"},
      {"https://riverside.com/studio/x", "riverside"},
      {"https://example.com/page", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(meeting_provider_for_link(c.link), c.provider) << c.link;

  // The table is shared by the whole process, so it is saved here and put back at the end; without
  // that, later tests would see the example host.
  const auto saved = provider_table();
  set_provider_table({{"zoom", {"zoom.example"}}});
  EXPECT_EQ(meeting_provider_for_link("https://a.zoom.example/j/1"), "zoom");
  // Setting a table replaces the old one instead of adding to it, so the usual Zoom host is no
  // longer known.
  EXPECT_EQ(meeting_provider_for_link("https://acme.zoom.us/j/1"), "unknown");
  set_provider_table(saved);
  EXPECT_EQ(provider_table(), default_provider_table());
}

TEST(MeetingProvider, LinksInFreeText) {
  EXPECT_EQ(meeting_link_in_text("Join (https://acme.zoom.us/j/1)."), std::nullopt);  // piece starts with "("
  // "Join:" is a piece of its own, so the next piece begins with the link, and the closing bracket
  // and full stop are trimmed from its end.
  EXPECT_EQ(meeting_link_in_text("Join: https://acme.zoom.us/j/1)."), "https://acme.zoom.us/j/1");
  // The first link belongs to no known provider and is passed over; the search goes on to the
  // second, whose trailing ">," is cut off.
  EXPECT_EQ(meeting_link_in_text("see https://example.com/x, then\u00a0https://meet.google.com/a-b>,"),
            "https://meet.google.com/a-b");  // a no-break space separates too
  EXPECT_EQ(meeting_link_in_text("http://acme.zoom.us/j/1"), std::nullopt);
  EXPECT_EQ(meeting_link_in_text("https://example.com https://other.org"), std::nullopt);
}

// Makes a Google event from a complete base, with `extra` laid over it. A null in `extra` removes
// the key, so {"end", null} yields an event with no end at all, not one whose end is null.
json event(json extra) {
  json e = {{"id", "ev1"}, {"summary", "Standup"}, {"start", {{"dateTime", "2025-03-01T10:00:00+01:00"}}},
            {"end", {{"dateTime", "2025-03-01T10:30:00+01:00"}}}};
  for (auto& [k, v] : extra.items()) {
    if (v.is_null()) e.erase(k);
    else e[k] = v;
  }
  return e;
}

TEST(EventToMeeting, FieldsFromGoogleEvents) {
  auto m = event_to_meeting(event({}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "ev1");
  EXPECT_EQ(m->title, "Standup");
  EXPECT_EQ(m->start_ms, kMarch1 + 9 * 3'600'000);  // 10:00+01:00 is 09:00 UTC
  EXPECT_EQ(m->end_ms, kMarch1 + 9 * 3'600'000 + 1'800'000);
  EXPECT_FALSE(m->all_day);
  EXPECT_EQ(m->meet_link, std::nullopt);
  EXPECT_EQ(m->provider, "unknown");

  // An empty title is a title and is kept. The placeholder is for a missing summary or one that is
  // not a string.
  EXPECT_EQ(event_to_meeting(event({{"summary", ""}}))->title, "");
  EXPECT_EQ(event_to_meeting(event({{"summary", nullptr}}))->title, "(untitled)");
  EXPECT_EQ(event_to_meeting(event({{"summary", 5}}))->title, "(untitled)");
  // Without a text id or a start there is no meeting at all, in contrast to the title, which has a
  // substitute.
  EXPECT_EQ(event_to_meeting(event({{"id", 7}})), std::nullopt);
  EXPECT_EQ(event_to_meeting(event({{"start", nullptr}})), std::nullopt);
  // A dateTime that is text but cannot be read rejects the event; the valid date beside it is not
  // used as a fallback.
  EXPECT_EQ(event_to_meeting(event({{"start", {{"dateTime", "tomorrow"}, {"date", "2025-03-01"}}}})), std::nullopt);
  auto open_end = event_to_meeting(event({{"end", nullptr}}));
  ASSERT_TRUE(open_end);
  // A missing end is tolerated and becomes 0, so end_ms can be smaller than start_ms and code
  // taking the difference must allow for it.
  EXPECT_EQ(open_end->end_ms, 0);
}

TEST(EventToMeeting, AllDayIsMidnightUtcInAnyZone) {
  const char* saved = std::getenv("TZ");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned. Afterwards `saved` serves only to tell an unset variable from an empty one.
  const std::string before = saved ? saved : "";
  // One zone ahead of UTC and one behind. Reading the date as local midnight would put the start
  // nine hours early in Tokyo and five hours late in New York.
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    auto m = event_to_meeting(event({{"start", {{"date", "2025-03-01"}}}, {"end", {{"date", "2025-03-02"}}}}));
    ASSERT_TRUE(m) << zone;
    EXPECT_EQ(m->start_ms, kMarch1) << zone;
    EXPECT_EQ(m->end_ms, kMarch1 + 86'400'000) << zone;  // Google's exclusive end date
    EXPECT_TRUE(m->all_day) << zone;
  }
  if (saved) ::setenv("TZ", before.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(EventToMeeting, DeclinedBySelfOrByAnother) {
  // Two of these seven survive, Ann and Éva. The others fall out for declining, being a room,
  // being the user, not being an object, and having no address.
  const json others = json::array({{{"email", "Ann@X.com"}, {"displayName", "Ann"}},
                                   {{"email", "bob@x.com"}, {"responseStatus", "declined"}},
                                   {{"email", "room@resource.x"}, {"resource", true}},
                                   {{"email", "me@x.com"}, {"self", true}, {"responseStatus", "accepted"}},
                                   "not an object",
                                   {{"displayName", "No Address"}},
                                   {{"email", "ÉVA@X.COM"}}});
  auto m = event_to_meeting(event({{"attendees", others}}));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->attendees.size(), 2u);
  // The address is lower-cased while the display name keeps its spelling.
  EXPECT_EQ(m->attendees[0], (Attendee{"ann@x.com", "Ann", std::nullopt}));
  EXPECT_EQ(m->attendees[1], (Attendee{"éva@x.com", std::nullopt, std::nullopt}));  // Unicode lower-casing

  json declined = others;
  // Entry 3 is the user's own. Their declining drops the whole meeting, whereas Bob's merely took
  // him off the list.
  declined[3]["responseStatus"] = "declined";
  EXPECT_EQ(event_to_meeting(event({{"attendees", declined}})), std::nullopt);
  // Another's declining is not the user's: `self` must be the boolean true.
  declined[3]["self"] = "true";
  // The entry still says "declined", but with `self` as a string it is treated as somebody else's,
  // so the meeting remains.
  EXPECT_TRUE(event_to_meeting(event({{"attendees", declined}})));
}

TEST(EventToMeeting, JoinLinkInOrder) {
  // A hangoutLink is taken as it stands, even for an unknown provider, and wins over the location.
  // Location and description yield a link only for a known provider, the location being read
  // first: "Room 4" with an example link gives way to the Zoom link in the description.
  struct Case {
    json extra;
    std::optional<std::string> link;
    std::string provider;
  } cases[] = {
      {{{"hangoutLink", "https://meet.google.com/a-b-c"}, {"location", "https://acme.zoom.us/j/1"}},
       "https://meet.google.com/a-b-c", "google-meet"},
      {{{"hangoutLink", "https://video.example/x"}}, "https://video.example/x", "unknown"},
      {{{"conferenceData",
         {{"entryPoints", json::array({{{"entryPointType", "phone"}, {"uri", "tel:+1"}},
                                       "junk",
                                       {{"entryPointType", "video"}, {"uri", "https://acme.webex.com/m"}}})}}}},
       "https://acme.webex.com/m", "webex"},
      {{{"location", "Room 4, https://example.com/a"}, {"description", "Join https://acme.zoom.us/j/99)."}},
       "https://acme.zoom.us/j/99", "zoom"},
      {{{"location", "https://teams.microsoft.com/l/x,"}, {"description", "https://acme.zoom.us/j/1"}},
       "https://teams.microsoft.com/l/x", "teams"},
      {{{"description", "see https://example.com/a and https://docs.example.org/b."}}, std::nullopt, "unknown"},
  };
  for (const auto& c : cases) {
    auto m = event_to_meeting(event(c.extra));
    ASSERT_TRUE(m) << c.extra.dump();
    EXPECT_EQ(m->meet_link, c.link) << c.extra.dump();
    EXPECT_EQ(m->provider, c.provider) << c.extra.dump();
  }
}

TEST(EventTime, Values) {
  // Nine hours after midnight: 9 × 3,600,000 = 32,400,000 ms.
  EXPECT_EQ(event_time(json{{"dateTime", "2025-03-01T09:00:00Z"}}), (EventTime{kMarch1 + 32'400'000, false}));
  EXPECT_EQ(event_time(json{{"date", "2025-03-01"}}), (EventTime{kMarch1, true}));
  // A dateTime that is not a string counts as absent, so the date is used and the event is
  // all-day; compare the unreadable text above, which rejects the event.
  EXPECT_EQ(event_time(json{{"dateTime", 5}, {"date", "2025-03-01"}}), (EventTime{kMarch1, true}));
  EXPECT_EQ(event_time(json{{"date", "03/01/2025"}}), std::nullopt);
  EXPECT_EQ(event_time(json("2025-03-01")), std::nullopt);
  EXPECT_EQ(event_time(json::object()), std::nullopt);
}

TEST(UpcomingMeetingJson, AbsentValuesAreWrittenAsNull) {
  UpcomingMeeting m{"id", "t", 1, 2, false, std::nullopt, "unknown", {Attendee{"a@x.com", std::nullopt, std::nullopt}}};
  // Both sides are parsed before comparing, so key order and spacing do not matter, but a key left
  // out would still differ from one written as null.
  EXPECT_EQ(json::parse(core::json::encode(m)),
            json::parse(R"({"id":"id","title":"t","start_ms":1,"end_ms":2,"all_day":false,"meet_link":null,)"
                        R"("provider":"unknown","attendees":[{"email":"a@x.com","name":null,"avatar":null}]})"));
}

}  // namespace
}  // namespace orvalo::google_calendar
