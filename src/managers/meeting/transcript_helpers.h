// Small helpers that turn a stored meeting into the text and facts a language model is given, and
// read a model's or a cloud worker's answer back: single columns of a meeting, transcript lines,
// the summary request's lists (speaker labels, folder names, attendee domains), who is signed in,
// checks of what a summary model proposed, the on-device model's plain-text answers, and the
// error of a refused cloud-worker answer.
//
// None of them keeps state, logs or sends events; each returns a value or an error, several turn
// every failure into an empty value (said per function). All are reentrant: the database helpers
// use the connection they are given or open their own, the token helpers read a copy of the
// sign-in session.
//
// The signed-in user's claims are read from the access token WITHOUT checking its signature. They
// only label names in prompts (the note-taker's first name, the user's own mail domain left out
// of the attendees' domains); nothing grants access on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_auth/session.h"
#include "core/sqlite.h"
#include "managers/meeting/types.h"

namespace orvalo::shell {
class StateMap;
}

namespace orvalo::managers::meeting {

// Speaker label ("them:2") to display name.
using SpeakerMap = std::map<std::string, std::string>;

// The two speaker-map columns of `meetings`; a closed choice, never caller text.
enum class SpeakerMapColumn { SpeakerNames, SpeakerGuesses };

inline constexpr std::size_t kFolderNameLimit = 30;
inline constexpr double kCompanyConfidenceThreshold = 0.8;
inline constexpr std::string_view kNotesPlaceholderLine = "- Nothing recorded.";

// ---- single columns of a meeting (on the caller's connection) ----

// The column's JSON object of strings; any failure (no row, NULL, bad JSON, a non-string value)
// gives an empty map.
SpeakerMap load_meeting_json_map(core::sqlite::Database& db, SpeakerMapColumn column, std::string_view meeting_id);
// The raw `attendees` text, nullopt when NULL; the database error otherwise (kNoRows for an id
// without a row).
std::expected<std::optional<std::string>, core::sqlite::Error> load_meeting_attendees_json(core::sqlite::Database& db,
                                                                                          std::string_view meeting_id);
// The `continues` id, nullopt when NULL; errors as load_meeting_attendees_json.
std::expected<std::optional<std::string>, core::sqlite::Error> load_meeting_continues(core::sqlite::Database& db,
                                                                                     std::string_view meeting_id);

// The labelled transcript (build_labelled_transcript) of the earlier meeting this one continues,
// or nullopt when there is none or it cannot be built (the error is dropped).
std::optional<std::string> continued_meeting_transcript(std::optional<std::string_view> earlier_id,
                                                        const std::filesystem::path& db_path);

// ---- transcript lines ----

// The label of a segment: its own name unless that came from a Zoom roster (an empty name counts),
// else the speaker map's entry for its speaker, else "You", "Speaker N" (for "them:N") or "Them".
std::string segment_label(const SpeakerMap& speakers, std::string_view speaker,
                          const std::optional<std::string>& speaker_name, std::optional<bool> zoom_origin);
// "[label] text" for the current row of a statement selecting speaker, text, speaker_name,
// speaker_name_zoom_origin (in that order); a column that cannot be read is the database error.
std::expected<std::string, core::sqlite::Error> transcript_line_for_segment(const SpeakerMap& speakers,
                                                                            const core::sqlite::Statement& row);
// "them:" + number, or nullopt when given none (the reverse of "Speaker N").
std::optional<std::string> them_speaker_label(std::optional<std::string_view> number);

// ---- the summary request's lists ----

// Display labels of the rows of "SELECT DISTINCT speaker ... LIKE 'them:%'": every "them:" becomes
// "Speaker "; rows that cannot be read are skipped.
std::vector<std::string> speaker_display_labels(core::sqlite::Statement& rows);
// Folder names of the rows of the folder query, up to `limit` produced names; unreadable rows and
// the generic names ("personal", "business" in any ASCII case) are skipped and not counted.
std::vector<std::string> folder_name_rows(core::sqlite::Statement& rows, std::size_t limit);
// Up to 30 folder names of the database at `db_path`, case-insensitive order; never fails.
std::vector<std::string> list_meeting_folder_names(const std::filesystem::path& db_path);
// The lower-cased domains after the last "@" of each address, skipping addresses without "@",
// empty domains, `excluded` and personal mail domains. Duplicates are kept.
std::vector<std::string> attendee_domains(std::span<const std::string> emails, std::optional<std::string_view> excluded);

// ---- who is signed in ----

// A copy of the sign-in session kept in the application state, or
// "Cloud meetings require sign-in (no auth session)".
std::expected<cloud_auth::AuthSession, std::string> cloud_meetings_session(const shell::StateMap& state);

// From an access token: the lower-cased domain of the "email" claim, or nullopt.
std::optional<std::string> email_domain_from_token(std::string_view token);
// From an access token: the first word of user_metadata's full_name, name or display_name (the
// first that is a string; a blank one gives nullopt), or nullopt.
std::optional<std::string> display_name_from_token(std::string_view token);
// The same for the session in the application state; nullopt when signed out.
std::optional<std::string> signed_in_email_domain(const shell::StateMap& state);
std::optional<std::string> signed_in_display_name(const shell::StateMap& state);

// ---- checks of model proposals ----

// True for the 18 free consumer mail domains (exact, case-sensitive; pass lower case).
bool is_personal_email_domain(std::string_view domain);
// The domain the summary model's company guess may store as company_domain, or nullopt.
std::optional<std::string> validated_company_domain(std::optional<std::string_view> company_name,
                                                    std::optional<std::string_view> company_domain,
                                                    std::optional<double> confidence, std::string_view title,
                                                    std::string_view transcript);
// True for "personal" and "business" in any ASCII letter case.
bool is_generic_folder_name(std::string_view name);
// The name, or nullopt for a missing, empty or generic name.
std::optional<std::string> drop_generic_folder_name(std::optional<std::string_view> name);
// The existing folder's own text when one equals `name` ignoring ASCII case, else nullopt.
std::optional<std::string> match_existing_folder(std::optional<std::string_view> name,
                                                 std::span<const std::string> existing);

// ---- plain-text answers (cursor steps: each call consumes input up to what it returns) ----

// The next action item among the lines of `rest` (bulleted "- ", "* " or "• ", boxes removed,
// placeholders skipped), done false; nullopt at the end.
std::optional<MeetingActionItem> next_action_item_line(std::string_view& rest);
// The next zero-based index n-1 of a number n listed in `rest` with 0 < n < limit; nullopt at the end.
std::optional<std::size_t> next_listed_number(std::string_view& rest, std::uint64_t limit);
// The next line that is neither blank nor the notes placeholder, trailing whitespace removed.
std::optional<std::string_view> next_notes_line(std::span<const std::string_view>& lines);

// The error of a refused cloud-worker answer: the worker's own code when the body is a JSON object
// whose "error" starts with "meeting_", else "{label} returned {status} {reason}". A body that could
// not be read counts as empty.
std::string cloud_worker_error(std::string_view label, long status, const std::expected<std::string, std::string>& body);

}  // namespace orvalo::managers::meeting
