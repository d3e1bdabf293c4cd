/*
 * Adds the participants of a past Zoom meeting to the sealed roster of a recorded one.
 * import_zoom_participants does the slow part first, fetching the whole report under the Zoom
 * operation lock, and opens the database only once the connection and the account folder have been
 * checked again. store_zoom_roster then unseals, merges, seals and updates inside one transaction,
 * and the interface is told after the commit.
 */
#include "zoom_api/import.h"

#include <chrono>

#include "core/expected.h"
#include "core/sqlite.h"
#include "core/unicode.h"
#include "managers/meeting/meetings_updated.h"
#include "settings_secrets/crypto.h"
#include "text_output/text_output.h"
#include "zoom/sealing.h"
#include "zoom_api/messages.h"
#include "zoom_broker/connection.h"

namespace orvalo::zoom_api {
namespace {

namespace fs = std::filesystem;
namespace sqlite = core::sqlite;

constexpr std::chrono::milliseconds kBusyTimeout{5000};

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// Roster names held while an import works on them; zeroed when they go.
struct WipedNames {
  // Being a destructor's work, the wiping also covers the early returns of store_zoom_roster.
  std::vector<std::string> names;
  ~WipedNames() {
    for (auto& name : names) settings_secrets::cleanse(name);
  }
};

}  // namespace

std::vector<std::string> merge_roster_names(std::vector<std::string> roster, const std::vector<Participant>& participants) {
  for (const auto& participant : participants) {
    const std::string_view name = core::unicode_trim(participant.name);
    if (name.empty() || text_output::character_count(name) > kMaxRosterNameChars) continue;
    bool present = false;
    // Names added in this call are searched as well, so someone who joined twice appears once. A
    // roster of "Ana" with participants " Ana ", "ana" and "ana" becomes "Ana", "ana": case
    // matters, outer space does not.
    for (const auto& known : roster) present = present || known == name;
    if (!present) roster.emplace_back(name);
  }
  return roster;
}

std::expected<std::uint64_t, std::string> store_zoom_roster(const fs::path& db_path, std::string_view meeting_id,
                                                            const std::vector<Participant>& participants,
                                                            const zoom::ZoomOperation& op) {
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  auto db = sqlite::Database::open(db_path, sqlite::kOpenReadWrite | sqlite::kOpenNoMutex);
  if (!db || !db->set_busy_timeout(kBusyTimeout)) return fail(message::kOpenMeeting);
  // Deferred means that SQLite takes the read lock at the SELECT and the write lock only at the
  // UPDATE. Both belong to one transaction, so a roster changed by another connection in between
  // cannot be silently overwritten.
  auto tx = sqlite::Transaction::begin(*db, sqlite::TransactionMode::Deferred);
  if (!tx) return fail(message::kUpdateMeeting);
  const std::string id(meeting_id);
  auto stored = db->query_value<std::string>("SELECT zoom_roster FROM meetings WHERE id = ?1", id);
  if (!stored) return fail(message::kMeetingNotFound);
  const fs::path folder = ORVALO_TRY(zoom::zoom_account_folder(db_path));

  WipedNames current{ORVALO_TRY(zoom::read_zoom_roster(folder, id, *stored))};
  // Taken before the names are moved into the merge. Merging only appends, so the difference
  // answered at the end cannot go below zero: 5 names before and 7 after give 2.
  const std::size_t before = current.names.size();
  WipedNames merged{merge_roster_names(std::move(current.names), participants)};
  std::string plain = core::json::encode(merged.names);
  std::string label(zoom::kRosterLabelPrefix);
  label += id;
  auto sealed = zoom::encrypt_zoom_data(folder, label, plain, /*create=*/false);
  // Wiped before the result is examined, so a failed sealing leaves no readable roster in `plain`.
  settings_secrets::cleanse(plain);
  if (!sealed) return std::unexpected(std::move(sealed).error());

  if (!db->execute("UPDATE meetings SET zoom_roster = ?1 WHERE id = ?2", *sealed, id)) return fail(message::kUpdateMeeting);
  // The last check sits between the update and the commit; a return here leaves the transaction
  // uncommitted.
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  if (!tx->commit()) return fail(message::kUpdateMeeting);
  return merged.names.size() - before;
}

std::expected<std::uint64_t, std::string> import_zoom_participants(const fs::path& db_path, std::string_view meeting_id,
                                                                   std::string_view uuid, shell::Emitter* emitter) {
  if (uuid.empty() || uuid.size() > kMaxUuidBytes) return fail(message::kSelectOccurrence);
  const fs::path credentials = zoom::zoom_credentials_path();
  auto op = ORVALO_TRY(zoom::begin_zoom_operation(credentials));
  // Held until the function returns, so the fetch, the checks and the store form one exchange
  // under the lock.
  auto guard = ORVALO_TRY(zoom::lock_zoom_operation());
  const auto participants = ORVALO_TRY(fetch_past_meeting_participants(op, uuid, emitter));
  ORVALO_TRY_VOID(zoom_broker::verify_saved_zoom_connection(op, emitter));
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  // Paths are compared by their text, not by the folder they lead to: "/a/./b" and "/a/b" count as
  // different accounts.
  if (db_path.has_parent_path() != credentials.has_parent_path() || db_path.parent_path() != credentials.parent_path())
    return fail(message::kAccountChanged);
  const std::uint64_t added = ORVALO_TRY(store_zoom_roster(db_path, meeting_id, participants, op));
  // Committed: the interface hears of it and gets the count, whatever changes from here on.
  managers::meeting::emit_meetings_updated(emitter);
  return added;
}

}  // namespace orvalo::zoom_api
