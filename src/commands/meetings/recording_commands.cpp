/*
 * Binds the meeting recorder's commands to thin lambdas that forward to the one MeetingManager
 * held in the state map. Values and error texts pass through unchanged, so the rules on when a
 * start, stop or pause is allowed belong to the manager. The overlay query is the exception: it
 * builds its own record from the manager's pause state.
 */
#include "commands/meetings/recording_commands.h"

#include "commands/dispatch/dispatcher.h"
#include "commands/meetings/types.h"
#include "managers/meeting/manager.h"

namespace orvalo::commands {

// The specialization has to stand before the first use of State with this manager. It is inline
// because other command files define the same one, and the text must be identical in each of them.
template <>
inline constexpr std::string_view state_name<managers::meeting::MeetingManager> = "meetingManager";

namespace {
namespace mm = ::orvalo::managers::meeting;
}  // namespace

void register_meeting_recording_commands(CommandBodies& bodies) {
  // Task commands run on the blocking pool, where start and stop may block.
  bodies.bind<CommandId::start_meeting>(
      [](State<managers::meeting::MeetingManager> manager, std::optional<std::string> title, std::optional<std::string> source,
         std::optional<std::vector<mm::MeetingAttendee>> attendees, std::optional<std::string> continues,
         std::optional<std::string> call_id,
         std::optional<settings::TranscriptionMode> mode_override) -> std::expected<mm::Meeting, std::string> {
        // Designated initializers must follow the order in which the fields are declared, so
        // reordering that struct breaks this call.
        return manager->start({.title = std::move(title),
                                .source = std::move(source),
                                .attendees = std::move(attendees),
                                .continues = std::move(continues),
                                .call_id = std::move(call_id),
                                .mode_override = mode_override});
      });
  bodies.bind<CommandId::stop_meeting>(
      [](State<managers::meeting::MeetingManager> manager) -> std::expected<mm::Meeting, std::string> { return manager->stop(); });
  bodies.bind<CommandId::cancel_meeting>(
      [](State<managers::meeting::MeetingManager> manager) -> std::expected<void, std::string> { return manager->cancel(); });
  bodies.bind<CommandId::is_meeting_recording>(
      [](State<managers::meeting::MeetingManager> manager) -> std::expected<bool, std::string> { return manager->is_recording(); });
  bodies.bind<CommandId::get_meeting_overlay_state>(
      [](State<managers::meeting::MeetingManager> manager) -> std::expected<meetings::MeetingOverlayState, std::string> {
        meetings::MeetingOverlayState state;
        // The braces fill active, paused and recorded_ms by position. A recording paused after
        // 90000 ms answers {true, true, 90000}; with no pause state the default-constructed record
        // goes out, which is an answer and not an error.
        if (auto pause = manager->pause_state()) state = {true, pause->paused, pause->recorded_ms};
        return state;
      });
  // On the blocking pool: a reprocess transcribes the whole recording before it answers.
  bodies.bind<CommandId::process_meeting_recording>(
      [](State<managers::meeting::MeetingManager> manager, std::string id) -> std::expected<void, std::string> {
        return manager->reprocess(id);
      });
  bodies.bind<CommandId::set_meeting_paused>(
      [](State<managers::meeting::MeetingManager> manager, bool paused) -> std::expected<bool, std::string> {
        return manager->set_paused(paused);
      });
}

}  // namespace orvalo::commands
