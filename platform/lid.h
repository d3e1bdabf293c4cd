// Whether the laptop lid is closed, read from the ACPI lid state file ("state:      closed").
// A missing or unreadable file, or any other content, counts as open. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace orvalo::platform {

// The first /proc/acpi/button/lid/*/state file, or `state_file` when given.
bool lid_closed(const std::optional<std::filesystem::path>& state_file = std::nullopt);

}  // namespace orvalo::platform
