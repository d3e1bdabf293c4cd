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

// What pages may read below the data folder: the folder itself (to see that it is there, and the
// names in it) and the sound and picture files kept below it (recordings, meeting audio, narrations,
// contact photos and avatars), at any depth. Nothing else: tokens, credentials, the account list,
// the settings, the history, the audit log and the contact profiles stay with the core, and pages
// reach what they need of them through commands. A file the application adds later is unreadable
// to pages until it is named here.
inline constexpr std::array<std::string_view, 14> kPageMediaFiles = {
    "*.wav", "*.mp3", "*.m4a", "*.ogg", "*.opus", "*.flac", "*.webm",
    "*.png", "*.jpg", "*.jpeg", "*.gif", "*.webp", "*.avif", "*.svg"};

// The command scope numbers: 1 for fs exists, 2 for opener open_path (the same two paths).
inline constexpr std::uint32_t kExistsScope = 1;
inline constexpr std::uint32_t kOpenPathScope = 2;

shell::AccessControl application_capability();

// The files pages may show through "asset:" addresses: everything below the resource folder and
// the sound and picture files below the data folder.
shell::ScopeEntries asset_protocol_scope();

}  // namespace orvalo::app
