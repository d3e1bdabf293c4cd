/*
 * Connects the Zoom commands to the sign-in, broker and API functions that do the work. Each body
 * is a thin call that hands on its arguments and, except for the plain status query, the context's
 * emitter; error texts go back to the page unchanged. The participant import also needs the
 * meeting manager, from which it takes just the database path.
 */
#include "commands/zoom_commands.h"

#include <cstdint>
#include <utility>

#include "commands/dispatch/dispatcher.h"
#include "core/json/usize.h"
#include "commands/google_calendar_commands.h"
#include "managers/meeting/manager.h"
#include "zoom_api/import.h"
#include "zoom_api/instances.h"
#include "zoom_broker/connection.h"
#include "zoom_broker/status.h"
#include "zoom_sign_in/sign_in.h"

namespace orvalo::commands {

// Must stand before anything that uses state_name for this type, such as the import's State
// parameter below: a specialisation declared after the template was instantiated for the type is
// ill-formed.
template <>
inline constexpr std::string_view state_name<managers::meeting::MeetingManager> = "meetingManager";

void register_zoom_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::connect_zoom>([](CommandContext& ctx) -> std::expected<void, std::string> {
    return zoom_sign_in::connect_zoom(consent_url_opener(ctx), ctx.emitter);
  });
  bodies.bind<CommandId::zoom_status>([]() -> zoom::ZoomStatus { return zoom_broker::zoom_connection_status(); });
  bodies.bind<CommandId::validate_zoom_connection>(
      [](CommandContext& ctx) -> std::expected<zoom::ZoomStatus, std::string> {
        return zoom_broker::validate_zoom_connection(ctx.emitter);
      });
  bodies.bind<CommandId::disconnect_zoom>(
      [](CommandContext& ctx) -> std::expected<void, std::string> { return zoom_broker::disconnect_zoom(ctx.emitter); });
  bodies.bind<CommandId::zoom_meeting_instances>(
      [](CommandContext& ctx, std::string meeting) -> std::expected<std::vector<zoom::ZoomInstance>, std::string> {
        return zoom_api::zoom_meeting_instances(meeting, ctx.emitter);
      });
  bodies.bind<CommandId::import_zoom_participants>(
      [](CommandContext& ctx, State<managers::meeting::MeetingManager> manager, std::string id,
         std::string uuid) -> std::expected<core::json::Usize, std::string> {
        // A count of pointer width: the interface's bindings name it `usize`.
        auto added = zoom_api::import_zoom_participants(manager->db_path, id, uuid, ctx.emitter);
        if (!added) return std::unexpected(std::move(added.error()));
        // An import that added 3 participants answers Usize{3}. A failed one has returned above,
        // so there is a value to dereference.
        return core::json::Usize{static_cast<std::uint64_t>(*added)};
      });
}

}  // namespace orvalo::commands
