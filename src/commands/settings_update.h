// The change step of every settings command: the record is read, changed and saved as one update
// of the store (its lock held from the read to the save), so two commands at the same moment never
// lose each other's change. A failed save is logged "Failed to persist settings: {}" and not
// reported; the caller goes on with its side effects. Safe from any thread.
#pragma once

#include <expected>
#include <string>

#include "settings/settings_store.h"

namespace orvalo::commands {

// The answer of a settings command that cannot fail once its arguments decoded.
using SettingsAnswer = std::expected<void, std::string>;

using settings::store_settings;

}  // namespace orvalo::commands
