// The application's capability: which of its five windows may call which shell plugin command,
// and the scopes of the granted file and opener commands. Fixed data, resolved into the
// context's access control once when the context is built (shell/access.h decides the calls).
#pragma once

#include <array>
#include <string_view>

#include "shell/access.h"

namespace orvalo::app {

// The windows the grants name: the main window and the four run-time panels.
inline constexpr std::array<std::string_view, 5> kGrantedWindows = {"main", "recording_overlay", "correction_card",
                                                                     "meeting_notch", "meeting_prompt"};

// Every file below the data folder is readable by pages except these, which hold tokens, the
// account list, the settings and the history; pages reach what they need of them through commands.
inline constexpr std::array<std::string_view, 6> kDeniedDataFiles = {
    "accounts.json", "auth_store.json", "agent_bridge.json", "settings_store.json", "settings_store.json.bak",
    "history.db*"};

// The command scope numbers: 1 for fs exists, 2 for opener open_path (the same two paths).
inline constexpr std::uint32_t kExistsScope = 1;
inline constexpr std::uint32_t kOpenPathScope = 2;

shell::AccessControl application_capability();

// The files pages may show through "asset:" addresses: everything below the data folder and the
// resource folder, without the denied data files above.
shell::ScopeEntries asset_protocol_scope();

}  // namespace orvalo::app
