#include "commands/meetings/import_commands.h"

#include <exception>

#include "commands/dispatch/dispatcher.h"
#include "commands/meetings/types.h"
#include "managers/history/manager.h"
#include "managers/meeting/file_import.h"
#include "managers/meeting/granola_cache_import.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/upload/recording_import.h"
#include "managers/meeting/wispr_import.h"
#include "meeting_import/preview.h"
#include "shell/app.h"

namespace orvalo::commands {

template <>
inline constexpr std::string_view state_name<managers::meeting::MeetingManager> = "meetingManager";

namespace {

namespace mi = ::orvalo::meeting_import;
namespace mm = ::orvalo::managers::meeting;
using Report = std::expected<mm::GranolaImportReport, std::string>;

// The meeting manager's history.db, the history manager when there is one, the caller's emitter.
mm::ImportTarget import_target(CommandContext& ctx, const managers::meeting::MeetingManager& meetings) {
  return mm::ImportTarget{.db_path = meetings.db_path,
                          .history = ctx.state.try_get<managers::history::HistoryManager>(),
                          .emitter = ctx.emitter};
}

// The body of an import task; an import that throws still answers with a text.
template <typename F>
Report run_import(F&& import) {
  try {
    return import();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Import task failed: ") + e.what());
  }
}

// What the recording import and its worker use of the meeting manager and the application.
mm::upload::RecordingImportContext recording_import_context(CommandContext& ctx,
                                                            const std::shared_ptr<managers::meeting::MeetingManager>& meetings) {
  return mm::upload::RecordingImportContext{
      .storage = mm::MeetingStorage{.db_path = meetings->db_path,
                                    .meetings_dir = meetings->meetings_dir,
                                    .app = meetings->app() != nullptr ? meetings->app()
                                                                      : dynamic_cast<shell::App*>(ctx.emitter)},
      // The worker thread keeps the manager alive while it transcribes.
      .transcribe = [meetings](const mm::MeetingStorage&, std::string_view id) {
        return meetings->transcribe_meeting_audio(std::string(id));
      }};
}

}  // namespace

void register_meeting_import_commands(CommandBodies& bodies) {
  // Runs as a task on the blocking pool; a parse that throws still answers with a text.
  bodies.bind<CommandId::preview_meeting_import>(
      [](mi::ImportSource source, std::string path,
         std::optional<std::string> self_name) -> std::expected<mi::ImportPreview, std::string> {
        try {
          return mi::preview_meeting_import(source, path, self_name);
        } catch (const std::exception& e) {
          return std::unexpected(std::string("Preview task failed: ") + e.what());
        }
      });
  bodies.bind<CommandId::import_meeting_file>([](CommandContext& ctx, State<managers::meeting::MeetingManager> meetings,
                                                 mi::ImportSource source, std::string path,
                                                 std::optional<std::string> self_name) -> Report {
    return run_import([&] {
      const auto labels = mm::import_labels(source);
      return mm::insert_imported_meetings(import_target(ctx, *meetings), source, path, self_name, labels.source,
                                          labels.id_prefix);
    });
  });
  bodies.bind<CommandId::meeting_upload_extensions>([] {
    return std::vector<std::string>(mm::upload::kUploadExtensions.begin(), mm::upload::kUploadExtensions.end());
  });
  // Runs as a task; an import that throws answers with the exception's text.
  bodies.bind<CommandId::import_meeting_recording>(
      [](CommandContext& ctx, State<managers::meeting::MeetingManager> meetings,
         std::string path) -> std::expected<mm::Meeting, std::string> {
        try {
          return mm::upload::import_recording_as_meeting(recording_import_context(ctx, meetings.value), path);
        } catch (const std::exception& e) {
          return std::unexpected(std::string(e.what()));
        }
      });
  bodies.bind<CommandId::wispr_library_found>([] { return mm::wispr_library_found(); });
  bodies.bind<CommandId::import_wispr_meetings>([](CommandContext& ctx, State<managers::meeting::MeetingManager> meetings) -> Report {
    return run_import([&] { return mm::read_wispr_meetings(import_target(ctx, *meetings)); });
  });
  bodies.bind<CommandId::import_granola_meetings>(
      [](CommandContext& ctx, State<managers::meeting::MeetingManager> meetings) -> Report {
        return run_import([&] { return mm::read_granola_cache(import_target(ctx, *meetings)); });
      });
}

}  // namespace orvalo::commands
