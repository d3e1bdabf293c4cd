// Google Calendar v3 events turned into UpcomingMeeting records: the start and end (a dateTime
// with any offset, or an all-day date at 00:00 UTC), the attendees (without the user, rooms and
// resources, and those who declined), the join link and its provider. Pure; safe from any thread.
//
//   if (auto meeting = google_calendar::event_to_meeting(item)) meetings.push_back(*meeting);
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "google_calendar/types.h"

namespace orvalo::google_calendar {

inline constexpr const char* kUntitled = "(untitled)";

struct EventTime {
  std::int64_t ms = 0;  // since the Unix epoch
  bool all_day = false;
  bool operator==(const EventTime&) const = default;
};

// The value of an event's `start` or `end`: its `dateTime` (RFC 3339) when that is a text, else
// its `date` ("%Y-%m-%d", 00:00 UTC, all day) when that is a text; none otherwise or when the
// chosen text does not parse (no fall-back from an unreadable dateTime to the date).
std::optional<EventTime> event_time(const nlohmann::json& value);

// The attendees of an event's `attendees` list, in order: objects that are not the user (`self`),
// not a resource and not declined, with a text `email` (lower-cased), `name` from `displayName`.
std::vector<Attendee> event_attendees(const nlohmann::json& attendees);

// One event, or none when it has no text `id`, no readable start, or the user declined it.
std::optional<UpcomingMeeting> event_to_meeting(const nlohmann::json& event);

}  // namespace orvalo::google_calendar
