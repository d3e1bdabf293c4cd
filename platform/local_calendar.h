// This computer's calendars, in place of the system calendar store: the permission status for
// reading events, a permission request that completes through a callback, and the events that
// overlap a time window with their participants.
//
//   auto store = platform::make_ics_calendar_store({data_dir / "calendars"}, own_addresses);
//   if (store->authorization_status() == platform::kCalendarAuthorized) events = store->events(from, to);
//
// On Linux the calendars are iCalendar files read with libical: every "*.ics" in the given folders
// and in every folder under $XDG_DATA_HOME/evolution/calendar/ (the desktop's local calendars).
// Times: one with a zone (UTC or a TZID, defined in the file or known to libical) is read in that
// zone; one without ("floating") is the wall time of this computer's zone, summer time included.
// An all-day event (DTSTART;VALUE=DATE) runs from 00:00 UTC of its first day to 00:00 UTC of its
// DTEND (exclusive; one day without DTEND), as Google Calendar's all-day events are read.
// Recurring events are expanded within the window (RRULE, RDATE, EXDATE): a rule is stepped from
// the window's start, not from its first occurrence, so a rule that began years ago costs no more
// than one that began last week. The expansion is bounded: at most kMaxInstancesPerEvent
// occurrences of one event, kMaxEventsPerRead events per read and kMaxRuleSteps steps of one rule
// (a COUNT rule is stepped from its start); a read stops early once its stop token is raised. There is no permission
// to grant: the status is authorized when at least one calendar file can be read, else not
// determined; a request never prompts and completes at once.
//
// Overrides: an event with the UID of a recurring event in the same file and a RECURRENCE-ID
// takes the place of the occurrence it names, at its own time (which may move it into or out of
// the window); a cancelled one (STATUS:CANCELLED) removes it. An override whose occurrence is
// excluded or not among the event's is still listed at its own time, as is one whose recurring
// event is not in the file.
//
// Participants: CUTYPE ROOM / RESOURCE / GROUP / INDIVIDUAL give types 2 / 3 / 4 / 1 (else 0),
// PARTSTAT NEEDS-ACTION / ACCEPTED / DECLINED / TENTATIVE / DELEGATED / COMPLETED / IN-PROCESS
// give statuses 1 / 2 / 3 / 4 / 5 / 6 / 7 (else 0); the current user is the participant whose
// address (without its "mailto:" scheme, ASCII letter case ignored in both) is one of the owner's
// addresses.
//
// Thread-safety: a store may be used from any thread; each call reads the files anew.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvalo::platform {

inline constexpr int kCalendarNotDetermined = 0;
// Bounds of one read of the iCalendar store (see the header comment).
inline constexpr std::size_t kMaxInstancesPerEvent = 1000;
inline constexpr std::size_t kMaxEventsPerRead = 5000;
inline constexpr std::size_t kMaxRuleSteps = 100000;
inline constexpr int kCalendarAuthorized = 3;

struct CalendarParticipant {
  std::optional<std::string> url;   // "mailto:..." (or "MAILTO:...") as the calendar keeps it
  std::optional<std::string> name;
  int type = 0;                     // 0 unknown, 1 person, 2 room, 3 resource, 4 group
  int status = 0;                   // 0 unknown, 1 pending, 2 accepted, 3 declined, 4 tentative, ...
  bool is_current_user = false;
  bool operator==(const CalendarParticipant&) const = default;
};

struct CalendarEvent {
  std::optional<std::string> identifier;
  std::optional<std::string> title;
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  bool all_day = false;
  std::optional<std::string> url;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::vector<CalendarParticipant> attendees;
  bool operator==(const CalendarEvent&) const = default;
};

class LocalCalendarStore {
 public:
  virtual ~LocalCalendarStore() = default;
  // 0 not determined, 1 restricted, 2 denied, 3 authorized, 4 write only (other values possible).
  virtual int authorization_status() = 0;
  // Asks for access; `done` runs once with the answer, on any thread, possibly never.
  virtual void request_access(std::function<void(bool granted)> done) = 0;
  // The events that overlap [from, to), in the calendars' order. A raised `stop` ends the read
  // early with what it found so far (its caller no longer waits for it).
  virtual std::vector<CalendarEvent> events(std::chrono::system_clock::time_point from,
                                            std::chrono::system_clock::time_point to, std::stop_token stop = {}) = 0;
};

// The iCalendar store over `folders` (each searched for "*.ics") plus the desktop's local
// calendars; `own_addresses` is asked on every read for the owner's e-mail addresses.
std::unique_ptr<LocalCalendarStore> make_ics_calendar_store(
    std::vector<std::filesystem::path> folders, std::function<std::vector<std::string>()> own_addresses = {});
// The desktop's local calendar folders: every folder under $XDG_DATA_HOME/evolution/calendar/.
std::vector<std::filesystem::path> desktop_calendar_folders();

// A store that answers what the test set: the status, the request's effect and the events.
class FakeLocalCalendarStore final : public LocalCalendarStore {
 public:
  int authorization_status() override;
  void request_access(std::function<void(bool granted)> done) override;
  std::vector<CalendarEvent> events(std::chrono::system_clock::time_point from,
                                    std::chrono::system_clock::time_point to, std::stop_token stop = {}) override;

  void set_status(int status);
  // What a request does: the status it leaves and whether it calls back (never: the prompt was
  // left unanswered; the stored callback can be run later with complete_pending()).
  void set_request_outcome(int status_after, bool calls_back);
  void complete_pending(bool granted);
  void set_events(std::vector<CalendarEvent> events);
  int request_count() const;

 private:
  mutable std::mutex mutex_;
  int status_ = kCalendarNotDetermined;
  int status_after_ = kCalendarNotDetermined;
  bool calls_back_ = true;
  int requests_ = 0;
  std::function<void(bool)> pending_;
  std::vector<CalendarEvent> events_;
};

}  // namespace orvalo::platform
