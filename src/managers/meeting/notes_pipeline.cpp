/*
 * Takes a finished meeting from the choice of writer to the announced result. start_notes settles
 * cloud or on-device on the caller's thread, then write_meeting_notes runs that writer and shrinks
 * its result to one optional text, stored on the row before the history entry and the events
 * follow. That text is also the link to the sweep: retry_held_meeting_notes finds meetings by the
 * marker, clears it and starts them again.
 */
#include "managers/meeting/notes_pipeline.h"

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "managers/history/database.h"
#include "managers/history/manager.h"
#include "managers/meeting/live_transcription.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/meetings_updated.h"
#include "managers/meeting/records.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell/app.h"

namespace orvalo::managers::meeting {

namespace {
constexpr const char* kTarget = "orvalo_app_lib::managers::meeting";

// Held: refused before sending for being offline, or the connection could not be made.
bool held(const SummaryFailure& failure) {
  // Failures without a send error, and sends that broke after the connection was made, are not
  // held; their text is stored and the sweep passes them by.
  if (!failure.send_error) return false;
  const auto& e = *failure.send_error;
  if (e.kind == cloud_auth::CloudError::Kind::Offline) return true;
  return e.kind == cloud_auth::CloudError::Kind::Network && e.transport && e.transport->is_connect();
}

// The meeting id serves as the entry's file name, so a repeated run addresses the same entry
// instead of adding one.
void update_history(const NotesPipelineContext& context, const std::string& id) {
  if (!context.history) return;
  auto history = context.history();
  if (!history) return;
  auto db = history::open_connection(context.db_path);
  if (!db) return;
  auto row = db->prepare("SELECT title, source, started_at FROM meetings WHERE id = ?1");
  if (!row || !row->bind_all(id)) return;
  auto found = row->step();
  if (!found || !*found) return;
  auto title = row->get<std::optional<std::string>>(0);
  auto source = row->get<std::optional<std::string>>(1);
  auto started = row->get<std::optional<std::int64_t>>(2);
  // A failed read stops here, while a NULL column passes and becomes an empty string or 0. The
  // division drops the last three digits: 1700000000123 is handed on as 1700000000.
  if (!title || !source || !started) return;
  (void)history->upsert_by_file_name(id, title->value_or(""), source->value_or(""), started->value_or(0) / 1000);
}
}  // namespace

NotesPipelineContext notes_pipeline_context(const MeetingManager& manager) {
  shell::App* app = manager.app();
  NotesPipelineContext c;
  c.db_path = manager.db_path;
  c.emitter = app;
  // Holds the manager by reference, so the manager must outlive this context and each copy a
  // queued task keeps.
  c.settings = [&manager] { return manager.settings(); };
  c.cloud = summary_context(manager);
  c.device = OnDeviceNotesContext{.transcription = manager.transcription(), .recap = system_recap_bridge()};
  if (app) {
    c.history = [app] { return app->state().try_get<history::HistoryManager>(); };
    if (auto runtime = app->state().try_get<orvalo::runtime::Runtime>()) {
      c.spawn = [runtime](std::function<void()> task) { runtime->spawn_blocking(std::move(task)); };
    }
  }
  return c;
}

bool notes_use_cloud(const NotesPipelineContext& context, std::string_view meeting_id) {
  auto allowed = meeting_allows_cloud(context.db_path, meeting_id);
  // An unreadable permission counts as a refusal, so the notes then stay on this computer.
  if (!allowed || !*allowed) return false;
  return meetings_use_cloud(context.settings ? context.settings() : settings::get_settings());
}

void start_notes(const NotesPipelineContext& context, const std::string& meeting_id) {
  // Decided before the task is queued: a settings change while it waits does not move this run.
  const bool cloud = notes_use_cloud(context, meeting_id);
  auto task = [context, meeting_id, cloud] { write_meeting_notes(context, meeting_id, cloud); };
  if (context.spawn) context.spawn(std::move(task));
  else task();
}

void write_meeting_notes(const NotesPipelineContext& context, const std::string& meeting_id, bool cloud) {
  // 1-2. The writer and its outcome.
  std::optional<std::string> outcome;
  // An outcome left empty is stored as NULL, so a successful run also clears the error of an
  // earlier one.
  if (cloud) {
    auto done = request_meeting_summary(context.cloud, context.db_path, meeting_id);
    if (!done && held(done.error())) {
      logging::info(kTarget, "Meeting {}: notes wait for a connection ({})", meeting_id, done.error().message);
      outcome = std::string(kHeldNotesMarker);
    } else if (!done) {
      outcome = done.error().message;
    }
  } else if (auto done = write_on_device_notes(context.device, context.db_path, meeting_id); !done) {
    outcome = done.error();
  }
  if (outcome && *outcome != kHeldNotesMarker)
    logging::error(kTarget, "Meeting {}: summary failed: {}", meeting_id, *outcome);

  // 3-4. The row and the history entry; failures are dropped.
  if (auto db = history::open_connection(context.db_path)) {
    (void)db->execute("UPDATE meetings SET status = ?1, summary_error = ?2 WHERE id = ?3", std::string(status::kReady),
                      outcome, meeting_id);
  }
  update_history(context, meeting_id);

  // 5-6. The events.
  if (context.emitter) {
    try {
      context.emitter->emit_to("main", "meeting-state", nlohmann::json{{"id", meeting_id}, {"status", std::string(status::kReady)}});
    } catch (const std::exception&) {
      // A failed send changes nothing.
    }
  }
  emit_meetings_updated(context.emitter);
}

void retry_held_meeting_notes(const std::filesystem::path& db_path,
                              const std::function<void(const std::string&)>& start) {
  auto db = history::open_connection(db_path);
  if (!db) {
    logging::warn(kTarget, "Held meeting notes: cannot open the database: {}", db.error().message);
    return;
  }
  // Collected first, in a scope that ends the SELECT before the updates below touch the same rows
  // through the same connection. A step that fails midway ends the list, and the ids read so far
  // are still handled.
  std::vector<std::string> ids;
  {
    auto rows = db->prepare("SELECT id FROM meetings WHERE status = 'ready' AND summary_error = ?1");
    if (!rows) {
      logging::warn(kTarget, "Held meeting notes: cannot list them: {}", rows.error().message);
      return;
    }
    if (rows->bind_all(std::string(kHeldNotesMarker))) {
      while (true) {
        auto more = rows->step();
        if (!more || !*more) break;
        if (auto id = rows->get<std::string>(0)) ids.push_back(std::move(*id));
      }
    }
  }
  for (const auto& id : ids) {
    auto claimed = db->execute("UPDATE meetings SET summary_error = NULL WHERE id = ?1 AND summary_error = ?2", id,
                               std::string(kHeldNotesMarker));
    // The update matches only while the marker is there. Of two sweeps that both listed a meeting,
    // the second changes 0 rows and skips it. If the connection fails again, write_meeting_notes
    // puts the marker back for a later sweep.
    if (!claimed || *claimed != 1) continue;
    logging::info(kTarget, "Meeting {}: the cloud is reachable again; writing its notes", id);
    start(id);
  }
}

void retry_held_meeting_notes(MeetingManager& manager) {
  retry_held_meeting_notes(manager.db_path, [&manager](const std::string& id) { manager.start_meeting_notes(id); });
}

}  // namespace orvalo::managers::meeting
