// The follow-up e-mail of one meeting: its title, its notes as plain text (sections and action
// items), its labelled transcript, the recipients the user picked and the signed-in user's first
// name go to the cloud worker's "/meeting-followup"; its subject and body come back as the draft,
// which the interface opens in the mail client.
//
//   auto draft = draft_meeting_follow_up(ctx, id, {{"Ana", "ana@acme.com"}});   // blocks: up to 60 s an attempt
//
// A meeting captured on this computer is refused before anything else is read; nothing is sent
// while the meetings mode is not "cloud". Nothing is stored and no event is sent. Stateless; safe
// from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/meetings/meeting_worker.h"

namespace orvalo::commands::meetings {

inline constexpr std::string_view kNothingToFollowUp = "This meeting has nothing to follow up on yet";

// The notes as plain text: each section with a body that is not blank ("{heading}\n{trimmed
// body}\n\n"), then "Action items\n" and one "- {text}[ (done)]\n" line an item. Texts that do not
// parse count as no sections / no items; "" when there is nothing.
std::string follow_up_notes_text(std::string_view sections_json, std::string_view action_items_json);

// The "/meeting-followup" request: {noteTaker, notes, recipients [{email, name}], title,
// transcript}. The draft, or the error (cloud_meetings_error, a "meeting_" code or
// "meeting-followup returned ...", the reader's message).
std::expected<FollowUpDraft, std::string> meeting_follow_up_request(cloud_auth::CloudAuth& auth, std::string_view title,
                                                                    std::string_view transcript, std::string_view notes,
                                                                    const std::vector<FollowUpRecipient>& recipients,
                                                                    const std::optional<std::string>& note_taker);

// The command `draft_meeting_follow_up`. Errors: the privacy test's database text ("Query
// returned no rows"), kContentsStayHere, kFollowUpNeedsCloud, the database's or the transcript's
// text, kNothingToFollowUp (nothing sent), the request's.
std::expected<FollowUpDraft, std::string> draft_meeting_follow_up(const AskContext& context, std::string_view id,
                                                                  const std::vector<FollowUpRecipient>& recipients);

}  // namespace orvalo::commands::meetings
