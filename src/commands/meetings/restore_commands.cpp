#include "commands/meetings/restore_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "commands/meetings/library.h"
#include "managers/history/database.h"
#include "managers/meeting/cloud_restore.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/meetings_updated.h"
#include "shell/app.h"

namespace orvalo::commands {

template <>
inline constexpr std::string_view state_name<managers::meeting::MeetingManager> = "meetingManager";

namespace {

namespace mm = ::orvalo::managers::meeting;
using Manager = State<mm::MeetingManager>;

}  // namespace

std::expected<void, std::string> create_meeting_folder(const std::filesystem::path& db_path, shell::Emitter* emitter,
                                                       std::string_view name) {
  // The name a meeting is filed under is trimmed the same way: a folder made here and a meeting
  // filed into it meet under one name.
  auto bounded = meetings::bounded_folder_argument(std::string(name));
  if (!bounded) return std::unexpected(std::move(bounded).error());
  const std::optional<std::string> trimmed = std::move(*bounded);
  if (!trimmed) return std::unexpected(std::string(kFolderNameEmpty));
  {
    auto db = managers::history::open_connection(db_path);
    if (!db) return std::unexpected(std::move(db).error().message);
    if (auto added = db->execute("INSERT OR IGNORE INTO meeting_folders (name) VALUES (?1)", *trimmed); !added)
      return std::unexpected(std::move(added).error().message);
  }
  mm::emit_meetings_updated(emitter);
  return {};
}

void register_meeting_restore_commands(CommandBodies& bodies) {
  // Task commands: the database and file moves run on the blocking pool.
  bodies.bind<CommandId::import_cloud_meetings>(
      [](Manager manager, std::vector<mm::CloudMeetingRestore> meetings) -> std::expected<std::uint32_t, std::string> {
        return mm::restore_cloud_meetings(*manager, meetings);
      });
  bodies.bind<CommandId::create_meeting_folder>([](Manager manager, std::string name) -> std::expected<void, std::string> {
    return create_meeting_folder(manager->db_path, manager->app(), name);
  });
}

}  // namespace orvalo::commands
