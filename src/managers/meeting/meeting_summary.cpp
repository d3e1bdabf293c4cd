/*
 * Produces a meeting's cloud notes in two halves. request_meeting_summary reads the row,
 * transcript, attendees and any earlier call from the database, builds one JSON body, sends it and
 * decodes the reply; apply_meeting_summary then checks the proposals against the meeting and
 * writes them with a series of separate updates. The row and roster read before the request are
 * handed to the second half, so its decisions on title and first summary rest on that snapshot,
 * while speaker names and guesses are loaded afresh. The helpers in the unnamed namespace count
 * text in UTF-8 characters, not bytes, and shape the maps and the request body.
 */
#include "managers/meeting/meeting_summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "audio_toolkit/text/unicode.h"
#include "cloud_auth/endpoints.h"
#include "core/unicode.h"
#include "managers/history/database.h"
#include "managers/meeting/cloud_stt_request.h"
#include "managers/meeting/labelled_transcript.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/records.h"
#include "managers/meeting/transcript_helpers.h"
#include "settings/settings_store.h"
#include "shell/app.h"

namespace orvalo::managers::meeting {
namespace fs = std::filesystem;
namespace sqlite = core::sqlite;
namespace text = audio_toolkit::text;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kSummaryLabel = "meeting-summary";
// Shared by read_meeting_context, which turns the rows into display labels for the request, and
// distinct_remote_speakers, which needs the stored labels as they are because they are the keys of
// the name and guess maps. A speaker without the "them:" prefix does not match.
constexpr std::string_view kDistinctRemoteSpeakers =
    "SELECT DISTINCT speaker FROM meeting_segments WHERE meeting_id = ?1 AND speaker LIKE 'them:%'";

// For failures other than a failed send: an empty send_error tells the caller that the request was
// not held back by the connection or sign-in.
SummaryFailure failure(std::string message) { return SummaryFailure{std::move(message), std::nullopt}; }

bool is_blank(std::string_view s) { return core::unicode_trim(s).empty(); }

// A UTF-8 continuation byte: never the first byte of a character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset after the first `chars` characters of `s` (s.size() when it holds fewer).
std::size_t offset_after_chars(std::string_view s, std::size_t chars) {
  // Each round takes one lead byte and the continuation bytes after it, so the result never falls
  // inside a character. With "aéb" and chars = 2, i goes 0, 1, 3 and the function returns 3, just
  // before "b".
  std::size_t i = 0;
  while (i < s.size() && chars > 0) {
    ++i;
    while (i < s.size() && is_continuation(s[i])) ++i;
    --chars;
  }
  return i;
}

std::size_t char_count(std::string_view s) {
  // Each character has exactly one byte that is not a continuation, so counting those counts
  // characters: "aéb" is 4 bytes and gives 3.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// Reads everything about the row in one query on a connection that closes on return, so nothing
// stays open while the request runs. An unknown id is an error here, not an empty row.
std::expected<SummaryMeetingRow, std::string> read_meeting_row(const fs::path& db_path, std::string_view meeting_id) {
  auto db = history::open_connection(db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  auto stmt = db->prepare(
      "SELECT title, template_id, user_notes, roster_hint, title_custom, duration_ms, usage_reported FROM meetings "
      "WHERE id = ?1");
  if (!stmt) return std::unexpected(std::move(stmt).error().message);
  if (auto bound = stmt->bind_all(meeting_id); !bound) return std::unexpected(std::move(bound).error().message);
  auto more = stmt->step();
  if (!more) return std::unexpected(std::move(more).error().message);
  // step() succeeds with false when the query has no row left; on the first step that means no
  // meeting has this id.
  if (!*more) return std::unexpected(std::string("Query returned no rows"));
  SummaryMeetingRow row;
  auto title = stmt->get<std::string>(0);
  auto template_id = stmt->get<std::string>(1);
  auto notes = stmt->get<std::string>(2);
  auto hint = stmt->get<std::optional<std::string>>(3);
  auto custom = stmt->get<std::int64_t>(4);
  auto duration = stmt->get<std::int64_t>(5);
  auto reported = stmt->get<std::int64_t>(6);
  // The columns are all read first and checked together; the first one in column order that failed
  // supplies the message. The dereferences below rely on this check.
  for (const sqlite::Error* e : {title ? nullptr : &title.error(), template_id ? nullptr : &template_id.error(),
                                 notes ? nullptr : &notes.error(), hint ? nullptr : &hint.error(),
                                 custom ? nullptr : &custom.error(), duration ? nullptr : &duration.error(),
                                 reported ? nullptr : &reported.error()})
    if (e) return std::unexpected(e->message);
  row.title = std::move(*title);
  row.template_id = std::move(*template_id);
  row.user_notes = std::move(*notes);
  row.roster_hint = std::move(*hint);
  row.title_custom = *custom != 0;
  row.duration_ms = *duration;
  row.usage_reported = *reported != 0;
  return row;
}

// The labels of the remote voices of the meeting, in the query's order.
std::expected<std::vector<std::string>, sqlite::Error> distinct_remote_speakers(sqlite::Database& db,
                                                                               std::string_view meeting_id) {
  auto stmt = db.prepare(kDistinctRemoteSpeakers);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(meeting_id); !bound) return std::unexpected(std::move(bound).error());
  std::vector<std::string> out;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) return out;
    auto label = stmt->get<std::string>(0);
    // A label that cannot be read as text is skipped, while a failing step above ends the whole
    // read with its error.
    if (label) out.push_back(std::move(*label));
  }
}

// The part of the request that does not come from the meeting row. Only the roster is needed again
// after the reply, by apply_meeting_summary; the labels go into the body and the earlier
// transcript into the text that is sent.
struct MeetingContext {
  SummaryRoster roster;
  std::vector<std::string> speaker_labels;
  std::optional<std::string> earlier_transcript;
};

// Gathers the attendees first, because names, domains and size are all derived from them, then the
// voices, then the call this meeting continues. Attendee trouble leaves the roster empty and the
// request goes on; a failing speaker query or continuation lookup ends it.
std::expected<MeetingContext, std::string> read_meeting_context(cloud_auth::CloudAuth& auth,
                                                                 const fs::path& db_path,
                                                                 std::string_view meeting_id) {
  auto db = history::open_connection(db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  MeetingContext out;

  // Attendees: a missing row or a database error reads as "[]", a text that does not parse as none.
  auto stored = load_meeting_attendees_json(*db, meeting_id);
  const std::string attendees_text = stored && *stored ? **stored : std::string("[]");
  if (auto parsed = parse_meeting_attendees(attendees_text)) out.roster.attendees = std::move(*parsed);

  const auto session = auth.sessions().current();
  // Without a session, or when the token yields no domain, attendee_domains is called with no
  // domain of the user's own.
  const std::optional<std::string> own_domain =
      session ? email_domain_from_token(session->access_token) : std::nullopt;
  std::vector<std::string> emails;
  for (const auto& a : out.roster.attendees) emails.push_back(a.email);
  out.roster.domains = attendee_domains(emails, own_domain);
  // std::unique removes only neighbouring duplicates, so the sort must come first. It also fixes
  // which domain company_domain_for meets first.
  std::sort(out.roster.domains.begin(), out.roster.domains.end());
  out.roster.domains.erase(std::unique(out.roster.domains.begin(), out.roster.domains.end()), out.roster.domains.end());
  for (const auto& a : out.roster.attendees)
    if (a.name && !is_blank(*a.name)) out.roster.names.push_back(*a.name);
  // The size counts unnamed attendees too, so it can exceed the number of names. Three attendees
  // of whom one has a name give size 3 and one name, which apply_meeting_summary does not take for
  // a one-to-one call.
  out.roster.size = out.roster.attendees.size();

  auto speakers = db->prepare(kDistinctRemoteSpeakers);
  if (!speakers) return std::unexpected(std::move(speakers).error().message);
  if (auto bound = speakers->bind_all(meeting_id); !bound) return std::unexpected(std::move(bound).error().message);
  out.speaker_labels = speaker_display_labels(*speakers);

  auto continues = load_meeting_continues(*db, meeting_id);
  // Having no row is the one lookup error that is tolerated: it reads as a meeting that continues
  // nothing.
  if (!continues && continues.error().code != sqlite::kNoRows) return std::unexpected(continues.error().message);
  if (continues && *continues) out.earlier_transcript = continued_meeting_transcript(**continues, db_path);
  return out;
}

Json summary_body(const SummaryMeetingRow& row, const MeetingContext& meeting, const std::string& transcript,
                  const std::vector<std::string>& folders, const std::optional<std::string>& note_taker) {
  Json body = Json::object();  // keys kept in byte order
  body["folders"] = folders;
  // A missing value is sent as an explicit null, so the key is present in every request;
  // rosterHint below works the same way.
  body["noteTaker"] = note_taker ? Json(*note_taker) : Json(nullptr);
  body["roster"] = meeting.roster.names;
  body["rosterDomains"] = meeting.roster.domains;
  body["rosterHint"] = row.roster_hint ? Json(*row.roster_hint) : Json(nullptr);
  body["rosterSize"] = meeting.roster.size;
  body["speakerLabels"] = meeting.speaker_labels;
  body["templateId"] = row.template_id;
  body["title"] = row.title;
  body["transcript"] = transcript;
  // Integer division drops the part of a second: 61,900 ms is sent as 61. newMeeting stays true
  // until an applied answer has set usage_reported, so a retry after a failed request still
  // announces a new meeting.
  body["usage"] = Json{{"newMeeting", !row.usage_reported}, {"seconds", row.duration_ms / 1000}};
  body["userNotes"] = row.user_notes;
  return body;
}

// The company the meeting was with: the attendees' first company domain, else the answer's guess
// when it holds up against the meeting.
std::optional<std::string> company_domain_for(const SummaryResp& answer, const SummaryRoster& roster,
                                              std::string_view title, std::string_view transcript) {
  // An attendee's address outranks the answer: the guess is looked at only when the list is empty
  // or holds nothing but personal mail domains. The domains arrive sorted from
  // read_meeting_context, so of several company domains the alphabetically first one wins.
  for (const auto& domain : roster.domains)
    if (!is_personal_email_domain(domain)) return domain;
  return validated_company_domain(answer.company_name, answer.company_domain, answer.company_confidence, title,
                                  transcript);
}

// Compares whole names with the blanks around `name` removed, ignoring case for A to Z only:
// "ANNA" matches "Anna", but "É" does not match "é". The size test has to come first, since
// std::equal reads as many bytes from `trimmed` as `r` holds.
bool on_roster(std::string_view name, const std::vector<std::string>& roster) {
  const std::string_view trimmed = core::unicode_trim(name);
  return std::any_of(roster.begin(), roster.end(), [&](const std::string& r) {
    return r.size() == trimmed.size() && std::equal(r.begin(), r.end(), trimmed.begin(), [](char a, char b) {
             auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
             return lower(a) == lower(b);
           });
  });
}

std::string map_json(const SpeakerMap& map) {
  // With the replace handler, invalid UTF-8 in a name is written as the replacement character; the
  // default handler would throw.
  return Json(map).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::expected<SummaryResp, std::string> decode_summary_response(std::string_view body) {
  auto decoded = core::json::decode_text<SummaryResp>(body);
  if (!decoded) return std::unexpected(decoded.error().message);
  return std::move(*decoded);
}

std::string join_continued_transcript(const std::optional<std::string>& earlier, std::string current) {
  // A blank earlier transcript is treated like none, so the marker never stands at the top with
  // nothing before it.
  if (!earlier || is_blank(*earlier)) return current;
  std::string out;
  out.reserve(earlier->size() + kRejoinedMarker.size() + current.size());
  out += *earlier;
  out += kRejoinedMarker;
  out += current;
  return out;
}

// Head and tail add up to exactly the limit, so in a text that is over it they cannot overlap. A
// text of 50,000 characters loses the 2,000 in the middle, and the result is 48,000 characters
// plus the marker.
std::string cut_summary_transcript(std::string text) {
  // Bytes are an upper bound on characters: a text within the limit in bytes is within it anyway.
  if (text.size() <= kSummaryTranscriptLimit || char_count(text) <= kSummaryTranscriptLimit) return text;
  const std::string_view all = text;
  const std::size_t head_end = offset_after_chars(all, kSummaryTranscriptHead);
  std::size_t tail_begin = all.size();
  // Walks back from the end and counts a character only on reaching its first byte, so the loop
  // stops at a character's start and the tail begins with a whole one.
  for (std::size_t chars = 0; chars < kSummaryTranscriptTail && tail_begin > 0;) {
    --tail_begin;
    if (!is_continuation(all[tail_begin])) ++chars;
  }
  std::string out;
  out.reserve(head_end + kTruncatedMarker.size() + (all.size() - tail_begin));
  out.append(all.substr(0, head_end));
  out.append(kTruncatedMarker);
  out.append(all.substr(tail_begin));
  return out;
}

// The context points into the manager and its settings function captures it by reference, so the
// manager must outlive the context. Settings are fetched at each call, not when the context is
// made.
MeetingSummaryContext summary_context(const MeetingManager& manager) {
  return MeetingSummaryContext{.auth = &manager.cloud(),
                               .emitter = manager.app(),
                               .settings = [&manager] { return manager.settings(); }};
}

std::expected<void, SummaryFailure> request_meeting_summary(const MeetingSummaryContext& context,
                                                            const fs::path& db_path, std::string_view meeting_id) {
  auto& auth = context.auth ? *context.auth : cloud_auth::CloudAuth::global();

  // The row, then the transcript: a blank one sends nothing.
  auto row = read_meeting_row(db_path, meeting_id);
  if (!row) return std::unexpected(failure(std::move(row).error()));
  auto transcript = build_labelled_transcript(db_path, meeting_id);
  if (!transcript) return std::unexpected(failure(std::move(transcript).error()));
  // Only the current transcript is tested, before the earlier one is joined on. A silent meeting
  // that continues a long call therefore sends nothing and leaves its row as it was.
  if (is_blank(*transcript)) return {};

  auto meeting = read_meeting_context(auth, db_path, meeting_id);
  if (!meeting) return std::unexpected(failure(std::move(meeting).error()));
  // Joining comes before cutting, so the limit holds for the combined text. With a long earlier
  // call the head comes from that call, while the tail keeps the end of the current one.
  const std::string sent =
      cut_summary_transcript(join_continued_transcript(meeting->earlier_transcript, std::move(*transcript)));

  const auto session = auth.sessions().current();
  // No session gives a null note taker here; requiring a session is left to the send below.
  const std::optional<std::string> note_taker =
      session ? display_name_from_token(session->access_token) : std::nullopt;
  const std::string body = summary_body(*row, *meeting, sent, list_meeting_folder_names(db_path), note_taker)
                               .dump(-1, ' ', false, Json::error_handler_t::replace);

  // The request; a resend after a token refresh carries the same body and time limit.
  auto reply = auth.send_authenticated(cloud_auth::CloudFeature::Meetings, /*require_session=*/true,
                                       [&](core::http::Client&) -> std::expected<core::http::Request, std::string> {
                                         core::http::Request r;
                                         r.method = "POST";
                                         r.url = cloud_auth::cloud_service_url("/meeting-summary");
                                         r.headers.push_back({"Content-Type", "application/json"});
                                         // The body is copied, not moved, because this builder can
                                         // run again for a resend.
                                         r.body = body;
                                         r.timeout = kMeetingSummaryTimeout;
                                         r.max_body_bytes = kMeetingSummaryBodyLimit;
                                         return r;
                                       });
  // The one place that fills send_error, which lets the caller tell an offline request from other
  // failures. A reply with a refusing status was delivered, so it gets a message only.
  if (!reply) return std::unexpected(SummaryFailure{cloud_meetings_error(reply.error()), reply.error()});
  if (!reply->ok()) return std::unexpected(failure(cloud_worker_error(kSummaryLabel, reply->status, reply->body)));
  auto answer = decode_summary_response(reply->body);
  // An answer that does not decode ends here, before any write, so the row keeps its earlier
  // notes.
  if (!answer) return std::unexpected(failure(std::move(answer).error()));

  // `sent` is passed instead of the full transcript, so the company guess is checked against the
  // same text the worker saw.
  auto applied = apply_meeting_summary(context, db_path, meeting_id, *answer, *row, meeting->roster, sent);
  if (!applied) return std::unexpected(failure(std::move(applied).error()));
  return {};
}

std::expected<void, std::string> apply_meeting_summary(const MeetingSummaryContext& context,
                                                       const fs::path& db_path, std::string_view meeting_id,
                                                       const SummaryResp& answer, const SummaryMeetingRow& row,
                                                       const SummaryRoster& roster, std::string_view transcript) {
  // 1. What the answer proposes, checked against the meeting.
  std::optional<std::string> new_title;
  // The title is left out when the user had chosen one before the request or the answer's is
  // blank. Trimming comes before the cut, so leading blanks do not use up the 80 characters.
  if (answer.title && !row.title_custom && !is_blank(*answer.title)) {
    const std::string_view trimmed = core::unicode_trim(*answer.title);
    new_title = std::string(trimmed.substr(0, offset_after_chars(trimmed, kSummaryTitleLimit)));
  }
  std::optional<std::string> category_folder;
  // Any other category, or none, leaves the folder empty and adds no suggestion.
  if (answer.category == "business") category_folder = "Business";
  else if (answer.category == "personal") category_folder = "Personal";
  std::vector<std::pair<std::string, std::string>> proposed_names;
  for (const auto& [label, name] : answer.speaker_names)
    if (roster.names.empty() || on_roster(name, roster.names)) proposed_names.emplace_back(label, name);

  auto db = history::open_connection(db_path);
  if (!db) return std::unexpected(std::move(db).error().message);

  // 2. The company, kept when none is found now.
  const auto company = company_domain_for(answer, roster, row.title, transcript);
  // A null first argument makes COALESCE fall back to the stored value. The title in step 3 is
  // kept in the same way.
  if (auto r = db->execute("UPDATE meetings SET company_domain = COALESCE(?1, company_domain) WHERE id = ?2", company,
                           meeting_id);
      !r)
    return std::unexpected(std::move(r).error().message);

  // 3. The notes.
  std::vector<MeetingActionItem> items;
  items.reserve(answer.action_items.size());
  for (const auto& t : answer.action_items) items.push_back(MeetingActionItem{t, false});
  // The notes and usage_reported = 1 go into one statement, so the meeting is not marked as
  // reported unless its notes are stored too.
  if (auto r = db->execute(
          "UPDATE meetings SET sections = ?1, action_items = ?2, participants = ?3, title = COALESCE(?4, title), "
          "usage_reported = 1 WHERE id = ?5",
          serialize_meeting_sections(answer.sections), serialize_action_items(items),
          serialize_string_list(answer.participants), new_title, meeting_id);
      !r)
    return std::unexpected(std::move(r).error().message);

  // Both counts must be 1: the sole attendee has to have a name. Then every remote voice can only
  // be that person, and the answer's proposals are not needed.
  const bool one_to_one = roster.size == 1 && roster.names.size() == 1;
  if (one_to_one) {
    SpeakerMap names = load_meeting_json_map(*db, SpeakerMapColumn::SpeakerNames, meeting_id);
    auto labels = distinct_remote_speakers(*db, meeting_id);
    if (!labels) return std::unexpected(std::move(labels).error().message);
    // try_emplace leaves a name that is already stored. If "them:1" is named "Ann" and the
    // attendee is "Bob", "them:1" stays "Ann" and an unnamed "them:2" becomes "Bob".
    for (auto& label : *labels) names.try_emplace(std::move(label), roster.names.front());
    if (auto r = db->execute("UPDATE meetings SET speaker_names = ?1, speaker_guesses = '{}' WHERE id = ?2",
                             map_json(names), meeting_id);
        !r)
      return std::unexpected(std::move(r).error().message);
  }

  // 4. Folder suggestions, on the first summary only and while the meeting is not filed.
  const settings::AppSettings s = context.settings ? context.settings() : settings::get_settings();
  // `row` was read before the request, so its flag still tells whether this is the first summary
  // although step 3 has just set the stored one to 1. Rereading the row here would end the
  // suggestions for good.
  if (!row.usage_reported && s.meetings_auto_file) {
    const auto folders = list_meeting_folder_names(db_path);
    std::optional<std::string> spaced;
    if (answer.suggested_folder) {
      std::string joined;
      // Collapses runs of whitespace to single spaces before the name is compared: "  Client
      // work " becomes "Client work". Without a suggestion `spaced` stays empty.
      for (auto word : text::split_whitespace(*answer.suggested_folder)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
      }
      spaced = std::move(joined);
    }
    const auto kept = match_existing_folder(drop_generic_folder_name(spaced), folders);
    std::vector<std::string> suggestions;
    // The category folder comes first and is offered whether or not it exists yet; the answer's
    // own folder is added only when it matches one in the list.
    if (category_folder) suggestions.push_back(*category_folder);
    if (kept) suggestions.push_back(*kept);
    if (!suggestions.empty()) {
      (void)db->execute("UPDATE meetings SET folder_suggestions = ?1 WHERE id = ?2 AND folder IS NULL",
                        serialize_string_list(suggestions), meeting_id);
      emit_meetings_updated(context.emitter);
    }
  }
  // A one-to-one meeting has its names written and its guesses cleared in step 3; going on would
  // store guesses again.
  if (one_to_one) return {};

  // 5. Guesses for the remote voices that have no name.
  const SpeakerMap names = load_meeting_json_map(*db, SpeakerMapColumn::SpeakerNames, meeting_id);
  SpeakerMap guesses = load_meeting_json_map(*db, SpeakerMapColumn::SpeakerGuesses, meeting_id);
  // A guess for a voice that now has a name is dropped; guesses from an earlier summary for voices
  // still unnamed stay.
  std::erase_if(guesses, [&](const auto& entry) { return names.contains(entry.first); });
  for (const auto& [label, name] : proposed_names) {
    std::string key = label.starts_with("Speaker ")
                          ? *them_speaker_label(std::string_view(label).substr(std::string_view("Speaker ").size()))
                          : label;
    const std::string_view trimmed = core::unicode_trim(name);
    // A stored name always outranks a proposal, and a blank proposal must not replace an existing
    // guess.
    if (trimmed.empty() || names.contains(key)) continue;
    // A new proposal replaces the older guess for the same voice, so running the summary again
    // refreshes guesses without losing those the answer does not mention.
    guesses.insert_or_assign(std::move(key), std::string(trimmed));
  }
  if (auto r = db->execute("UPDATE meetings SET speaker_guesses = ?1 WHERE id = ?2", map_json(guesses), meeting_id);
      !r)
    return std::unexpected(std::move(r).error().message);
  return {};
}

}  // namespace orvalo::managers::meeting
