// The application a reading (or a dictation) is for, as the history records it: a snapshot of the
// frontmost application, and the icon record of that application. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontmost_app/frontmost_app.h"

namespace orvalo::managers::history {
class HistoryManager;
}

namespace orvalo::read_aloud {

// The frontmost application: all fields absent when there is none, the process id only when
// positive; our own window ("orvalo" in any ASCII case, without a bundle id) gets our bundle id.
frontmost_app::FrontmostApp frontmost_app_snapshot();

// Stores the icon of an application in the background, for a known process id and a known
// bundle identifier other than our own. This desktop has no bundle identifiers: an application
// without one is keyed by its name (the name its history rows carry), except our own ("orvalo"
// in any ASCII case); with neither nothing is stored.
void record_app_icon(managers::history::HistoryManager& history, const std::optional<std::string>& bundle_id,
                     const std::optional<std::string>& name, std::optional<std::int32_t> pid);

}  // namespace orvalo::read_aloud
