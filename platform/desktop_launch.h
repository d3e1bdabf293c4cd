// The installed desktop applications (GIO's view of the desktop entries in the XDG data folders):
// listing them for a name lookup, and starting one by its desktop-file id. A start goes through
// GIO from the entry's Exec line, never through a shell. Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_launcher.h"

namespace orvalo::platform {

// Every installed entry that has an id, in GIO's order.
std::vector<LaunchableEntry> installed_launchable_entries();

// Starts the entry whose id is `id` (with or without ".desktop"): true once started, false when
// no such entry is installed, or the reason the start failed.
std::expected<bool, std::string> launch_desktop_entry(std::string_view id);

}  // namespace orvalo::platform
