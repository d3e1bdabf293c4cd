// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::google_calendar {

namespace json = ::orvalo::core::json;

struct GoogleCalendarConnection {
  std::string email;
  bool primary = false;

  bool operator==(const GoogleCalendarConnection&) const = default;
};
ORVALO_RECORD(GoogleCalendarConnection, " One connected Google Calendar, for the Connections list.",
              ORVALO_FIELD(email),
              ORVALO_FIELD(primary));

// event_attendees fills in `email` and, when the invite has a display name, `name`; `avatar` stays
// unset there and has to come from elsewhere.
struct Attendee {
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar;

  bool operator==(const Attendee&) const = default;
};
ORVALO_RECORD(Attendee, "",
              ORVALO_FIELD(email),
              ORVALO_FIELD(name),
              ORVALO_FIELD(avatar, " Google profile photo URL (People API); None → UI monogram fallback."));

// Built by event_to_meeting. Times are milliseconds since the Unix epoch, and an all-day event
// starts at 00:00 UTC of its date, not at local midnight, so check `all_day` before showing a
// clock time.
struct UpcomingMeeting {
  std::string id;
  std::string title;
  std::int64_t start_ms = 0;
  // Zero means the event had no readable end, so test for it before computing a length from the
  // two times.
  std::int64_t end_ms = 0;
  bool all_day = false;
  std::optional<std::string> meet_link;
  // Derived from `meet_link`; "unknown" covers both no link and a link whose host is not in the
  // provider table.
  std::string provider;
  std::vector<Attendee> attendees;

  bool operator==(const UpcomingMeeting&) const = default;
};
// Fields are named here by hand, so a member added to the struct does not join this list by
// itself.
ORVALO_RECORD(UpcomingMeeting, "",
              ORVALO_FIELD(id),
              ORVALO_FIELD(title),
              ORVALO_FIELD(start_ms),
              ORVALO_FIELD(end_ms),
              ORVALO_FIELD(all_day),
              ORVALO_FIELD(meet_link),
              ORVALO_FIELD(provider, " \"zoom\" | \"google-meet\" | \"teams\" | \"webex\" | \"riverside\" | \"unknown\""),
              ORVALO_FIELD(attendees, " Everyone on the invite except the user and room resources."));

// In a ProfileMap built by add_person, `email` equals the lower-case key, so look people up with a
// lower-cased address.
struct ContactProfile {
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> photo;
  // The People listing leaves this unset.
  std::optional<std::string> photo_path;

  bool operator==(const ContactProfile&) const = default;
};
ORVALO_RECORD(ContactProfile, " One address-book entry: display name + profile photo for an email. Serves\n the attendee facepile and past-meeting participant matching in the UI.",
              ORVALO_FIELD(email),
              ORVALO_FIELD(name),
              ORVALO_FIELD(photo, " Google profile photo URL; None → UI monogram fallback."),
              ORVALO_FIELD(photo_path, json::kOptional, " Local copy of `photo` once the contact cache has downloaded it\n (the interface prefers it, so faces survive launches, expired tokens and\n offline stretches). Never persisted; resolved on every read."));

}  // namespace orvalo::google_calendar
