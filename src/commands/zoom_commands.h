// Command bodies of the Zoom connection's status, validation and disconnect
// (zoom_broker/connection.h, zoom_broker/status.h), and of the meeting-instance listing and the
// participant import (zoom_api/instances.h, zoom_api/import.h).
#pragma once

namespace orvalo::commands {

class CommandBodies;

// Binds zoom_status, validate_zoom_connection, disconnect_zoom, zoom_meeting_instances and
// import_zoom_participants.
void register_zoom_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
