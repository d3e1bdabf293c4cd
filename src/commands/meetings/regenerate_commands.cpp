#include "commands/meetings/regenerate_commands.h"

#include <algorithm>

#include "commands/dispatch/dispatcher.h"
#include "managers/meeting/manager.h"
#include "managers/meeting/records.h"

namespace orvalo::commands {

template <>
inline constexpr std::string_view state_name<managers::meeting::MeetingManager> = "meetingManager";

void register_meeting_regenerate_commands(CommandBodies& bodies) {
  // Nothing is checked here: an unknown id still answers null, and each call starts one step.
  bodies.bind<CommandId::regenerate_meeting_summary>(
      [](State<managers::meeting::MeetingManager> manager, std::string id) -> std::expected<void, std::string> {
        manager->start_meeting_notes(id);
        return {};
      });
}

bool has_processing_meeting(std::vector<managers::meeting::Meeting> meetings) {
  return std::ranges::any_of(meetings, [](const managers::meeting::Meeting& m) {
    return m.status == managers::meeting::status::kProcessing;
  });
}

}  // namespace orvalo::commands
