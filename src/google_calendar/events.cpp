/*
 * Reads a calendar event's JSON through small lookups that answer null for a missing key or an
 * unexpected type, so odd input costs a field or the event rather than raising a type error.
 * Conversion first rejects what cannot become a meeting, then fills in times, link, provider and
 * attendees. The link is sought in structured fields before free text, and the provider is derived
 * from whichever link won. No state is kept here, but provider lookups read the process-wide host
 * table.
 */
#include "google_calendar/events.h"

#include <nlohmann/json.hpp>

#include "core/rfc3339.h"
#include "core/unicode.h"
#include "google_calendar/provider.h"

namespace orvalo::google_calendar {
namespace {

using Json = nlohmann::json;

// The pointer leads into `object`, so it is good only while that value lives unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The type test has to come before get_ref, which throws when the value is not a string.
const std::string* text_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Absence, the text "true" and the number 1 all count as false.
bool true_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

bool declined(const Json& attendee) {
  const std::string* status = text_member(attendee, "responseStatus");
  return status && *status == "declined";
}

std::optional<std::string> video_entry_point(const Json& event) {
  const Json* conference = member(event, "conferenceData");
  if (!conference || !conference->is_object()) return std::nullopt;
  const Json* entries = member(*conference, "entryPoints");
  if (!entries || !entries->is_array()) return std::nullopt;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    const std::string* type = text_member(entry, "entryPointType");
    const std::string* uri = text_member(entry, "uri");
    if (type && *type == "video" && uri) return *uri;
  }
  return std::nullopt;
}

std::optional<std::string> meeting_link(const Json& event) {
  // This link and the video entry point are taken as they stand, without asking the host table. A
  // link from a host outside the table therefore still reaches the meeting, with provider
  // "unknown"; links from location and description must match the table.
  if (const std::string* hangout = text_member(event, "hangoutLink")) return *hangout;
  if (auto video = video_entry_point(event)) return video;
  if (const std::string* location = text_member(event, "location")) {
    if (auto link = meeting_link_in_text(*location)) return link;
  }
  if (const std::string* description = text_member(event, "description")) {
    if (auto link = meeting_link_in_text(*description)) return link;
  }
  return std::nullopt;
}

}  // namespace

std::optional<EventTime> event_time(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  if (const std::string* at = text_member(value, "dateTime")) {
    // The offset is folded into the instant: "2024-05-01T09:00:00+02:00" is 07:00 UTC, giving
    // 1714546800000.
    auto ms = core::parse_rfc3339(*at);
    if (!ms) return std::nullopt;
    return EventTime{*ms, false};
  }
  if (const std::string* day = text_member(value, "date")) {
    auto ms = core::parse_ymd_date(*day);
    if (!ms) return std::nullopt;
    return EventTime{*ms, true};
  }
  return std::nullopt;
}

std::vector<Attendee> event_attendees(const Json& attendees) {
  std::vector<Attendee> out;
  if (!attendees.is_array()) return out;
  for (const auto& entry : attendees) {
    if (!entry.is_object() || true_member(entry, "self") || true_member(entry, "resource") || declined(entry)) continue;
    const std::string* email = text_member(entry, "email");
    if (!email) continue;
    Attendee attendee;
    attendee.email = core::unicode_lower(*email);
    if (const std::string* name = text_member(entry, "displayName")) attendee.name = *name;
    out.push_back(std::move(attendee));
  }
  return out;
}

std::optional<UpcomingMeeting> event_to_meeting(const Json& event) {
  const std::string* id = text_member(event, "id");
  if (!id) return std::nullopt;
  const Json* attendees = member(event, "attendees");
  if (attendees && attendees->is_array()) {
    for (const auto& entry : *attendees) {
      // Only the user's own refusal drops the event; another guest's refusal merely leaves that
      // guest out of the list.
      if (entry.is_object() && true_member(entry, "self") && declined(entry)) return std::nullopt;
    }
  }
  const Json* start_value = member(event, "start");
  auto start = start_value ? event_time(*start_value) : std::nullopt;
  if (!start) return std::nullopt;
  UpcomingMeeting meeting;
  meeting.id = *id;
  const std::string* summary = text_member(event, "summary");
  meeting.title = summary ? *summary : kUntitled;
  meeting.start_ms = start->ms;
  meeting.all_day = start->all_day;
  const Json* end_value = member(event, "end");
  auto end = end_value ? event_time(*end_value) : std::nullopt;
  // A missing or unreadable end does not reject the event, unlike the start.
  meeting.end_ms = end ? end->ms : 0;
  meeting.meet_link = meeting_link(event);
  meeting.provider = meeting.meet_link ? meeting_provider_for_link(*meeting.meet_link) : kProviderUnknown;
  if (attendees) meeting.attendees = event_attendees(*attendees);
  return meeting;
}

}  // namespace orvalo::google_calendar
