/*
 * Drafts a follow-up message for one meeting from its stored notes and labelled transcript.
 * draft_meeting_follow_up first decides whether the contents may leave the computer, then loads
 * the columns, flattens the notes to text, builds the transcript and hands everything to
 * meeting_follow_up_request. That function only builds the JSON, posts it and decodes the reply,
 * so the privacy and mode checks are its caller's duty. Each step returns its error text at once
 * and the later steps do not run.
 */
#include "commands/meetings/follow_up.h"

#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "managers/history/database.h"
#include "managers/meeting/labelled_transcript.h"
#include "managers/meeting/live_transcription.h"
#include "managers/meeting/records.h"
#include "managers/meeting/transcript_helpers.h"

namespace orvalo::commands::meetings {
namespace {

using Draft = std::expected<FollowUpDraft, std::string>;

constexpr std::string_view kFollowUpLabel = "meeting-followup";

struct NotesColumns {
  std::string title;
  std::string sections;
  std::string action_items;
};

// Any column that cannot be read fails the whole call, unlike the corpus search, which skips such
// meetings. The strings are owned copies, since statement and connection end with this function.
std::expected<NotesColumns, std::string> notes_columns(const std::filesystem::path& db_path, std::string_view id) {
  auto db = managers::history::open_connection(db_path);
  if (!db) return std::unexpected(std::move(db).error().message);
  auto row = db->prepare("SELECT title, sections, action_items FROM meetings WHERE id = ?1");
  if (!row) return std::unexpected(std::move(row).error().message);
  if (auto bound = row->bind(1, id); !bound) return std::unexpected(std::move(bound).error().message);
  auto more = row->step();
  if (!more) return std::unexpected(std::move(more).error().message);
  // A successful step without a row means that the id is unknown, which is reported as an error
  // rather than as empty notes.
  if (!*more) return std::unexpected(std::string("Query returned no rows"));
  auto title = row->get<std::string>(0);
  if (!title) return std::unexpected(std::move(title).error().message);
  auto sections = row->get<std::string>(1);
  if (!sections) return std::unexpected(std::move(sections).error().message);
  auto items = row->get<std::string>(2);
  if (!items) return std::unexpected(std::move(items).error().message);
  return NotesColumns{std::move(*title), std::move(*sections), std::move(*items)};
}

}  // namespace

// A section "Plan" with body " ship " and a finished item "Call Ana" give "Plan\nship\n\nAction
// items\n- Call Ana (done)\n".
std::string follow_up_notes_text(std::string_view sections_json, std::string_view action_items_json) {
  std::string notes;
  if (auto sections = managers::meeting::parse_meeting_sections(sections_json)) {
    for (const auto& section : *sections) {
      const std::string_view body = core::unicode_trim(section.body);
      // The heading goes with its blank body, so notes made of headings alone come out empty and
      // count as nothing to follow up on.
      if (body.empty()) continue;
      notes += section.heading;
      notes += '\n';
      notes += body;
      notes += "\n\n";
    }
  }
  auto items = managers::meeting::parse_action_items(action_items_json);
  if (items && !items->empty()) {
    notes += "Action items\n";
    for (const auto& item : *items) {
      notes += "- ";
      notes += item.text;
      if (item.done) notes += " (done)";
      notes += '\n';
    }
  }
  return notes;
}

std::expected<FollowUpDraft, std::string> meeting_follow_up_request(cloud_auth::CloudAuth& auth, std::string_view title,
                                                                    std::string_view transcript, std::string_view notes,
                                                                    const std::vector<FollowUpRecipient>& recipients,
                                                                    const std::optional<std::string>& note_taker) {
  // Created as an array explicitly: without recipients it is sent as [], where a default json
  // value would be null.
  auto people = nlohmann::json::array();
  for (const auto& r : recipients)
    people.push_back({{"email", r.email ? nlohmann::json(*r.email) : nlohmann::json(nullptr)}, {"name", r.name}});
  nlohmann::json body = nlohmann::json::object();  // keys in byte order
  // The key is kept and set to null when no name is known, as with a recipient's missing email, so
  // the request has the same shape each time.
  body["noteTaker"] = note_taker ? nlohmann::json(*note_taker) : nlohmann::json(nullptr);
  body["notes"] = std::string(notes);
  body["recipients"] = std::move(people);
  body["title"] = std::string(title);
  body["transcript"] = std::string(transcript);
  // Invalid UTF-8 in a title or transcript is replaced in the dump instead of raising an
  // exception.
  auto answer = post_to_meeting_worker(auth, "/meeting-followup", kFollowUpLabel,
                                       body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!answer) return std::unexpected(std::move(answer).error());
  auto draft = core::json::decode_text<FollowUpDraft>(*answer);
  if (!draft) return std::unexpected(std::move(draft).error().message);
  return std::move(*draft);
}

std::expected<FollowUpDraft, std::string> draft_meeting_follow_up(const AskContext& context, std::string_view id,
                                                                  const std::vector<FollowUpRecipient>& recipients) {
  // Privacy first: a meeting captured here is refused before anything else is read.
  auto allowed = managers::meeting::meeting_allows_cloud(context.db_path, id);
  if (!allowed) return std::unexpected(std::move(allowed).error());
  if (!*allowed) return std::unexpected(std::string(kContentsStayHere));
  // Comes after the privacy test, so a meeting that must stay here gets kContentsStayHere whatever
  // the mode is.
  if (!managers::meeting::meetings_use_cloud(ask_settings(context)))
    return std::unexpected(std::string(kFollowUpNeedsCloud));

  auto columns = notes_columns(context.db_path, id);
  if (!columns) return std::unexpected(std::move(columns).error());
  const std::string notes = follow_up_notes_text(columns->sections, columns->action_items);
  auto transcript = managers::meeting::build_labelled_transcript(context.db_path, id);
  if (!transcript) return std::unexpected(std::move(transcript).error());
  // Either one is enough: notes without a transcript are sent, and so is a transcript without
  // notes.
  if (core::unicode_trim(*transcript).empty() && core::unicode_trim(notes).empty())
    return std::unexpected(std::string(kNothingToFollowUp));

  auto& auth = ask_auth(context);
  // The name is optional. Without a current session, or without a name in its token, the request
  // goes ahead with a null noteTaker.
  const auto session = auth.sessions().current();
  const auto note_taker = session ? managers::meeting::display_name_from_token(session->access_token) : std::nullopt;
  return meeting_follow_up_request(auth, columns->title, *transcript, notes, recipients, note_taker);
}

}  // namespace orvalo::commands::meetings
