// Command bodies of the Google Calendar connection: connect, add, disconnect, list, remove,
// connected and needs-reconnect, over google_calendar/connection.h, and the upcoming meetings
// (google_calendar/upcoming.h). A change of the connection
// starts the next-meeting refresh.
//
// The consent page is opened with the application's link opener (shell::App::open_url), or with
// the ConsentOpener in the state map when one is registered (tests).
#pragma once

#include "google_calendar/connection.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

struct ConsentOpener {
  google_calendar::UrlOpener open;
};

// The opener for a consent or authorisation page: the registered ConsentOpener, else the
// application's link opener (an error when no application is running).
google_calendar::UrlOpener consent_url_opener(CommandContext& ctx);

void register_google_calendar_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
