#include "platform/local_calendar.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace orvalo::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::vector<fs::path> ics_files(const std::vector<fs::path>& folders) {
  std::vector<fs::path> files;
  for (const auto& folder : folders) {
    std::error_code ec;
    std::vector<fs::path> here;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".ics" && it->is_regular_file(ec)) here.push_back(it->path());
    }
    std::sort(here.begin(), here.end());
    files.insert(files.end(), here.begin(), here.end());
  }
  return files;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::optional<std::string> text_of(icalcomponent* event, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(event, kind);
  if (!p) return std::nullopt;
  const char* value = nullptr;
  switch (kind) {
    case ICAL_UID_PROPERTY: value = icalproperty_get_uid(p); break;
    case ICAL_SUMMARY_PROPERTY: value = icalproperty_get_summary(p); break;
    case ICAL_URL_PROPERTY: value = icalproperty_get_url(p); break;
    case ICAL_LOCATION_PROPERTY: value = icalproperty_get_location(p); break;
    case ICAL_DESCRIPTION_PROPERTY: value = icalproperty_get_description(p); break;
    default: value = icalproperty_get_value_as_string(p); break;
  }
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int participant_type(icalproperty* attendee) {
  icalparameter* p = icalproperty_get_first_parameter(attendee, ICAL_CUTYPE_PARAMETER);
  if (!p) return 0;
  switch (icalparameter_get_cutype(p)) {
    case ICAL_CUTYPE_INDIVIDUAL: return 1;
    case ICAL_CUTYPE_ROOM: return 2;
    case ICAL_CUTYPE_RESOURCE: return 3;
    case ICAL_CUTYPE_GROUP: return 4;
    default: return 0;
  }
}

int participant_status(icalproperty* attendee) {
  icalparameter* p = icalproperty_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER);
  if (!p) return 0;
  switch (icalparameter_get_partstat(p)) {
    case ICAL_PARTSTAT_NEEDSACTION: return 1;
    case ICAL_PARTSTAT_ACCEPTED: return 2;
    case ICAL_PARTSTAT_DECLINED: return 3;
    case ICAL_PARTSTAT_TENTATIVE: return 4;
    case ICAL_PARTSTAT_DELEGATED: return 5;
    case ICAL_PARTSTAT_COMPLETED: return 6;
    case ICAL_PARTSTAT_INPROCESS: return 7;
    default: return 0;
  }
}

std::vector<CalendarParticipant> participants(icalcomponent* event, const std::vector<std::string>& own) {
  std::vector<CalendarParticipant> out;
  for (icalproperty* a = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); a;
       a = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    CalendarParticipant participant;
    if (const char* address = icalproperty_get_attendee(a)) participant.url = address;
    if (icalparameter* cn = icalproperty_get_first_parameter(a, ICAL_CN_PARAMETER)) {
      if (const char* name = icalparameter_get_cn(cn)) participant.name = name;
    }
    participant.type = participant_type(a);
    participant.status = participant_status(a);
    if (participant.url) {
      std::string bare = ascii_lower(*participant.url);
      while (bare.starts_with("mailto:")) bare.erase(0, 7);
      participant.is_current_user =
          !bare.empty() && std::any_of(own.begin(), own.end(), [&](const auto& o) { return ascii_lower(o) == bare; });
    }
    out.push_back(std::move(participant));
  }
  return out;
}

// A recurring event's replacement of one of its occurrences: a component with the same UID and
// a RECURRENCE-ID naming the occurrence it replaces. A cancelled one removes the occurrence.
struct Override {
  icalcomponent* comp;
  icaltimetype replaces;  // the RECURRENCE-ID, its TZID resolved
  bool cancelled;
  bool listed = false;    // handled: listed in the occurrence's place, or dropped as cancelled
};

struct Expansion {
  const std::vector<std::string>* own;
  Clock::time_point from, to;
  std::vector<CalendarEvent>* out;
  std::size_t added = 0;  // occurrences of the current event
};

bool full(const Expansion& x) { return x.added >= kMaxInstancesPerEvent || x.out->size() >= kMaxEventsPerRead; }

// Adds the occurrence [start, end) of `comp` when it overlaps the window (an instant counts when
// it lies in the window).
void add_instance(icalcomponent* comp, std::time_t start, std::time_t end, bool all_day, Expansion& x) {
  CalendarEvent e;
  e.start = Clock::from_time_t(start);
  e.end = Clock::from_time_t(std::max(end, start));
  if (!(e.start < x.to && (e.end > x.from || (e.end == e.start && e.start >= x.from)))) return;
  e.identifier = text_of(comp, ICAL_UID_PROPERTY);
  e.title = text_of(comp, ICAL_SUMMARY_PROPERTY);
  e.all_day = all_day;
  e.url = text_of(comp, ICAL_URL_PROPERTY);
  e.location = text_of(comp, ICAL_LOCATION_PROPERTY);
  e.notes = text_of(comp, ICAL_DESCRIPTION_PROPERTY);
  e.attendees = participants(comp, *x.own);
  x.out->push_back(std::move(e));
  ++x.added;
}

constexpr std::time_t kDay = 86400;

// Seconds since the epoch of a calendar time. A date (an all-day event's day) is its 00:00 UTC,
// as Google Calendar's all-day dates are read; a time with a zone (UTC or a TZID) is read in that
// zone; a time without one ("floating") is the wall time of this computer's own zone.
std::time_t seconds_of(const icaltimetype& t) {
  if (t.is_date) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    return timegm(&tm);
  }
  if (t.zone) return icaltime_as_timet_with_zone(t, t.zone);
  if (icaltime_is_utc(t)) return icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone());
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // the zone's rules say whether summer time applies that day
  return std::mktime(&tm);
}

// The instant `at` as a calendar time of the same kind as `like`: a date (of UTC), a time in its
// zone, or a floating local wall time.
icaltimetype time_like(std::time_t at, const icaltimetype& like) {
  if (like.is_date) return icaltime_from_timet_with_zone(at, 1, icaltimezone_get_utc_timezone());
  if (like.zone) return icaltime_from_timet_with_zone(at, 0, const_cast<icaltimezone*>(like.zone));
  std::tm tm{};
  if (!localtime_r(&at, &tm)) return icaltime_from_timet_with_zone(at, 0, icaltimezone_get_utc_timezone());
  icaltimetype t = icaltime_null_time();
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  return t;
}

// The span [start, end) of one component in seconds: DTEND is exclusive; without DTEND or
// DURATION a timed event is an instant and an all-day event lasts one day.
std::pair<std::time_t, std::time_t> span_of(icalcomponent* comp, const icaltimetype& dtstart) {
  const std::time_t start = seconds_of(dtstart);
  const icaltimetype dtend = icalcomponent_get_dtend(comp);
  std::time_t end = icaltime_is_null_time(dtend) ? start : seconds_of(dtend);
  if (dtstart.is_date && end <= start) end = start + kDay;
  return {start, std::max(end, start)};
}

bool is_override(icalcomponent* comp) {
  return icalcomponent_get_first_property(comp, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

bool cancelled(icalcomponent* comp) {
  return icalcomponent_get_first_property(comp, ICAL_STATUS_PROPERTY) != nullptr &&
         icalcomponent_get_status(comp) == ICAL_STATUS_CANCELLED;
}

// Whether an override's RECURRENCE-ID names the occurrence starting at `at`: the same instant,
// or the same calendar day when either of them is a date.
bool names(const Override& o, const icaltimetype& at) {
  if (o.replaces.is_date || at.is_date)
    return o.replaces.year == at.year && o.replaces.month == at.month && o.replaces.day == at.day;
  return seconds_of(o.replaces) == seconds_of(at);
}

// Lists an override by its own time (which may lie in or out of the window whatever the time of
// the occurrence it replaces), unless it is cancelled.
void add_override(Override& o, Expansion& x) {
  if (o.listed) return;
  o.listed = true;
  if (o.cancelled || full(x)) return;
  const icaltimetype dtstart = icalcomponent_get_dtstart(o.comp);
  if (icaltime_is_null_time(dtstart)) return;
  const auto [start, end] = span_of(o.comp, dtstart);
  add_instance(o.comp, start, end, dtstart.is_date == 1, x);
}

bool excluded(icalcomponent* comp, icaltimetype dtstart, icaltimetype at) {
  return icalproperty_recurrence_is_excluded(comp, &dtstart, &at) != 0;
}

// The length of one step of a rule whose steps have a fixed length in seconds, else zero.
std::int64_t fixed_step_seconds(const icalrecurrencetype& rule) {
  const std::int64_t interval = rule.interval > 0 ? rule.interval : 1;
  switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE: return interval;
    case ICAL_MINUTELY_RECURRENCE: return interval * 60;
    case ICAL_HOURLY_RECURRENCE: return interval * 3600;
    default: return 0;
  }
}

// An iterator over `rule` that yields no occurrence starting before `earliest` (seconds) that it
// can skip cheaply: a rule of fixed-length steps starts a whole number of steps after its first
// occurrence; a daily or longer rule starts at `earliest` itself. A COUNT rule counts from its
// first occurrence and is stepped from there.
icalrecur_iterator* iterator_from(const icalrecurrencetype& rule, icaltimetype dtstart, std::time_t earliest) {
  const std::time_t first = seconds_of(dtstart);
  if (rule.count > 0 || earliest <= first) return icalrecur_iterator_new(rule, dtstart);
  if (const std::int64_t step = fixed_step_seconds(rule); step > 0) {
    const std::int64_t skip = (static_cast<std::int64_t>(earliest) - first) / step * step;
    icaltimetype shifted = dtstart;
    icaltime_adjust(&shifted, static_cast<int>(skip / 86400), 0, 0, static_cast<int>(skip % 86400));
    return icalrecur_iterator_new(rule, shifted);
  }
  icalrecur_iterator* it = icalrecur_iterator_new(rule, dtstart);
  if (!it) return nullptr;
  if (!icalrecur_iterator_set_start(it, time_like(earliest, dtstart))) {
    icalrecur_iterator_free(it);
    return icalrecur_iterator_new(rule, dtstart);
  }
  return it;
}

// Past the window's end, rule stepping goes on this much further before it stops: a local wall
// time crosses a summer-time change at most this far out of step with the instants.
constexpr std::time_t kWallTimeSlack = 2 * 3600;

// The occurrences of one event that overlap the window: its first occurrence, those of every
// RRULE and every RDATE date-time, less the EXDATEs, each one that an override names replaced
// by that override; then the overrides whose occurrence was not met (it lies outside the window
// or is not one of the event's), by their own times. Within the bounds of the header.
void expand(icalcomponent* comp, std::vector<Override>& overrides, Expansion& x, const std::stop_token& stop) {
  const icaltimetype dtstart = icalcomponent_get_dtstart(comp);
  if (icaltime_is_null_time(dtstart)) return;
  const bool all_day = dtstart.is_date == 1;
  const auto [base_start, base_end] = span_of(comp, dtstart);
  const std::time_t duration = base_end - base_start;
  const std::time_t window_start = Clock::to_time_t(x.from);
  const std::time_t window_end = Clock::to_time_t(x.to);
  // An occurrence that began up to its own length (and a day for time-zone slack) before the
  // window can still reach into it.
  const std::time_t earliest = window_start - duration - kDay;

  auto occurrence = [&](const icaltimetype& at, std::time_t start) {
    if (excluded(comp, dtstart, at)) return;
    for (auto& o : overrides) {
      if (!names(o, at)) continue;
      add_override(o, x);
      return;
    }
    add_instance(comp, start, start + duration, all_day, x);
  };

  if (!full(x)) occurrence(dtstart, base_start);

  // The rules and dates are read first: the exclusion check moves the component's property walk.
  std::vector<icalrecurrencetype> rules;
  for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY); p;
       p = icalcomponent_get_next_property(comp, ICAL_RRULE_PROPERTY))
    rules.push_back(icalproperty_get_rrule(p));
  std::vector<icaltimetype> rdates;
  for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(comp, ICAL_RDATE_PROPERTY)) {
    icaldatetimeperiodtype period = icalproperty_get_rdate(p);
    if (icaltime_is_null_time(period.time)) continue;
    // The RDATE's own TZID, as the component's other times have theirs.
    if (icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER); tzid && !period.time.zone) {
      const icaltimetype resolved = icalproperty_get_datetime_with_component(p, comp);
      if (resolved.zone) period.time.zone = resolved.zone;
    }
    rdates.push_back(period.time);
  }

  for (const auto& rule : rules) {
    if (full(x)) break;
    icalrecur_iterator* it = iterator_from(rule, dtstart, earliest);
    if (!it) continue;
    for (std::size_t steps = 0; steps < kMaxRuleSteps && !full(x); ++steps) {
      if (steps % 1024 == 1023 && stop.stop_requested()) break;
      const icaltimetype at = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(at)) break;
      const std::time_t start = seconds_of(at);
      if (start > window_end + kWallTimeSlack) break;
      if (icaltime_compare(at, dtstart) == 0) continue;  // the first occurrence, already taken
      if (start + duration < window_start) continue;
      occurrence(at, start);
    }
    icalrecur_iterator_free(it);
  }

  for (const auto& at : rdates) {
    if (full(x)) break;
    if (icaltime_compare(at, dtstart) == 0) continue;
    occurrence(at, seconds_of(at));
  }

  for (auto& o : overrides) {
    if (full(x)) break;
    add_override(o, x);
  }
}

// The events of one calendar: each event without RECURRENCE-ID expanded with the overrides that
// share its UID; an override whose event is not in the calendar stands alone.
void read_calendar(icalcomponent* root, const std::vector<std::string>& own, Clock::time_point from,
                   Clock::time_point to, std::vector<CalendarEvent>& out, const std::stop_token& stop) {
  std::vector<icalcomponent*> events;
  if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
    events.push_back(root);
  } else {
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
      events.push_back(c);
  }
  // Each UID's overrides go to the first event of that UID without RECURRENCE-ID. One that names
  // no readable occurrence, or has no start of its own and is not a cancellation, replaces
  // nothing (it stands alone when it has a start).
  auto replaces = [](icalcomponent* c) {
    icalproperty* rid = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY);
    return rid ? icalproperty_get_datetime_with_component(rid, c) : icaltime_null_time();
  };
  auto has_start = [](icalcomponent* c) { return icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY) != nullptr; };
  auto is_replacement = [&](icalcomponent* c) {
    return is_override(c) && !icaltime_is_null_time(replaces(c)) && (has_start(c) || cancelled(c));
  };
  std::map<std::string, std::vector<Override>> overrides;
  std::map<std::string, icalcomponent*> master_of;
  for (icalcomponent* c : events) {
    auto uid = text_of(c, ICAL_UID_PROPERTY);
    if (!uid) continue;
    if (!is_override(c)) {
      if (has_start(c)) master_of.try_emplace(*uid, c);
    } else if (is_replacement(c)) {
      overrides[*uid].push_back({c, replaces(c), cancelled(c)});
    }
  }
  std::vector<Override> none;
  for (icalcomponent* c : events) {
    if (stop.stop_requested() || out.size() >= kMaxEventsPerRead) break;
    auto uid = text_of(c, ICAL_UID_PROPERTY);
    if (is_override(c) && uid && master_of.contains(*uid) && is_replacement(c)) continue;  // listed with its event
    if (!has_start(c)) continue;
    Expansion x{&own, from, to, &out};
    if (is_override(c)) {
      Override alone{c, icaltime_null_time(), cancelled(c)};
      add_override(alone, x);
      continue;
    }
    const bool first_of_uid = uid && master_of.at(*uid) == c;
    auto found = first_of_uid ? overrides.find(*uid) : overrides.end();
    expand(c, found == overrides.end() ? none : found->second, x, stop);
  }
}

class IcsCalendarStore final : public LocalCalendarStore {
 public:
  IcsCalendarStore(std::vector<fs::path> folders, std::function<std::vector<std::string>()> own)
      : folders_(std::move(folders)), own_(std::move(own)) {}

  int authorization_status() override {
    for (const auto& file : ics_files(all_folders())) {
      std::ifstream in(file, std::ios::binary);
      if (in) return kCalendarAuthorized;
    }
    return kCalendarNotDetermined;
  }

  void request_access(std::function<void(bool granted)> done) override {
    if (done) done(authorization_status() == kCalendarAuthorized);
  }

  std::vector<CalendarEvent> events(Clock::time_point from, Clock::time_point to, std::stop_token stop) override {
    const std::vector<std::string> own = own_ ? own_() : std::vector<std::string>{};
    std::vector<CalendarEvent> out;
    for (const auto& file : ics_files(all_folders())) {
      if (stop.stop_requested() || out.size() >= kMaxEventsPerRead) break;
      auto text = read_file(file);
      if (!text) continue;
      icalcomponent* root = icalparser_parse_string(text->c_str());
      if (!root) continue;
      read_calendar(root, own, from, to, out, stop);
      icalcomponent_free(root);
    }
    return out;
  }

 private:
  std::vector<fs::path> all_folders() const {
    auto folders = folders_;
    auto desktop = desktop_calendar_folders();
    folders.insert(folders.end(), desktop.begin(), desktop.end());
    return folders;
  }

  std::vector<fs::path> folders_;
  std::function<std::vector<std::string>()> own_;
};

}  // namespace

std::vector<fs::path> desktop_calendar_folders() {
  fs::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) data = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) data = fs::path(home) / ".local/share";
  else return {};
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(data / "evolution/calendar", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::unique_ptr<LocalCalendarStore> make_ics_calendar_store(std::vector<fs::path> folders,
                                                            std::function<std::vector<std::string>()> own_addresses) {
  return std::make_unique<IcsCalendarStore>(std::move(folders), std::move(own_addresses));
}

int FakeLocalCalendarStore::authorization_status() {
  std::lock_guard lock(mutex_);
  return status_;
}

void FakeLocalCalendarStore::request_access(std::function<void(bool granted)> done) {
  bool call = false;
  {
    std::lock_guard lock(mutex_);
    ++requests_;
    status_ = status_after_;
    call = calls_back_;
    if (!call) pending_ = done;
  }
  if (call && done) done(status_after_ == kCalendarAuthorized);
}

void FakeLocalCalendarStore::complete_pending(bool granted) {
  std::function<void(bool)> done;
  {
    std::lock_guard lock(mutex_);
    done = std::exchange(pending_, nullptr);
  }
  if (done) done(granted);
}

std::vector<CalendarEvent> FakeLocalCalendarStore::events(Clock::time_point from, Clock::time_point to,
                                                          std::stop_token) {
  std::lock_guard lock(mutex_);
  std::vector<CalendarEvent> out;
  for (const auto& e : events_)
    if (e.start < to && e.end > from) out.push_back(e);
  return out;
}

void FakeLocalCalendarStore::set_status(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void FakeLocalCalendarStore::set_request_outcome(int status_after, bool calls_back) {
  std::lock_guard lock(mutex_);
  status_after_ = status_after;
  calls_back_ = calls_back;
}

void FakeLocalCalendarStore::set_events(std::vector<CalendarEvent> events) {
  std::lock_guard lock(mutex_);
  events_ = std::move(events);
}

int FakeLocalCalendarStore::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace orvalo::platform
