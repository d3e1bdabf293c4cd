/*
 * Clears a meeting's stored traces in a fixed order: database rows first, then the history entry,
 * the folder and the announcement. A database failure in the first step returns at once, so the
 * folder stays and no window is told. The history step can be called on its own and opens its own
 * connection through the history manager.
 */
#include "managers/meeting/deletion.h"

#include <system_error>

#include "core/expected.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/meeting_id.h"
#include "managers/meeting/meetings_updated.h"
#include "shell/app.h"

namespace orvalo::managers::meeting {
namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::managers::meeting";
}

std::expected<void, core::sqlite::Error> delete_meeting_records(const MeetingStorage& storage, std::string_view id) {
  {
    auto db = ORVALO_TRY(history::open_connection(storage.db_path));
    // Segments go before the meeting's row: if the second statement fails, the row is still there
    // and the deletion can be repeated.
    ORVALO_TRY(db.execute("DELETE FROM meeting_segments WHERE meeting_id = ?1", id));
    ORVALO_TRY(db.execute("DELETE FROM meetings WHERE id = ?1", id));
  }
  // The block above has closed its connection before this step opens another.
  forget_meeting_history_entry(storage.app, id);
  // This check stands before remove_all, so an id that is not a folder name never becomes a path
  // to delete.
  if (auto folder = meeting_dir(storage.meetings_dir, id)) {
    std::error_code ec;
    if (fs::exists(*folder, ec)) fs::remove_all(*folder, ec);
  } else {
    logging::warn(kTarget, "Meeting {}: rows deleted; the id is not a folder name, so no folder was removed", id);
  }
  emit_meetings_updated(storage.app);
  return {};
}

void forget_meeting_history_entry(shell::App* app, std::string_view id) {
  if (app == nullptr) return;
  if (auto history = app->state().try_get<history::HistoryManager>()) {
    if (auto removed = delete_meeting_history_entry(*history, id); !removed)
      logging::warn(kTarget, "Meeting {}: history entry not deleted: {}", id, removed.error().message);
  }
}

std::expected<void, core::sqlite::Error> delete_meeting_history_entry(const history::HistoryManager& history,
                                                                      std::string_view id) {
  {
    auto db = ORVALO_TRY(history.connect());
    ORVALO_TRY(db.execute("DELETE FROM transcription_history WHERE kind = ?1 AND file_name = ?2", "meeting", id));
  }
  history.emit_history_updated();
  return {};
}

}  // namespace orvalo::managers::meeting
