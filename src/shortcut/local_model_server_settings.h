// The bodies of the three settings commands for the user's own model app on this computer: the
// switch, the base address and the model name. The address is checked and normalised before
// anything is loaded (only this computer is accepted) and nothing is sent to it; the stored form
// is the answer. The switch (turned on) and the model (while the switch is on) start one warm-up
// request through `spawn` after the save, with the stored address and model, and never wait for
// it; a stored address that the check refuses (edited by hand) starts nothing. No event is sent.
//
//   auto stored = shortcut::change_local_model_server_url(" localhost:1234 ");  // "http://localhost:1234/v1"
//   if (!stored) return stored.error();                                         // "not_local", "invalid"
//
// Each change is one update of the store; a failed save is logged and answered as "Failed to
// persist settings: {}", with no warm-up. Safe from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "local_server/local_server.h"
#include "shortcut/settings_commands.h"

namespace orvalo::shortcut {

SettingsAnswer change_local_model_server_enabled(bool enabled, const local_server::Spawn& spawn);
// The normalised address, or the refusal's code ("not_local", "invalid") with nothing stored.
std::expected<std::string, std::string> change_local_model_server_url(std::string_view url);
// Stored trimmed of white space (only white space stores the empty text, which starts nothing).
SettingsAnswer change_local_model_server_model(std::string_view model, const local_server::Spawn& spawn);

}  // namespace orvalo::shortcut
