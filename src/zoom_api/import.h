// Importing the participants of a past Zoom meeting into a recorded meeting's Zoom roster: the
// report is fetched whole, its display names merged into the roster (first-seen order, nothing
// removed), and the roster stored sealed in the `zoom_roster` column of the account's history.db.
//
//   auto added = ORVALO_TRY(zoom_api::import_zoom_participants(manager.db_path, id, uuid, emitter));
//
// The roster's read, merge and update are one transaction on a connection of its own; nothing is
// written unless every page was fetched and every check passed. A roster is sealed under
// "roster:<meeting id>" with the account folder's main key, which an import never creates.
//
// Threading: import_zoom_participants blocks (network, database) and takes the Zoom operation lock
// itself; run it on the blocking pool. merge_roster_names is pure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zoom/operation.h"
#include "zoom_api/client.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::zoom_api {

// The longest name a roster takes, in Unicode scalar values; the longest occurrence UUID, in bytes.
inline constexpr std::size_t kMaxRosterNameChars = 200;
inline constexpr std::size_t kMaxUuidBytes = 256;

// `roster` followed by the participants' names not yet in it, in Zoom's order: each trimmed of
// Unicode white space, skipped when empty, longer than 200 characters or already present (byte for
// byte). E-mail addresses are ignored.
std::vector<std::string> merge_roster_names(std::vector<std::string> roster, const std::vector<Participant>& participants);

// Merges `participants` into the roster of meeting `meeting_id` in the database at `db_path` and
// stores it sealed, in one transaction; answers the number of names added. Sentences: the
// operation's check, kOpenMeeting, kUpdateMeeting, kMeetingNotFound, kInvalidAccountPath, the
// roster's opening and sealing failures.
std::expected<std::uint64_t, std::string> store_zoom_roster(const std::filesystem::path& db_path,
                                                            std::string_view meeting_id,
                                                            const std::vector<Participant>& participants,
                                                            const zoom::ZoomOperation& op);

// The command import_zoom_participants for the meeting manager's database `db_path`: fetches the
// report of occurrence `uuid`, checks the connection and that the database and the Zoom
// credentials belong to one account folder (else kAccountChanged), stores the roster, then sends
// "meetings-updated" to the main window and answers the number of names added. kSelectOccurrence
// for a `uuid` that is empty or longer than 256 bytes, before any Zoom operation begins.
std::expected<std::uint64_t, std::string> import_zoom_participants(const std::filesystem::path& db_path,
                                                                   std::string_view meeting_id, std::string_view uuid,
                                                                   shell::Emitter* emitter);

}  // namespace orvalo::zoom_api
