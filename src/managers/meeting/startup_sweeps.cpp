#include "managers/meeting/startup_sweeps.h"

#include <string>
#include <system_error>
#include <vector>

#include "core/sqlite.h"
#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/meeting/meeting_id.h"

namespace orvalo::managers::meeting {
namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib";
}

int remove_interrupted_uploads(const fs::path& db_path, const fs::path& meetings_dir) {
  auto db = history::open_connection(db_path);
  if (!db) return 0;
  std::vector<std::string> ids;
  if (auto stmt = db->prepare("SELECT id FROM meetings WHERE source = ?1 AND status = 'processing'")) {
    if (stmt->bind(1, "upload")) {
      while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        if (auto id = stmt->get<std::string>(0)) ids.push_back(std::move(*id));
      }
    }
  }
  int removed = 0;
  for (const auto& id : ids) {
    auto dir = meeting_dir(meetings_dir, id);
    if (!dir) {
      logging::warn(kTarget, "Meeting {}: id is not a folder name; left alone", id);
      continue;
    }
    const fs::path& folder = *dir;
    std::error_code ec;
    if (fs::exists(folder / "meeting.wav", ec)) continue;
    (void)db->execute("DELETE FROM meeting_segments WHERE meeting_id = ?1", id);
    (void)db->execute("DELETE FROM meetings WHERE id = ?1", id);
    fs::remove_all(folder, ec);
    logging::warn(kTarget, "Meeting {}: upload was interrupted before its audio was saved — removed", id);
    ++removed;
  }
  return removed;
}

int mark_interrupted_meetings(const fs::path& db_path) {
  auto db = history::open_connection(db_path);
  if (!db) return 0;
  auto changed = db->execute("UPDATE meetings SET status = 'interrupted' WHERE status IN ('recording', 'processing')");
  if (!changed || *changed <= 0) return 0;
  logging::warn(kTarget, "Marked {} meeting(s) as interrupted from a previous session", *changed);
  return *changed;
}

}  // namespace orvalo::managers::meeting
