#include "platform/local_calendar.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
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
      if (bare.starts_with("mailto:")) bare.erase(0, 7);
      participant.is_current_user =
          !bare.empty() && std::any_of(own.begin(), own.end(), [&](const auto& o) { return ascii_lower(o) == bare; });
    }
    out.push_back(std::move(participant));
  }
  return out;
}

struct Expansion {
  const std::vector<std::string>* own;
  bool all_day;
  Clock::time_point from, to;
  std::vector<CalendarEvent>* out;
  std::size_t added = 0;  // occurrences of the current event
};

bool full(const Expansion& x) { return x.added >= kMaxInstancesPerEvent || x.out->size() >= kMaxEventsPerRead; }

// Adds the occurrence [start, end) of `comp` when it overlaps the window (an instant counts when
// it lies in the window).
void add_instance(icalcomponent* comp, std::time_t start, std::time_t end, Expansion& x) {
  CalendarEvent e;
  e.start = Clock::from_time_t(start);
  e.end = Clock::from_time_t(std::max(end, start));
  if (!(e.start < x.to && (e.end > x.from || (e.end == e.start && e.start >= x.from)))) return;
  e.identifier = text_of(comp, ICAL_UID_PROPERTY);
  e.title = text_of(comp, ICAL_SUMMARY_PROPERTY);
  e.all_day = x.all_day;
  e.url = text_of(comp, ICAL_URL_PROPERTY);
  e.location = text_of(comp, ICAL_LOCATION_PROPERTY);
  e.notes = text_of(comp, ICAL_DESCRIPTION_PROPERTY);
  e.attendees = participants(comp, *x.own);
  x.out->push_back(std::move(e));
  ++x.added;
}

std::time_t seconds_of(const icaltimetype& t) {
  return icaltime_as_timet_with_zone(t, t.zone ? t.zone : icaltimezone_get_utc_timezone());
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
  icaltimetype start = icaltime_from_timet_with_zone(earliest, dtstart.is_date, icaltimezone_get_utc_timezone());
  if (dtstart.zone && !dtstart.is_date) start = icaltime_convert_to_zone(start, const_cast<icaltimezone*>(dtstart.zone));
  if (!icalrecur_iterator_set_start(it, start)) {
    icalrecur_iterator_free(it);
    return icalrecur_iterator_new(rule, dtstart);
  }
  return it;
}

// The occurrences of one event that overlap the window: its first occurrence, those of every
// RRULE and every RDATE date-time, less the EXDATEs; within the bounds of the header.
void expand(icalcomponent* comp, Expansion& x, const std::stop_token& stop) {
  const icaltimetype dtstart = icalcomponent_get_dtstart(comp);
  if (icaltime_is_null_time(dtstart)) return;
  const icaltime_span base = icaltime_span_new(dtstart, icalcomponent_get_dtend(comp), 1);
  const std::time_t duration = base.end - base.start;
  const icaltimetype window_end = icaltime_from_timet_with_zone(Clock::to_time_t(x.to), 0, icaltimezone_get_utc_timezone());
  // An occurrence that began up to its own length (and a day for time-zone slack) before the
  // window can still reach into it.
  const std::time_t earliest = Clock::to_time_t(x.from) - duration - 86400;

  if (!full(x) && !excluded(comp, dtstart, dtstart)) add_instance(comp, base.start, base.end, x);

  // The rules and dates are read first: the exclusion check moves the component's property walk.
  std::vector<icalrecurrencetype> rules;
  for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RRULE_PROPERTY); p;
       p = icalcomponent_get_next_property(comp, ICAL_RRULE_PROPERTY))
    rules.push_back(icalproperty_get_rrule(p));
  std::vector<icaltimetype> rdates;
  for (icalproperty* p = icalcomponent_get_first_property(comp, ICAL_RDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(comp, ICAL_RDATE_PROPERTY)) {
    const icaldatetimeperiodtype period = icalproperty_get_rdate(p);
    if (!icaltime_is_null_time(period.time)) rdates.push_back(period.time);
  }

  const std::time_t window_start = Clock::to_time_t(x.from);
  for (const auto& rule : rules) {
    if (full(x)) break;
    icalrecur_iterator* it = iterator_from(rule, dtstart, earliest);
    if (!it) continue;
    for (std::size_t steps = 0; steps < kMaxRuleSteps && !full(x); ++steps) {
      if (steps % 1024 == 1023 && stop.stop_requested()) break;
      const icaltimetype at = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(at) || icaltime_compare(at, window_end) > 0) break;
      if (icaltime_compare(at, dtstart) == 0) continue;  // the first occurrence, already taken
      const std::time_t start = seconds_of(at);
      if (start + duration < window_start) continue;
      if (!excluded(comp, dtstart, at)) add_instance(comp, start, start + duration, x);
    }
    icalrecur_iterator_free(it);
  }

  for (const auto& at : rdates) {
    if (full(x)) break;
    const std::time_t start = seconds_of(at);
    if (!excluded(comp, dtstart, at)) add_instance(comp, start, start + duration, x);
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
      auto read = [&](icalcomponent* event) {
        icalproperty* start = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
        if (!start) return;
        Expansion x{&own, icalcomponent_get_dtstart(event).is_date == 1, from, to, &out};
        expand(event, x, stop);
      };
      if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
        read(root);
      } else {
        for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
             c && !stop.stop_requested() && out.size() < kMaxEventsPerRead;
             c = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT))
          read(c);
      }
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
