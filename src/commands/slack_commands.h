// Command bodies of the Slack connection: connect (the authorisation page opened with the
// application's link opener, or the ConsentOpener in the state map when one is registered),
// disconnect and status, over slack/slack.h; and the contact profiles (contact_cache).
#pragma once

namespace orvalo::commands {

class CommandBodies;

void register_slack_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
