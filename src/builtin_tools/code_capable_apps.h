// The applications that can run arbitrary code (terminals, script runners, programmable editors):
// the assistant never launches one, and the allowed-apps list never takes one. On this platform
// an application is named by its display name or its desktop-entry id ("org.gnome.Terminal"); the
// list also keeps the macOS names and bundle identifiers, which settings synced from a Mac carry.
// Pure; safe from any thread.
#pragma once

#include <string_view>

namespace orvalo::builtin_tools {

// True when `name_or_id`, trimmed of Unicode white space and lower-cased, equals the name or the
// lower-cased id of one of the listed applications, or is a terminal emulator's window class
// (transforms::is_terminal_emulator). An empty text is never one.
bool is_code_capable_app(std::string_view name_or_id);

}  // namespace orvalo::builtin_tools
