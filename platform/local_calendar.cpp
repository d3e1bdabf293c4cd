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
  icalcomponent* event;
  const std::vector<std::string>* own;
  bool all_day;
  Clock::time_point from, to;
  std::vector<CalendarEvent>* out;
};

void add_instance(icalcomponent* comp, icaltime_span* span, void* data) {
  auto& x = *static_cast<Expansion*>(data);
  CalendarEvent e;
  e.identifier = text_of(comp, ICAL_UID_PROPERTY);
  e.title = text_of(comp, ICAL_SUMMARY_PROPERTY);
  e.start = Clock::from_time_t(span->start);
  e.end = Clock::from_time_t(std::max(span->end, span->start));
  // foreach_recurrence also hands over instances that only touch the window's edges.
  if (!(e.start < x.to && (e.end > x.from || (e.end == e.start && e.start >= x.from)))) return;
  e.all_day = x.all_day;
  e.url = text_of(comp, ICAL_URL_PROPERTY);
  e.location = text_of(comp, ICAL_LOCATION_PROPERTY);
  e.notes = text_of(comp, ICAL_DESCRIPTION_PROPERTY);
  e.attendees = participants(comp, *x.own);
  x.out->push_back(std::move(e));
}

icaltimetype utc_time(Clock::time_point at) {
  return icaltime_from_timet_with_zone(Clock::to_time_t(at), 0, icaltimezone_get_utc_timezone());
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

  std::vector<CalendarEvent> events(Clock::time_point from, Clock::time_point to) override {
    const std::vector<std::string> own = own_ ? own_() : std::vector<std::string>{};
    std::vector<CalendarEvent> out;
    for (const auto& file : ics_files(all_folders())) {
      auto text = read_file(file);
      if (!text) continue;
      icalcomponent* root = icalparser_parse_string(text->c_str());
      if (!root) continue;
      auto read = [&](icalcomponent* event) {
        icalproperty* start = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
        if (!start) return;
        Expansion x{event, &own, icalcomponent_get_dtstart(event).is_date == 1, from, to, &out};
        // From a year back, so a long event that began before the window is found too.
        icalcomponent_foreach_recurrence(event, utc_time(from - std::chrono::hours(24 * 366)), utc_time(to),
                                         add_instance, &x);
      };
      if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
        read(root);
      } else {
        for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); c;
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

std::vector<CalendarEvent> FakeLocalCalendarStore::events(Clock::time_point from, Clock::time_point to) {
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
