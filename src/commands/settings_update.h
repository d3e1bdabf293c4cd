// The change step of every settings command: the record is read, changed and saved as one update
// of the store (its lock held from the read to the save), so two commands at the same moment never
// lose each other's change. A failed save is logged "Failed to persist settings: {}" and answered
// with that text: the caller returns it (the interface shows it) and runs no side effect of a
// change that was not kept. Safe from any thread.
#pragma once

#include <expected>
#include <string>

#include "settings/settings_store.h"

namespace orvalo::commands {

// The answer of a settings command: success, a refusal, or the failed save.
using SettingsAnswer = std::expected<void, std::string>;

using settings::store_settings;

}  // namespace orvalo::commands
