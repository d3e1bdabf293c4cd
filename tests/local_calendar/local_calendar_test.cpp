// This computer's calendars: the status texts and the permission request on the fake store (a
// prompt answered, or left unanswered past the wait), and events read through libical from
// .ics fixtures (links, attendees, titles, a weekly rule, an event without UID, the window;
// floating times in this computer's zone, overrides of single occurrences, "MAILTO:" addresses
// and all-day events read as Google Calendar reads them).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stop_token>
#include <thread>

#include "core/rfc3339.h"
#include "google_calendar/events.h"
#include "local_calendar/local_calendar.h"
#include "logging/log.h"
#include "platform/local_calendar.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::local_calendar {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// The last two rows are numbers without a text of their own: 5 and -1 both read as "denied", so a
// status outside the known ones does not pass for access.
TEST(LocalCalendarStatus, Texts) {
  const std::pair<int, const char*> cases[] = {{0, "not_determined"}, {1, "denied"},   {2, "denied"},
                                               {3, "granted"},        {4, "write_only"}, {5, "denied"},
                                               {-1, "denied"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(status_text(status), text) << status;
}

// request_count() counts the prompts shown. With status 3 or 2 request_access returns the status
// as it stands. From 0 it prompts, and the fake then takes the status given to
// set_request_outcome, here 3, with the answer arriving at once.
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
  // This waits 50 ms of real time. The status is still 0 when the wait ends, so 0 comes back
  // together with the log line.
  EXPECT_EQ(request_access(store, milliseconds(50)), 0);
  EXPECT_TRUE(logs.contains("local_calendar: the permission prompt was not answered in time"));
  // The completion runs after request_access has returned, so whatever it touches has to outlive
  // that call and cannot be a local of it.
  store.complete_pending(true);  // a late answer finds nobody waiting

  // A fresh capture is needed because the first one already holds the message that the last check
  // expects to be absent.
  logging::LogCapture quiet;
  // The status after the answer (4) and the answer itself (false) disagree on purpose, so the
  // returned value shows which of the two was used.
  store.set_request_outcome(4, false);
  // The prompt has to be open before it can be completed. The count runs on from the first half of
  // the test, where it reached 1, so this thread waits for 2. Completing earlier would find
  // nothing pending, and the call below would sit out its full minute.
  std::thread answer([&] {
    while (store.request_count() < 2) std::this_thread::yield();
    store.complete_pending(false);
  });
  // The 60 seconds are a ceiling and not the running time: the answer from the other thread ends
  // the wait.
  EXPECT_EQ(request_access(store, seconds(60)), 4);  // the status decides, not the answer
  answer.join();
  EXPECT_FALSE(quiet.contains("not answered in time"));
}

// Gives an event that passes the filters unless a test spoils one field: the title is not blank,
// and the web address, attendees and all-day flag keep their defaults. The end is derived, so a
// start one hour ago with 70 minutes ends ten minutes from now.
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
  // Status 4 allows writing but not reading, so the fetch fails with an error and does not return
  // an empty list, which would look like a free week.
  store.set_status(4);
  EXPECT_EQ(fetch_events(store, &clock).error(), "calendar access not granted");
  store.set_status(3);
  const auto now = clock.now();
  auto running = at("running", now - hours(1), minutes(70));
  auto blank = at("blank", now + hours(2), minutes(30));
  blank.title = " \t";
  // An identifier of spaces counts as none. The event is dropped, since "local:" plus blanks would
  // not tell it from another one.
  auto no_id = at("  ", now + hours(1), minutes(30));
  auto later = at("later", now + hours(3), minutes(30));
  later.url = "https://example.com/page";
  // The events go in out of order, so the order checked below must come from fetch_events. Three
  // of the six fall away: the one without an identifier, "past", which ended two hours ago, and
  // "next-week", which starts an hour after the seven days are over.
  store.set_events({later, blank, no_id, running, at("past", now - hours(3), minutes(60)),
                    at("next-week", now + hours(24 * 7 + 1), minutes(30))});
  auto meetings = fetch_events(store, &clock);
  ASSERT_TRUE(meetings) << meetings.error();
  ASSERT_EQ(meetings->size(), 3u);
  EXPECT_EQ((*meetings)[0].id, "local:running");  // started an hour ago, ends in ten minutes
  // The start stays the event's own, an hour before now, and is not moved up to the beginning of
  // the window.
  EXPECT_EQ((*meetings)[0].start_ms, duration_cast<milliseconds>((now - hours(1)).time_since_epoch()).count());
  EXPECT_EQ((*meetings)[1].title, "(untitled)");
  // A web address that belongs to no known meeting service is still kept as the link; just the
  // provider stays "unknown".
  EXPECT_EQ((*meetings)[2].meet_link, "https://example.com/page");  // the event's own web address
  EXPECT_EQ((*meetings)[2].provider, "unknown");
}

// Runs the .ics store on a folder inside a temporary environment. Each call of store() builds a
// new one, so a test can change the files between two calls and have the next store start from the
// new state.
class IcsCalendars : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = env_.root() / "calendars"; }
  std::unique_ptr<platform::LocalCalendarStore> store() {
    return platform::make_ics_calendar_store({folder_}, [] { return std::vector<std::string>{"Me@X.com"}; });
  }
  testing::TempEnv env_;
  fs::path folder_;
};

// Six events, of which four are expected in the week from 2026-01-01T00:00:00Z. The one without a
// UID is dropped, and "over" ended three hours before the window. "running" began an hour before
// the window too but ends ten minutes into it, so it stays.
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

// The status is derived from what is on disk: 0 while there is no .ics file, also when the folder
// holds something else, and 3 as soon as one exists.
TEST_F(IcsCalendars, StatusFollowsTheFiles) {
  EXPECT_EQ(store()->authorization_status(), 0);
  testing::write_file(folder_ / "notes.txt", "x");
  EXPECT_EQ(store()->authorization_status(), 0);
  testing::write_file(folder_ / "work.ics", kCalendar);
  EXPECT_EQ(store()->authorization_status(), 3);
  bool answered = false;
  // The store is a temporary that is gone at the end of this statement, and the callback writes to
  // a local variable, so the check below holds just because the callback runs inside the call.
  store()->request_access([&](bool granted) { answered = granted; });  // completes at once, no prompt
  EXPECT_TRUE(answered);

  fs::remove(folder_ / "work.ics");
  // This path is not among the folders handed to the store; the store finds it by itself under the
  // data home of the test environment. The file in folder_ is removed first, so that it cannot be
  // the reason for the status.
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
  // The link is cut out of running text: the full stop after "123" ends the sentence and must not
  // become part of the address.
  EXPECT_EQ(zoom.meet_link, "https://acme.zoom.us/j/123");
  EXPECT_EQ(zoom.provider, "zoom");
  // Two of the six ATTENDEE lines remain. The owner, the room, the projector and Bob, who
  // declined, are left out; the others keep the order of the file.
  ASSERT_EQ(zoom.attendees.size(), 2u);
  EXPECT_EQ(zoom.attendees[0], (google_calendar::Attendee{"ann@x.com", "Ann Lee", std::nullopt}));
  // A tentative answer still counts as taking part. Without a CN the name is absent and is not
  // filled in from the address.
  EXPECT_EQ(zoom.attendees[1], (google_calendar::Attendee{"carol@x.com", std::nullopt, std::nullopt}));

  EXPECT_EQ((*meetings)[2].title, "(untitled)");
  EXPECT_EQ((*meetings)[2].meet_link, std::nullopt);  // http:// is no meeting link
  EXPECT_EQ((*meetings)[2].provider, "unknown");
  EXPECT_EQ((*meetings)[3].start_ms, 1'767'603'600'000);  // 2026-01-05T09:00:00Z
  EXPECT_EQ((*meetings)[3].provider, "google-meet");
}

// The uid serves as the title as well, and an empty rule leaves the RRULE line out. The lines
// already end in "\r\n", so the result goes straight into vcalendar(); passed through lines() it
// would get a second "\r" on each line.
std::string vevent(const std::string& uid, const std::string& start, const std::string& rule,
                   const std::string& length = "PT30M") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:" + length +
         "\r\n" + (rule.empty() ? "" : "RRULE:" + rule + "\r\n") + "END:VEVENT\r\n";
}
// Adds the header and footer and nothing else: the events have to come with their "\r\n" in place,
// either from vevent() or through lines().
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
  // Worked examples: 2000 to 2026 is 13,675,680 minutes, or 1,953,668 steps of 7 and 4 minutes
  // over, so the next start is 3 minutes (180 s) into the window. From 1 December 09:00 to the
  // window is 735 hours, exactly 147 steps of 5, so the first start is the window's own; 168 hours
  // then hold starts at 0, 5, ... 165, which makes 34. COUNT=5 runs from 30 December, so two days
  // are used up before the window and three remain.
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
    // Each round overwrites the same file, so the folder holds one case at a time and the events
    // of an earlier case cannot add to the count.
    testing::write_file(folder_ / "rules.ics", vcalendar(c.event));
    const auto events = store()->events(from, to);
    ASSERT_EQ(events.size(), c.count);
    // With no events there is no front() to look at: calling it on an empty vector is undefined.
    if (c.count == 0) continue;
    EXPECT_EQ(system_clock::to_time_t(events.front().start), c.first);
    // Compares neighbours, which shows that the occurrences come in order of start and that none
    // is skipped or doubled. A step of 0 makes the loop condition false from the outset.
    for (std::size_t i = 1; c.step > 0 && i < events.size(); ++i)
      ASSERT_EQ(duration_cast<seconds>(events[i].start - events[i - 1].start).count(), c.step) << "at " << i;
  }

  // Six such events in one file: the read stops at its own bound; the first events keep theirs.
  std::string six;
  // Each of the six could fill its own bound, so the bound on the whole read is what ends the
  // list. That the last entry is from busy4 and not from busy5 shows that earlier events are not
  // shortened to make room for later ones.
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
  // The stop is requested before the read starts, so the outcome does not depend on timing. The
  // result is an empty list and not an error.
  stop.request_stop();
  auto meetings = fetch_events(*calendar, &clock, stop.get_token());
  ASSERT_TRUE(meetings) << meetings.error();
  EXPECT_TRUE(meetings->empty());
  // The source is gone by the end of this statement and was never asked to stop, so its token
  // reports no stop and the read runs through: the same four events as in the test of the next
  // seven days.
  auto awaited = fetch_events(*calendar, &clock, std::stop_source().get_token());
  ASSERT_TRUE(awaited) << awaited.error();
  EXPECT_EQ(awaited->size(), 4u);
}

// This process's zone (TZ) until the end of the object.
class LocalZone {
 public:
  // TZ belongs to the whole process, so the change reaches all code that runs while the object
  // lives. tzset() makes the C library take up the new value.
  explicit LocalZone(const char* zone) {
    // The old value is copied before setenv(), which may invalidate the pointer that getenv()
    // returned. An empty saved_ means that TZ was not set at all.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    // A variable that was not set before is removed again and not set to "", because an empty TZ
    // is a setting of its own and does not mean the system's zone.
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // A copy would put the old zone back a second time, possibly while another object still relies
  // on its own.
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A text that cannot be parsed is recorded as a failure and becomes the Unix epoch, so the test
// goes on and its later checks show the damage as well.
system_clock::time_point utc(const std::string& text) {
  const auto ms = core::parse_rfc3339(text);
  EXPECT_TRUE(ms) << text;
  return system_clock::time_point(milliseconds(ms.value_or(0)));
}

// Each event as "start..end title" in UTC, in the store's order.
std::vector<std::string> listed(const std::vector<platform::CalendarEvent>& events) {
  // One string per event lets a single comparison check times, title, all-day flag, number and
  // order together, and a failure prints both lists in readable form.
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(core::format_rfc3339_utc_seconds(e.start) + ".." + core::format_rfc3339_utc_seconds(e.end) + " " +
                  e.title.value_or("") + (e.all_day ? " (all day)" : ""));
  return out;
}

// The text with each line ended as iCalendar ends them ("\r\n").
std::string lines(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    // On a last line without "\n", end is npos and the length is far too large; substr() cuts it
    // down to the rest of the text, so that line gets its "\r\n" too.
    out += text.substr(at, end - at) + "\r\n";
    // Without this break npos + 1 would wrap round to 0 and the loop would start again from the
    // first line.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// from and to bound the read, as RFC 3339 texts. expected is in the form that listed() gives: in
// UTC whatever the zone is, and in the order in which the store returns the events.
struct WindowCase {
  const char* name;
  const char* zone;        // TZ while reading
  std::string events;      // VEVENTs (and VTIMEZONEs), one property a line
  const char* from;
  const char* to;
  std::vector<std::string> expected;
};

void check_cases(const fs::path& file, const std::function<std::unique_ptr<platform::LocalCalendarStore>()>& store,
                 const std::vector<WindowCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the store is built and kept until the round is over, so the whole read happens in
    // the zone of the case, and the next case starts again from the zone of the process.
    LocalZone zone(c.zone);
    testing::write_file(file, vcalendar(lines(c.events)));
    // Asks the store directly, not through fetch_events, so the sorting and filtering done there
    // have no part in the result.
    EXPECT_EQ(listed(store()->events(utc(c.from), utc(c.to))), c.expected);
  }
}

// A time without a zone is the wall time of this computer's zone on that day, summer time
// included, for single events, rule occurrences (also one stepped from the window) and EXDATEs;
// times in UTC or with a TZID (RDATE's too) keep their zone whatever this computer's is.
TEST_F(IcsCalendars, FloatingTimesAreThisComputersWallTime) {
  // 09:00 in New York is 14:00 UTC in January (five hours behind) and 13:00 in July (four), which
  // is why the weekly rules move by an hour between 8 and 15 March while the wall time stays. In
  // Kolkata it is 03:30. The evening case fails if a floating time is taken as UTC: 20:00 on 4
  // January would lie before the window, but it is 01:00 on the 5th.
  const std::vector<WindowCase> cases = {
      {"New York in winter", "America/New_York",
       "BEGIN:VEVENT\nUID:a\nSUMMARY:Standup\nDTSTART:20270105T090000\nDTEND:20270105T100000\nEND:VEVENT\n",
       "2027-01-01T00:00:00Z", "2027-01-08T00:00:00Z", {"2027-01-05T14:00:00Z..2027-01-05T15:00:00Z Standup"}},
      {"New York in summer time", "America/New_York",
       "BEGIN:VEVENT\nUID:a\nSUMMARY:Standup\nDTSTART:20270705T090000\nDTEND:20270705T093000\nEND:VEVENT\n",
       "2027-07-01T00:00:00Z", "2027-07-08T00:00:00Z", {"2027-07-05T13:00:00Z..2027-07-05T13:30:00Z Standup"}},
      {"Berlin in summer time", "Europe/Berlin",
       "BEGIN:VEVENT\nUID:a\nSUMMARY:Standup\nDTSTART:20270705T090000\nDTEND:20270705T093000\nEND:VEVENT\n",
       "2027-07-01T00:00:00Z", "2027-07-08T00:00:00Z", {"2027-07-05T07:00:00Z..2027-07-05T07:30:00Z Standup"}},
      {"Kolkata, half an hour off", "Asia/Kolkata",
       "BEGIN:VEVENT\nUID:a\nSUMMARY:Standup\nDTSTART:20270105T090000\nDTEND:20270105T100000\nEND:VEVENT\n",
       "2027-01-01T00:00:00Z", "2027-01-08T00:00:00Z", {"2027-01-05T03:30:00Z..2027-01-05T04:30:00Z Standup"}},
      {"the evening before in UTC is inside the window", "America/New_York",
       "BEGIN:VEVENT\nUID:a\nSUMMARY:Late\nDTSTART:20270104T200000\nDTEND:20270104T210000\nEND:VEVENT\n",
       "2027-01-05T00:00:00Z", "2027-01-06T00:00:00Z", {"2027-01-05T01:00:00Z..2027-01-05T02:00:00Z Late"}},
      {"a counted weekly rule across the change to summer time (14 March)", "America/New_York",
       "BEGIN:VEVENT\nUID:a\nSUMMARY:Weekly\nDTSTART:20270308T090000\nDURATION:PT30M\nRRULE:FREQ=WEEKLY;COUNT=3\n"
       "END:VEVENT\n",
       "2027-03-01T00:00:00Z", "2027-04-01T00:00:00Z",
       {"2027-03-08T14:00:00Z..2027-03-08T14:30:00Z Weekly", "2027-03-15T13:00:00Z..2027-03-15T13:30:00Z Weekly",
        "2027-03-22T13:00:00Z..2027-03-22T13:30:00Z Weekly"}},
      {"a rule begun a year before, stepped from the window", "America/New_York",
       "BEGIN:VEVENT\nUID:a\nSUMMARY:Weekly\nDTSTART:20260105T090000\nDURATION:PT30M\nRRULE:FREQ=WEEKLY\nEND:VEVENT\n",
       "2027-03-01T00:00:00Z", "2027-03-20T00:00:00Z",
       {"2027-03-01T14:00:00Z..2027-03-01T14:30:00Z Weekly", "2027-03-08T14:00:00Z..2027-03-08T14:30:00Z Weekly",
        "2027-03-15T13:00:00Z..2027-03-15T13:30:00Z Weekly"}},
      {"a floating EXDATE removes its occurrence", "America/New_York",
       "BEGIN:VEVENT\nUID:a\nSUMMARY:Daily\nDTSTART:20270104T090000\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=3\n"
       "EXDATE:20270105T090000\nEND:VEVENT\n",
       "2027-01-01T00:00:00Z", "2027-01-08T00:00:00Z",
       {"2027-01-04T14:00:00Z..2027-01-04T15:00:00Z Daily", "2027-01-06T14:00:00Z..2027-01-06T15:00:00Z Daily"}},
      {"UTC and TZID times keep their zone", "Asia/Kolkata",
       "BEGIN:VEVENT\nUID:a\nSUMMARY:In UTC\nDTSTART:20270105T090000Z\nDTEND:20270105T100000Z\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:b\nSUMMARY:In New York\nDTSTART;TZID=America/New_York:20270105T090000\n"
       "DTEND;TZID=America/New_York:20270105T100000\nRDATE;TZID=America/New_York:20270107T090000\nEND:VEVENT\n",
       "2027-01-01T00:00:00Z", "2027-01-08T00:00:00Z",
       {"2027-01-05T09:00:00Z..2027-01-05T10:00:00Z In UTC", "2027-01-05T14:00:00Z..2027-01-05T15:00:00Z In New York",
        "2027-01-07T14:00:00Z..2027-01-07T15:00:00Z In New York"}},
  };
  check_cases(folder_ / "local.ics", [&] { return store(); }, cases);
}

// 4 January 2027 is a Monday, and the rule has no end. The lines end in a bare "\n", so the text
// has to go through lines(), as check_cases does.
constexpr const char* kWeekly =
    "BEGIN:VEVENT\nUID:sync\nSUMMARY:Sync\nDTSTART:20270104T090000Z\nDURATION:PT1H\nRRULE:FREQ=WEEKLY\nEND:VEVENT\n";

// recurrence_id and start begin with their own ":" or ";", so parameters can be passed along:
// ";TZID=Europe/Berlin:20270111T090000" becomes
// "RECURRENCE-ID;TZID=Europe/Berlin:20270111T090000". extra is made of whole lines, each with its
// "\n". The length is fixed at one hour.
std::string override_of(const std::string& uid, const std::string& recurrence_id, const std::string& start,
                        const std::string& summary, const std::string& extra = "") {
  return "BEGIN:VEVENT\nUID:" + uid + "\nRECURRENCE-ID" + recurrence_id + "\nSUMMARY:" + summary + "\nDTSTART" +
         start + "\nDURATION:PT1H\n" + extra + "END:VEVENT\n";
}

// An Outlook-style zone defined in the file itself.
constexpr const char* kEastern =
    "BEGIN:VTIMEZONE\nTZID:Eastern Standard Time\n"
    "BEGIN:STANDARD\nDTSTART:16010101T020000\nTZOFFSETFROM:-0400\nTZOFFSETTO:-0500\n"
    "RRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:16010101T020000\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\n"
    "RRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\nEND:DAYLIGHT\nEND:VTIMEZONE\n";

// An event with a RECURRENCE-ID replaces the occurrence it names, at its own time; cancelled, it
// removes it; EXDATE still removes occurrences.
TEST_F(IcsCalendars, AnOverrideTakesThePlaceOfItsOccurrence) {
  const char* from = "2027-01-04T00:00:00Z";
  const char* to = "2027-02-01T00:00:00Z";  // four Mondays: 4, 11, 18 and 25 January
  const std::string sync4 = "2027-01-04T09:00:00Z..2027-01-04T10:00:00Z Sync";
  const std::string sync11 = "2027-01-11T09:00:00Z..2027-01-11T10:00:00Z Sync";
  const std::string sync18 = "2027-01-18T09:00:00Z..2027-01-18T10:00:00Z Sync";
  const std::string sync25 = "2027-01-25T09:00:00Z..2027-01-25T10:00:00Z Sync";
  // Names the occurrence of 11 January and puts it on the 12th at 15:00. The two cases using it
  // differ just in file order, so the replacement must not depend on the event being read first.
  const std::string moved = override_of("sync", ":20270111T090000Z", ":20270112T150000Z", "Sync (moved)");
  const std::string moved12 = "2027-01-12T15:00:00Z..2027-01-12T16:00:00Z Sync (moved)";
  // Excludes 25 January by adding the line just before the end of the event. find() gives a
  // position and not an iterator, so it fits the other, equal copy of the text.
  const std::string with_exdate = std::string(kWeekly).insert(std::string(kWeekly).find("END:VEVENT"),
                                                              "EXDATE:20270125T090000Z\n");
  // An override is placed by its own time, not by that of the occurrence it names: 1 February lies
  // outside the window, yet its override on 31 January is listed, and 25 January disappears when
  // moved to 2 February. Occurrences are matched as instants, not as text: "20270118T140000Z"
  // names the one at 09:00 Eastern time, because 09:00 plus five hours is 14:00 UTC.
  const std::vector<WindowCase> cases = {
      {"a moved occurrence", "UTC", kWeekly + moved, from, to, {sync4, moved12, sync18, sync25}},
      {"the override before its event in the file", "UTC", moved + kWeekly, from, to, {sync4, moved12, sync18, sync25}},
      {"a cancelled occurrence and an excluded one", "UTC",
       with_exdate + override_of("sync", ":20270118T090000Z", ":20270118T090000Z", "Sync", "STATUS:CANCELLED\n"), from,
       to, {sync4, sync11}},
      {"the first occurrence overridden", "UTC",
       kWeekly + override_of("sync", ":20270104T090000Z", ":20270104T100000Z", "Sync (late)"), from, to,
       {"2027-01-04T10:00:00Z..2027-01-04T11:00:00Z Sync (late)", sync11, sync18, sync25}},
      {"moved out of the window", "UTC",
       kWeekly + override_of("sync", ":20270125T090000Z", ":20270202T090000Z", "Sync (moved)"), from, to,
       {sync4, sync11, sync18}},
      {"moved into the window", "UTC",
       kWeekly + override_of("sync", ":20270201T090000Z", ":20270131T090000Z", "Sync (early)"), from, to,
       {sync4, sync11, sync18, sync25, "2027-01-31T09:00:00Z..2027-01-31T10:00:00Z Sync (early)"}},
      {"an override of an occurrence before the window, moved into it", "UTC",
       kWeekly + override_of("sync", ":20270104T090000Z", ":20270105T090000Z", "Sync (moved)"),
       "2027-01-05T00:00:00Z", "2027-01-12T00:00:00Z",
       {"2027-01-05T09:00:00Z..2027-01-05T10:00:00Z Sync (moved)", sync11}},
      {"an excluded occurrence's override keeps its own time", "UTC",
       with_exdate + override_of("sync", ":20270125T090000Z", ":20270126T090000Z", "Sync (kept)"), from, to,
       {sync4, sync11, sync18, "2027-01-26T09:00:00Z..2027-01-26T10:00:00Z Sync (kept)"}},
      {"RECURRENCE-ID with a TZID defined in the file, and one in UTC", "Asia/Kolkata",
       std::string(kEastern) +
           "BEGIN:VEVENT\nUID:sync\nSUMMARY:Sync\nDTSTART;TZID=Eastern Standard Time:20270104T090000\n"
           "DTEND;TZID=Eastern Standard Time:20270104T100000\nRRULE:FREQ=WEEKLY\nEND:VEVENT\n" +
           override_of("sync", ";TZID=Eastern Standard Time:20270111T090000",
                       ";TZID=Eastern Standard Time:20270111T130000", "Sync (afternoon)") +
           override_of("sync", ":20270118T140000Z", ";TZID=Eastern Standard Time:20270118T090000", "Sync (renamed)"),
       from, to,
       {"2027-01-04T14:00:00Z..2027-01-04T15:00:00Z Sync", "2027-01-11T18:00:00Z..2027-01-11T19:00:00Z Sync (afternoon)",
        "2027-01-18T14:00:00Z..2027-01-18T15:00:00Z Sync (renamed)", "2027-01-25T14:00:00Z..2027-01-25T15:00:00Z Sync"}},
      {"RECURRENCE-ID with a TZID of the system's zone database", "UTC",
       "BEGIN:VEVENT\nUID:sync\nSUMMARY:Sync\nDTSTART;TZID=Europe/Berlin:20270104T090000\nDURATION:PT1H\n"
       "RRULE:FREQ=WEEKLY;COUNT=2\nEND:VEVENT\n" +
           override_of("sync", ";TZID=Europe/Berlin:20270111T090000", ";TZID=Europe/Berlin:20270111T070000",
                       "Sync (early)"),
       from, to,
       {"2027-01-04T08:00:00Z..2027-01-04T09:00:00Z Sync", "2027-01-11T06:00:00Z..2027-01-11T07:00:00Z Sync (early)"}},
      {"an all-day occurrence moved by date", "UTC",
       "BEGIN:VEVENT\nUID:gym\nSUMMARY:Gym\nDTSTART;VALUE=DATE:20270104\nRRULE:FREQ=WEEKLY;COUNT=2\nEND:VEVENT\n"
       "BEGIN:VEVENT\nUID:gym\nRECURRENCE-ID;VALUE=DATE:20270111\nSUMMARY:Gym\nDTSTART;VALUE=DATE:20270112\n"
       "END:VEVENT\n",
       from, to,
       {"2027-01-04T00:00:00Z..2027-01-05T00:00:00Z Gym (all day)",
        "2027-01-12T00:00:00Z..2027-01-13T00:00:00Z Gym (all day)"}},
      {"overrides without their event: listed alone unless cancelled", "UTC",
       override_of("lone", ":20270105T090000Z", ":20270105T100000Z", "Lone") +
           override_of("gone", ":20270106T090000Z", ":20270106T090000Z", "Gone", "STATUS:CANCELLED\n"),
       from, to, {"2027-01-05T10:00:00Z..2027-01-05T11:00:00Z Lone"}},
  };
  check_cases(folder_ / "overrides.ics", [&] { return store(); }, cases);
}

// Outlook and Exchange write "MAILTO:" in capitals: the scheme goes in any letter case, the
// address stays as written, and the owner is still recognised.
TEST_F(IcsCalendars, MailtoInCapitalsIsNoPartOfTheAddress) {
  testing::write_file(folder_ / "exchange.ics",
                      vcalendar(lines("BEGIN:VEVENT\nUID:exchange\nSUMMARY:Review\nDTSTART:20260102T100000Z\n"
                                      "DTEND:20260102T110000Z\nORGANIZER;CN=Jane Roe:MAILTO:Jane@Example.com\n"
                                      "ATTENDEE;CN=Jane Roe;PARTSTAT=ACCEPTED:MAILTO:Jane@Example.com\n"
                                      "ATTENDEE:Mailto:bo@x.com\n"
                                      "ATTENDEE;CN=Ann:mailto:MAILTO:ann@x.com\n"
                                      "ATTENDEE;CN=Me:MAILTO:ME@X.COM\n"
                                      "END:VEVENT\n")));
  testing::FakeClock clock;  // 2026-01-01T00:00:00Z
  auto calendar = store();
  auto meetings = fetch_events(*calendar, &clock);
  ASSERT_TRUE(meetings) << meetings.error();
  ASSERT_EQ(meetings->size(), 1u);
  std::vector<std::string> attendees;
  // "-" stands for a missing name, so an absent name can be told from an empty one.
  for (const auto& a : (*meetings)[0].attendees) attendees.push_back(a.email + " / " + a.name.value_or("-"));
  // Four ATTENDEE lines give three entries, as the owner is left out. Jane is the organizer too
  // but appears once. The scheme written twice before Ann's address is removed both times.
  EXPECT_EQ(attendees, (std::vector<std::string>{"Jane@Example.com / Jane Roe", "bo@x.com / -", "ann@x.com / Ann"}));
}

// An all-day event reads as Google Calendar's do: from 00:00 UTC of its day to 00:00 UTC of its
// exclusive DTEND (one day without DTEND), whatever this computer's zone; yesterday's is over.
TEST_F(IcsCalendars, AllDayEventsReadAsGoogleCalendarReadsThem) {
  // A zone away from UTC is what gives the test its force: midnight in New York is 05:00 UTC in
  // January, so a day read as local time would be five hours off.
  LocalZone zone("America/New_York");
  struct Case {
    const char* name;
    const char* event;       // the all-day properties of one VEVENT
    const char* first_day;   // Google's start and end dates of the same event
    const char* end_day;
  };
  // DTEND names the first day after the event, so 5 to 8 January is three days, and P2D from the
  // 5th ends on the 7th. The window runs from 4 to 11 January, so the 10th is the last day that
  // fits.
  const Case cases[] = {
      {"one day", "DTSTART;VALUE=DATE:20270105\nDTEND;VALUE=DATE:20270106\n", "2027-01-05", "2027-01-06"},
      {"without DTEND: one day", "DTSTART;VALUE=DATE:20270105\n", "2027-01-05", "2027-01-06"},
      {"three days", "DTSTART;VALUE=DATE:20270105\nDTEND;VALUE=DATE:20270108\n", "2027-01-05", "2027-01-08"},
      {"a duration of two days", "DTSTART;VALUE=DATE:20270105\nDURATION:P2D\n", "2027-01-05", "2027-01-07"},
      {"the window's last day", "DTSTART;VALUE=DATE:20270110\nDTEND;VALUE=DATE:20270111\n", "2027-01-10", "2027-01-11"},
  };
  testing::FakeClock clock;
  // The fake clock starts at 2026-01-01, a year before these events, so without this none of them
  // would lie in the seven days.
  clock.set_now(utc("2027-01-04T00:00:00Z"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(folder_ / "days.ics", vcalendar(lines(std::string("BEGIN:VEVENT\nUID:day\nSUMMARY:Off\n") +
                                                              c.event + "END:VEVENT\n")));
    auto calendar = store();
    auto meetings = fetch_events(*calendar, &clock);
    ASSERT_TRUE(meetings) << meetings.error();
    ASSERT_EQ(meetings->size(), 1u);
    // The doubled braces matter: {{"date", x}} builds a JSON object with one member, while
    // {"date", x} would be an array of two strings.
    const auto google = google_calendar::event_to_meeting(
        {{"id", "day"}, {"start", {{"date", c.first_day}}}, {"end", {{"date", c.end_day}}}});
    ASSERT_TRUE(google);
    EXPECT_EQ((*meetings)[0].start_ms, google->start_ms);
    EXPECT_EQ((*meetings)[0].end_ms, google->end_ms);
    EXPECT_EQ((*meetings)[0].all_day, google->all_day);
    EXPECT_TRUE((*meetings)[0].all_day);
    // Comparing with the Google reader alone would pass if both were wrong in the same way; this
    // ties the start to 00:00 UTC of the expected day.
    EXPECT_EQ((*meetings)[0].start_ms, utc(std::string(c.first_day) + "T00:00:00Z").time_since_epoch() / 1ms);
  }

  // Yesterday's all-day event ends as the window begins, and a daily one gives days of 24 hours.
  testing::write_file(folder_ / "days.ics",
                      vcalendar(lines("BEGIN:VEVENT\nUID:yesterday\nSUMMARY:Yesterday\nDTSTART;VALUE=DATE:20270103\n"
                                      "DTEND;VALUE=DATE:20270104\nEND:VEVENT\n"
                                      "BEGIN:VEVENT\nUID:daily\nSUMMARY:Leave\nDTSTART;VALUE=DATE:20270109\n"
                                      "RRULE:FREQ=DAILY\nEND:VEVENT\n")));
  // Both ends of the window are tight: an event that ends exactly at from is out, and so is the
  // daily occurrence of 11 January, which starts exactly at to. That leaves the 9th and the 10th
  // of a rule without an end.
  EXPECT_EQ(listed(store()->events(utc("2027-01-04T00:00:00Z"), utc("2027-01-11T00:00:00Z"))),
            (std::vector<std::string>{"2027-01-09T00:00:00Z..2027-01-10T00:00:00Z Leave (all day)",
                                      "2027-01-10T00:00:00Z..2027-01-11T00:00:00Z Leave (all day)"}));
}

}  // namespace
}  // namespace orvalo::local_calendar
