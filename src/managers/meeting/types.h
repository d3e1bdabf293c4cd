// Meeting records as they cross the command boundary: the meeting with its sections,
// action items and attendees, transcript segments, follow-ups, chats and cloud restores.
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::managers::meeting {

namespace json = ::orvalo::core::json;

// One stretch of transcript, tied to its meeting by `meeting_id`. The detected side stays in
// `speaker` and a corrected name goes into `speaker_name`, so a correction does not overwrite what
// was detected.
struct MeetingSegment {
  std::int64_t id = 0;
  std::string meeting_id;
  std::string speaker;
  std::optional<std::string> speaker_name;
  // False unless set, which leaves the name open to later cascades. Code that stores a direct edit
  // has to set this together with `speaker_name`.
  bool speaker_name_manual = false;
  // Three states: an empty value is not the same as false, and operator== tells them apart.
  // Testing the optional itself asks whether it is set, not whether it holds true.
  std::optional<bool> speaker_name_zoom_origin;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;

  // Compares `id` too, so the same words under another id are not equal. A new member joins this
  // comparison by itself, but the ORVALO_RECORD list below is written by hand and needs its own
  // entry.
  bool operator==(const MeetingSegment&) const = default;
};
ORVALO_RECORD(MeetingSegment, "",
              ORVALO_FIELD(id),
              ORVALO_FIELD(meeting_id),
              ORVALO_FIELD(speaker, " \"you\" (microphone) or \"them\" (system audio)"),
              ORVALO_FIELD(speaker_name, json::kOptional, " Per-segment correction, independent of the detected speaker bucket."),
              ORVALO_FIELD(speaker_name_manual, json::kOptional, " Direct edits are protected from later optional cascades."),
              ORVALO_FIELD(speaker_name_zoom_origin, json::kOptional, " Validated Zoom provenance; excluded from cloud labels and AI prompts."),
              ORVALO_FIELD(start_ms),
              ORVALO_FIELD(end_ms),
              ORVALO_FIELD(text));

// Here the address is the plain string and the name may be missing; FollowUpRecipient has it the
// other way round. Code that turns an attendee into a recipient must supply a name when there is
// none.
struct MeetingAttendee {
  std::string email;
  std::optional<std::string> name;

  bool operator==(const MeetingAttendee&) const = default;
};
ORVALO_RECORD(MeetingAttendee, "",
              ORVALO_FIELD(email),
              ORVALO_FIELD(name));

// Holds no position: the order of sections is the order of the vector they sit in, so moving one
// makes two otherwise identical meetings unequal.
struct MeetingSection {
  std::string id;
  std::string heading;
  std::string body;

  bool operator==(const MeetingSection&) const = default;
};
ORVALO_RECORD(MeetingSection, "",
              ORVALO_FIELD(id),
              ORVALO_FIELD(heading),
              ORVALO_FIELD(body));

// Has no id, so an item can be told apart only by its text or its place in the list. Two items
// with the same text and state compare equal, and removing one shifts the places of those after
// it.
struct MeetingActionItem {
  std::string text;
  bool done = false;

  bool operator==(const MeetingActionItem&) const = default;
};
ORVALO_RECORD(MeetingActionItem, "",
              ORVALO_FIELD(text),
              ORVALO_FIELD(done));

// Carries no transcript: MeetingDetail pairs it with its segments, and CloudMeetingRestore repeats
// a subset of its fields.
struct Meeting {
  std::string id;
  std::string title;
  std::string source;
  std::string template_id;
  // Unlike `duration_ms`, the name gives no unit, so settle it before adding the two.
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  // A default-constructed Meeting has an empty status, which is none of the five values listed
  // below, so it has to be filled in before the record is used.
  std::string status;
  std::optional<std::string> audio_path;
  std::vector<MeetingSection> sections;
  std::vector<MeetingActionItem> action_items;
  std::string user_notes;
  bool has_system_audio = false;
  std::optional<std::string> summary_error;
  // An empty optional is unfiled; an optional holding an empty string is a different value and
  // compares unequal to it.
  std::optional<std::string> folder;
  // Three lists of people with different origins sit side by side: this one, `attendees` and
  // `app_roster`. Keep them apart: only `attendees` has addresses, and only `app_roster` has a
  // flag that says whether it is complete.
  std::vector<std::string> participants;
  std::vector<MeetingAttendee> attendees;
  // The link runs backwards only. Nothing in the earlier meeting points forward, so finding its
  // continuation means searching other meetings for its id.
  std::optional<std::string> continues;
  // Uses the same labels as `speaker_guesses`, and a label may be in both: with "them:2" as Sam
  // here and Pat there, Sam is shown. Look names up with find, since operator[] would insert an
  // empty name for an unknown label.
  std::map<std::string, std::string> speaker_names;
  std::map<std::string, std::string> speaker_guesses;
  std::optional<std::string> company_domain;
  std::optional<std::string> call_id;
  // Independent of `share_consent`, and both start false. This one withholds a meeting from its
  // folder's sharing, the other permits an on-device meeting to be shared, so clearing this flag
  // does not grant consent.
  bool share_optout = false;
  bool share_consent = false;
  // An empty value does not equal "cloud", so a test for "cloud" refuses meetings without a stamp
  // just as it refuses "device" ones.
  std::optional<std::string> captured_mode;
  std::vector<std::string> app_roster;
  // Means something only together with `app_roster`. The default, an empty roster with false here,
  // says nothing about who was on the call.
  bool app_roster_exact = false;
  std::vector<std::string> folder_suggestions;

  // Covers derived fields as well as what the user wrote, so a regenerated guess or a new folder
  // suggestion makes two copies unequal. The lists compare in order; the maps are sorted by key,
  // so insertion order does not matter.
  bool operator==(const Meeting&) const = default;
};
// Each field from `attendees` to the end is marked json::kOptional and none before it is, although
// `audio_path`, `summary_error` and `folder` are std::optional. The member's type and the mark are
// separate choices; decide both for a new field.
ORVALO_RECORD(Meeting, "",
              ORVALO_FIELD(id),
              ORVALO_FIELD(title),
              ORVALO_FIELD(source),
              ORVALO_FIELD(template_id),
              ORVALO_FIELD(started_at),
              ORVALO_FIELD(duration_ms),
              ORVALO_FIELD(status, " \"recording\" | \"processing\" | \"ready\" | \"interrupted\" | \"error\""),
              ORVALO_FIELD(audio_path),
              ORVALO_FIELD(sections),
              ORVALO_FIELD(action_items),
              ORVALO_FIELD(user_notes),
              ORVALO_FIELD(has_system_audio),
              ORVALO_FIELD(summary_error),
              ORVALO_FIELD(folder, " User-assigned folder name; None = unfiled."),
              ORVALO_FIELD(participants, " Participant names extracted from the transcript by the summary model."),
              ORVALO_FIELD(attendees, json::kOptional, " Calendar-invite attendees captured at start (meetings started from a Coming up event); empty for ad-hoc recordings. Emails give the avatar ladder exact keys where `participants` can only name-match."),
              ORVALO_FIELD(continues, json::kOptional, " Id of the earlier meeting this one continues (rejoined the same call); None for a fresh meeting."),
              ORVALO_FIELD(speaker_names, json::kOptional, " Speaker label (\"them:2\") → display name CONFIRMED by the user (a rename, or confirming a guess). Always wins over `speaker_guesses`."),
              ORVALO_FIELD(speaker_guesses, json::kOptional, " Speaker label → name the summary model inferred (address-and-reply, self-introduction, roster fan-out). A best guess: the UI marks it and offers one-tap confirm; a regenerate replaces it wholesale."),
              ORVALO_FIELD(company_domain, json::kOptional, " Website domain of the organization the meeting was with (row tile logo): an invitee's work-email domain, else the summary model's call."),
              ORVALO_FIELD(call_id, json::kOptional, " Identity of the call recorded (Meet code / calendar event id / Zoom-Teams topic); a rejoin offers \"continue\" only on a match."),
              ORVALO_FIELD(share_optout, json::kOptional, " True = this meeting does NOT inherit sharing from its folder. Set when the user says \"keep this one private\", and set automatically when Orvalo files the meeting into a shared folder by itself, so auto-filing can never disclose a meeting on its own."),
              ORVALO_FIELD(share_consent, json::kOptional, " The user has said, for THIS meeting, that their team may see it even though it was recorded on this computer. On-device meetings never sync on their own — `cloudSync` refuses anything whose `captured_mode` is not \"cloud\" — so filing one into a shared folder reported itself shared while the team saw an empty folder. Recording privately and later deciding your team should see it is reasonable to want; deciding it for them is not. Per meeting and explicit, so sharing a FOLDER can never sweep one up."),
              ORVALO_FIELD(captured_mode, json::kOptional, " \"device\" | \"cloud\" — where this recording's audio was sent, fixed at capture time. None for meetings recorded before the column existed. Conservative by design: a meeting that STARTED with cloud enabled is stamped \"cloud\" even if it later degraded to on-device, so the label can over-state that data left but never under-state it."),
              ORVALO_FIELD(app_roster, json::kOptional, " Names the CALL APP itself showed for this call, captured when recording started — the ad-hoc equivalent of `attendees`, which only exists for meetings started from a calendar event. Display names only: no emails, so this never feeds avatars or follow-up mail."),
              ORVALO_FIELD(app_roster_exact, json::kOptional, " True when `app_roster` is the COMPLETE set of remote people (a Slack DM, a FaceTime 1:1 — the app's own UI rules out anyone else). One name here is certainty and the transcript may use it live. False = \"these names were on screen\": context for the naming pass, no more."),
              ORVALO_FIELD(folder_suggestions, json::kOptional, " The categories that the summary model proposed, best first (its example pairs a general category with a person's name). Orvalo does not file the meeting by itself: these are what the detail view offers while `folder` is None."));

// Nothing here enforces that each segment's `meeting_id` equals `meeting.id`; whoever fills the
// record has to keep them in step. `zoom_participants` sits outside Meeting, so passing on the
// inner meeting alone drops it.
struct MeetingDetail {
  std::vector<std::string> zoom_participants;
  Meeting meeting{};
  std::vector<MeetingSegment> segments;

  bool operator==(const MeetingDetail&) const = default;
};
ORVALO_RECORD(MeetingDetail, "",
              ORVALO_FIELD(zoom_participants, json::kOptional, " Imported attendance names are suggestions, never speaker identity evidence."),
              ORVALO_FIELD(meeting),
              ORVALO_FIELD(segments));

struct FollowUpRecipient {
  std::string name;
  std::optional<std::string> email;

  bool operator==(const FollowUpRecipient&) const = default;
};
ORVALO_RECORD(FollowUpRecipient, " One person a follow-up is addressed to (from the picker).",
              ORVALO_FIELD(name),
              ORVALO_FIELD(email, json::kOptional));

struct FollowUpDraft {
  std::string subject;
  std::string body;

  bool operator==(const FollowUpDraft&) const = default;
};
ORVALO_RECORD(FollowUpDraft, " The drafted email — the frontend opens it in the user's mail client.",
              ORVALO_FIELD(subject),
              ORVALO_FIELD(body));

struct CorpusSource {
  std::string id;
  std::string title;

  bool operator==(const CorpusSource&) const = default;
};
ORVALO_RECORD(CorpusSource, "",
              ORVALO_FIELD(id),
              ORVALO_FIELD(title));

// The sources belong to the answer as a whole: no field ties a passage to an entry, and the list
// may be empty.
struct CorpusChatAnswer {
  std::string answer;
  std::vector<CorpusSource> sources;

  bool operator==(const CorpusChatAnswer&) const = default;
};
ORVALO_RECORD(CorpusChatAnswer, "",
              ORVALO_FIELD(answer),
              ORVALO_FIELD(sources));

// Has no `id`, `meeting_id` or `end_ms`, so building a MeetingSegment from it means supplying all
// three. The `id` of the enclosing CloudMeetingRestore is there for the second.
struct CloudSegmentRestore {
  std::string speaker;
  std::optional<std::string> speaker_name;
  bool speaker_name_manual = false;
  std::int64_t start_ms = 0;
  std::string text;

  bool operator==(const CloudSegmentRestore&) const = default;
};
ORVALO_RECORD(CloudSegmentRestore, "",
              ORVALO_FIELD(speaker),
              ORVALO_FIELD(speaker_name, json::kOptional, " Per-segment correction, independent of the detected speaker bucket."),
              ORVALO_FIELD(speaker_name_manual, json::kOptional, " Direct edits are protected from later optional cascades."),
              ORVALO_FIELD(start_ms),
              ORVALO_FIELD(text));

// Converting this to a Meeting needs care: `source` and `status` may be missing here but are plain
// strings there. Fields without a counterpart, among them `share_consent`, `call_id` and both
// speaker maps, keep their defaults unless set, so consent starts as false again while
// `share_optout` is carried over.
struct CloudMeetingRestore {
  std::string id;
  std::string title;
  std::optional<std::string> source;
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  std::optional<std::string> status;
  std::optional<std::string> folder;
  std::vector<MeetingSection> sections;
  std::vector<MeetingActionItem> action_items;
  std::string user_notes;
  std::vector<MeetingAttendee> attendees;
  std::vector<std::string> participants;
  std::optional<std::string> company_domain;
  bool share_optout = false;
  std::optional<std::string> captured_mode;
  std::vector<CloudSegmentRestore> segments;

  bool operator==(const CloudMeetingRestore&) const = default;
};
// `company_domain` and `captured_mode` carry json::kOptional in Meeting but not here, while
// `sections`, `action_items`, `user_notes` and `participants` carry it here but not there. Do not
// copy entries between the two lists unchecked.
ORVALO_RECORD(CloudMeetingRestore, " What a fresh machine can rebuild a meeting from — the synced_meetings\n mirror row. Everything but audio: title, transcript, notes, people.",
              ORVALO_FIELD(id),
              ORVALO_FIELD(title),
              ORVALO_FIELD(source),
              ORVALO_FIELD(started_at),
              ORVALO_FIELD(duration_ms),
              ORVALO_FIELD(status),
              ORVALO_FIELD(folder),
              ORVALO_FIELD(sections, json::kOptional),
              ORVALO_FIELD(action_items, json::kOptional),
              ORVALO_FIELD(user_notes, json::kOptional),
              ORVALO_FIELD(attendees, json::kOptional),
              ORVALO_FIELD(participants, json::kOptional),
              ORVALO_FIELD(company_domain),
              ORVALO_FIELD(share_optout, json::kOptional),
              ORVALO_FIELD(captured_mode),
              ORVALO_FIELD(segments, json::kOptional));

// One entry of Recently deleted as the bin page lists it, read from its snapshot alone. A
// snapshot that cannot be read is still listed, by its folder's name, with the reason in
// `damaged` (it can be erased, not restored).
struct BinnedMeeting {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> binned_at_ms;
  // Zero and empty mean opposite things, so test for presence before reading the number. With 29.5
  // days gone, the half day left counts as 1.
  std::optional<std::uint32_t> days_left;
  // Check this before offering a restore. The other optional members can be empty when it is set,
  // but `id` is a plain string in either case.
  std::optional<std::string> damaged;

  bool operator==(const BinnedMeeting&) const = default;
};
ORVALO_RECORD(BinnedMeeting, " A meeting in Recently deleted, as its snapshot tells it.",
              ORVALO_FIELD(id),
              ORVALO_FIELD(title),
              ORVALO_FIELD(started_at),
              ORVALO_FIELD(binned_at_ms, " When it was moved there; for a damaged snapshot, the folder's own time."),
              ORVALO_FIELD(days_left, " Whole days, rounded up, until the 30-day sweep erases it; 0 when the\n next sweep will; null when the sweep keeps it (no snapshot was written)."),
              ORVALO_FIELD(damaged, " Why the snapshot cannot be read; null when it can."));

// Holds neither time nor index, so a conversation depends on the order of the list its turns are
// kept in.
struct MeetingChatTurn {
  std::string role;
  std::string content;

  bool operator==(const MeetingChatTurn&) const = default;
};
ORVALO_RECORD(MeetingChatTurn, "",
              ORVALO_FIELD(role, " \"user\" | \"assistant\""),
              ORVALO_FIELD(content));

}  // namespace orvalo::managers::meeting
