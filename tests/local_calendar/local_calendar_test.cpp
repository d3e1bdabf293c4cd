// This computer's calendars: the status texts and the permission request on the fake store (a
// prompt answered, or left unanswered past the wait), and events read through libical from
// .ics fixtures (links, attendees, titles, a weekly rule, an event without UID, the window).
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "local_calendar/local_calendar.h"
#include "logging/log.h"
#include "platform/local_calendar.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::local_calendar {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

TEST(LocalCalendarStatus, Texts) {
  const std::pair<int, const char*> cases[] = {{0, "not_determined"}, {1, "denied"},   {2, "denied"},
                                               {3, "granted"},        {4, "write_only"}, {5, "denied"},
                                               {-1, "denied"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text) << status;
}

TEST(LocalCalendarRequest, AsksOnlyWhenNotDetermined) {
  platform::FakeLocalCalendarStore store;
  store.set_status(3);
  EXPECT_EQ(request_access(store), 3);
  EXPECT_EQ(store.request_count(), 0);  // granted already: no prompt
  store.set_status(2);
  EXPECT_EQ(request_access(store), 2);
  EXPECT_EQ(store.request_count(), 0);

  store.set_status(0);
  store.set_request_outcome(3, true);
  EXPECT_EQ(request_access(store), 3);
  EXPECT_EQ(store.request_count(), 1);
}

TEST(LocalCalendarRequest, AnUnansweredPromptEndsAtTheDeadline) {
  logging::LogCapture logs;
  platform::FakeLocalCalendarStore store;
  store.set_request_outcome(0, false);  // the prompt stays open
  EXPECT_EQ(request_access(store, milliseconds(50)), 0);
  EXPECT_TRUE(logs.contains("local_calendar: the permission prompt was not answered in time"));
  store.complete_pending(true);  // a late answer finds nobody waiting

  logging::LogCapture quiet;
  store.set_request_outcome(4, false);
  std::thread answer([&] {
    while (store.request_count() < 2) std::this_thread::yield();
    store.complete_pending(false);
  });
  EXPECT_EQ(request_access(store, seconds(60)), 4);  // the status decides, not the answer
  answer.join();
  EXPECT_FALSE(quiet.contains("not answered in time"));
}

platform::CalendarEvent at(std::string id, system_clock::time_point start, minutes length) {
  platform::CalendarEvent e;
  e.identifier = std::move(id);
  e.title = "t";
  e.start = start;
  e.end = start + length;
  return e;
}

TEST(LocalCalendarFetch, NeedsAccessAndSortsByStart) {
  testing::FakeClock clock;
  platform::FakeLocalCalendarStore store;
  store.set_status(4);
  EXPECT_EQ(fetch_events(store, &clock).error(), "calendar access not granted");
  store.set_status(3);
  const auto now = clock.now();
  auto running = at("running", now - hours(1), minutes(70));
  auto blank = at("blank", now + hours(2), minutes(30));
  blank.title = " \t";
  auto no_id = at("  ", now + hours(1), minutes(30));
  auto later = at("later", now + hours(3), minutes(30));
  later.url = "https://example.com/page";
  store.set_events({later, blank, no_id, running, at("past", now - hours(3), minutes(60)),
                    at("next-week", now + hours(24 * 7 + 1), minutes(30))});
  auto meetings = fetch_events(store, &clock);
  ASSERT_TRUE(meetings) << meetings.error();
  ASSERT_EQ(meetings->size(), 3u);
  EXPECT_EQ((*meetings)[0].id, "local:running");  // started an hour ago, ends in ten minutes
  EXPECT_EQ((*meetings)[0].start_ms, duration_cast<milliseconds>((now - hours(1)).time_since_epoch()).count());
  EXPECT_EQ((*meetings)[1].title, "(untitled)");
  EXPECT_EQ((*meetings)[2].meet_link, "https://example.com/page");  // the event's own web address
  EXPECT_EQ((*meetings)[2].provider, "unknown");
}

class IcsCalendars : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = env_.root() / "calendars"; }
  std::unique_ptr<platform::LocalCalendarStore> store() {
    return platform::make_ics_calendar_store({folder_}, [] { return std::vector<std::string>{"Me@X.com"}; });
  }
  testing::TempEnv env_;
  fs::path folder_;
};

constexpr const char* kCalendar =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
    "BEGIN:VEVENT\r\nUID:zoom-notes\r\nSUMMARY:Planning\r\nDTSTART:20260101T100000Z\r\nDTEND:20260101T110000Z\r\n"
    "DESCRIPTION:Join at https://acme.zoom.us/j/123. Thanks\r\n"
    "ATTENDEE;CN=Me;PARTSTAT=ACCEPTED:mailto:me@x.com\r\n"
    "ATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:mailto:ann@x.com\r\n"
    "ATTENDEE;CN=Board Room;CUTYPE=ROOM:mailto:room@x.com\r\n"
    "ATTENDEE;CN=Projector;CUTYPE=RESOURCE:mailto:projector@x.com\r\n"
    "ATTENDEE;CN=Bob;PARTSTAT=DECLINED:mailto:bob@x.com\r\n"
    "ATTENDEE;PARTSTAT=TENTATIVE:mailto:carol@x.com\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:http-notes\r\nSUMMARY:  \r\nDTSTART:20260101T120000Z\r\nDTEND:20260101T123000Z\r\n"
    "LOCATION:http://acme.zoom.us/j/5\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nSUMMARY:No identifier\r\nDTSTART:20260101T130000Z\r\nDTEND:20260101T133000Z\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly sync\r\nDTSTART:20251201T090000Z\r\nDTEND:20251201T093000Z\r\n"
    "RRULE:FREQ=WEEKLY\r\nURL:https://meet.google.com/abc-defg-hij\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:running\r\nSUMMARY:Offsite\r\nDTSTART:20251231T230000Z\r\nDTEND:20260101T001000Z\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:over\r\nSUMMARY:Done\r\nDTSTART:20251231T200000Z\r\nDTEND:20251231T210000Z\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

TEST_F(IcsCalendars, StatusFollowsTheFiles) {
  EXPECT_EQ(store()->authorization_status(), 0);
  testing::write_file(folder_ / "notes.txt", "x");
  EXPECT_EQ(store()->authorization_status(), 0);
  testing::write_file(folder_ / "work.ics", kCalendar);
  EXPECT_EQ(store()->authorization_status(), 3);
  bool answered = false;
  store()->request_access([&](bool granted) { answered = granted; });  // completes at once, no prompt
  EXPECT_TRUE(answered);

  fs::remove(folder_ / "work.ics");
  const fs::path evolution = env_.data_home() / "evolution/calendar/system";
  testing::write_file(evolution / "calendar.ics", kCalendar);
  EXPECT_EQ(store()->authorization_status(), 3);  // the desktop's local calendar
}

TEST_F(IcsCalendars, EventsOfTheNextSevenDays) {
  testing::write_file(folder_ / "work.ics", kCalendar);
  testing::FakeClock clock;  // 2026-01-01T00:00:00Z
  auto calendar = store();
  auto meetings = fetch_events(*calendar, &clock);
  ASSERT_TRUE(meetings) << meetings.error();
  std::vector<std::string> ids;
  for (const auto& m : *meetings) ids.push_back(m.id);
  // Sorted by start; the weekly rule gives Monday 5 January once in the window.
  EXPECT_EQ(ids, (std::vector<std::string>{"local:running", "local:zoom-notes", "local:http-notes", "local:weekly"}));

  const auto& zoom = (*meetings)[1];
  EXPECT_EQ(zoom.title, "Planning");
  EXPECT_EQ(zoom.start_ms, 1'767'261'600'000);  // 2026-01-01T10:00:00Z
  EXPECT_EQ(zoom.end_ms, 1'767'265'200'000);
  EXPECT_EQ(zoom.meet_link, "https://acme.zoom.us/j/123");
  EXPECT_EQ(zoom.provider, "zoom");
  ASSERT_EQ(zoom.attendees.size(), 2u);
  EXPECT_EQ(zoom.attendees[0], (google_calendar::Attendee{"ann@x.com", "Ann Lee", std::nullopt}));
  EXPECT_EQ(zoom.attendees[1], (google_calendar::Attendee{"carol@x.com", std::nullopt, std::nullopt}));

  EXPECT_EQ((*meetings)[2].title, "(untitled)");
  EXPECT_EQ((*meetings)[2].meet_link, std::nullopt);  // http:// is no meeting link
  EXPECT_EQ((*meetings)[2].provider, "unknown");
  EXPECT_EQ((*meetings)[3].start_ms, 1'767'603'600'000);  // 2026-01-05T09:00:00Z
  EXPECT_EQ((*meetings)[3].provider, "google-meet");
}

std::string vevent(const std::string& uid, const std::string& start, const std::string& rule,
                   const std::string& length = "PT30M") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:" + length +
         "\r\n" + (rule.empty() ? "" : "RRULE:" + rule + "\r\n") + "END:VEVENT\r\n";
}
std::string vcalendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// Rules that began long before the window are stepped from the window (a rule stepped from its
// first occurrence would run out of steps years before it), stay on their own interval, and
// never give more occurrences of one event than the bound, nor more events per read.
TEST_F(IcsCalendars, RulesAreExpandedFromTheWindowWithinBounds) {
  const auto from = system_clock::from_time_t(1'767'225'600);  // 2026-01-01T00:00:00Z
  const auto to = from + hours(24 * 7);
  struct Case {
    const char* name;
    std::string event;
    std::size_t count;              // occurrences in the window
    std::int64_t first;             // start of the first one (Unix seconds)
    std::int64_t step;              // between occurrences, 0: not checked
  };
  const Case cases[] = {
      {"every second of the week: bounded", vevent("secondly", "20260101T000000Z", "FREQ=SECONDLY", "PT1S"),
       platform::kMaxInstancesPerEvent, 1'767'225'600, 1},
      {"every 7 seconds since 2000, on its own grid",
       vevent("seven", "20000101T000000Z", "FREQ=SECONDLY;INTERVAL=7", "PT1S"), platform::kMaxInstancesPerEvent,
       // 820,540,800 s from 2000 to 2026 is 117,220,114 steps and 2 s: the next step is 5 s on.
       1'767'225'605, 7},
      {"every 7 minutes since 2000", vevent("minutes", "20000101T000000Z", "FREQ=MINUTELY;INTERVAL=7", "PT1M"),
       platform::kMaxInstancesPerEvent, 1'767'225'600 + 180, 420},
      {"every 5 hours since December", vevent("hours", "20251201T090000Z", "FREQ=HOURLY;INTERVAL=5"), 34,
       1'767'225'600, 5 * 3600},
      {"every other week since 2020", vevent("fortnight", "20200113T090000Z", "FREQ=WEEKLY;INTERVAL=2"), 1,
       1'767'603'600, 0},  // Monday 5 January 2026
      {"daily since 1990", vevent("daily", "19900101T080000Z", "FREQ=DAILY"), 7, 1'767'254'400, 86400},
      {"five days counted from 30 December", vevent("counted", "20251230T100000Z", "FREQ=DAILY;COUNT=5"), 3,
       1'767'261'600, 86400},
      {"a rule that ended before the window", vevent("ended", "20250101T100000Z", "FREQ=DAILY;UNTIL=20251201T000000Z"),
       0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(folder_ / "rules.ics", vcalendar(c.event));
    const auto events = store()->events(from, to);
    ASSERT_EQ(events.size(), c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(system_clock::to_time_t(events.front().start), c.first);
    for (std::size_t i = 1; c.step > 0 && i < events.size(); ++i)
      ASSERT_EQ(duration_cast<seconds>(events[i].start - events[i - 1].start).count(), c.step) << "at " << i;
  }

  // Six such events in one file: the read stops at its own bound; the first events keep theirs.
  std::string six;
  for (int i = 0; i < 6; ++i) six += vevent("busy" + std::to_string(i), "20260101T000000Z", "FREQ=SECONDLY", "PT1S");
  testing::write_file(folder_ / "rules.ics", vcalendar(six));
  const auto events = store()->events(from, to);
  ASSERT_EQ(events.size(), platform::kMaxEventsPerRead);
  EXPECT_EQ(events.front().identifier, "busy0");
  EXPECT_EQ(events.back().identifier, "busy4");
}

// A read whose caller has stopped waiting ends without going on through the calendars.
TEST_F(IcsCalendars, AReadThatIsNoLongerAwaitedStops) {
  testing::write_file(folder_ / "work.ics", kCalendar);
  testing::FakeClock clock;
  auto calendar = store();
  std::stop_source stop;
  stop.request_stop();
  auto meetings = fetch_events(*calendar, &clock, stop.get_token());
  ASSERT_TRUE(meetings) << meetings.error();
  EXPECT_TRUE(meetings->empty());
  auto awaited = fetch_events(*calendar, &clock, std::stop_source().get_token());
  ASSERT_TRUE(awaited) << awaited.error();
  EXPECT_EQ(awaited->size(), 4u);
}

}  // namespace
}  // namespace orvalo::local_calendar
