/*
 * Binds the bin, deletion and system audio commands to lambdas that take the meeting manager and,
 * where needed, a meeting id. The lambdas decide nothing themselves: the bin and deletion work is
 * done by free functions of the meeting module, whose result or error text is passed on as it is.
 */
#include "commands/meetings/bin_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "managers/meeting/bin.h"
#include "managers/meeting/bin_view.h"
#include "managers/meeting/manager.h"

namespace orvalo::commands {

// Has to be declared before anything instantiates this name for MeetingManager; C++ does not allow
// a specialization after the first use that would instantiate the general template.
template <>
inline constexpr std::string_view state_name<managers::meeting::MeetingManager> = "meetingManager";

namespace {
namespace mm = ::orvalo::managers::meeting;
using Manager = State<mm::MeetingManager>;
}  // namespace

void register_meeting_bin_commands(CommandBodies& bodies) {
  // Task commands: file moves, flushes and the database run on the blocking pool.
  bodies.bind<CommandId::bin_meeting>(
      [](Manager manager, std::string id) -> std::expected<void, std::string> { return mm::bin_meeting(*manager, id); });
  bodies.bind<CommandId::erase_binned_meeting>([](Manager manager, std::string id) -> std::expected<void, std::string> {
    return mm::erase_binned_meeting(*manager, id);
  });
  bodies.bind<CommandId::get_recently_deleted_meetings>(
      [](Manager manager) -> std::expected<std::vector<mm::BinnedMeeting>, std::string> {
        return mm::list_recently_deleted(*manager);
      });
  bodies.bind<CommandId::restore_binned_meeting>([](Manager manager, std::string id) -> std::expected<void, std::string> {
    return mm::restore_binned_meeting(*manager, id);
  });
  bodies.bind<CommandId::delete_meeting>(
      [](Manager manager, std::string id) -> std::expected<void, std::string> { return mm::delete_meeting(*manager, id); });
  // Asks the manager directly; the plain answer becomes the success value, so this lambda itself
  // produces no error text.
  bodies.bind<CommandId::meeting_system_audio_available>(
      [](Manager manager) -> std::expected<bool, std::string> { return manager->system_audio_available(); });
}

}  // namespace orvalo::commands
