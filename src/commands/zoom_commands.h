// Command bodies of the Zoom sign-in (zoom_sign_in/sign_in.h; Zoom's page is opened with the
// consent opener of google_calendar_commands.h), the connection's status, validation and
// disconnect (zoom_broker/connection.h, zoom_broker/status.h), and of the meeting-instance
// listing and the participant import (zoom_api/instances.h, zoom_api/import.h).
#pragma once

namespace orvalo::commands {

class CommandBodies;

// Binds connect_zoom, zoom_status, validate_zoom_connection, disconnect_zoom,
// zoom_meeting_instances and import_zoom_participants.
void register_zoom_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
