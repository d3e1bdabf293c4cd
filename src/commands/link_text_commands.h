// The commands of readable text from files and links: normalize_text (plain), extract_file_text
// and fetch_link_text (tasks; the PDF extraction goes to the runtime's blocking pool).
// When the test route is on (core::TestHooks registered), fetch_link_text also takes its test
// configuration from the environment: ORVALO_TEST_LINK_RESOLVE ("host:port:address" entries
// separated by ','), ORVALO_TEST_LINK_CA (a CA bundle) and ORVALO_TEST_LINK_LOOPBACK_HOSTS
// (host names that may lead to loopback, separated by ','). A normal run never reads them.
#pragma once

namespace orvalo::commands {

class CommandBodies;
void register_link_text_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
