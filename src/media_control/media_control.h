// Pausing the media players that play while the application talks or listens, and starting them
// again afterwards. Overlapping users share one pause through a hold count: the players are paused
// when the first holder arrives and resumed when the last one leaves. Only players that were
// playing and that this application paused are resumed.
//
//   media_control::pause_media_players(settings, /*speaking=*/true);   // a speech starts
//   ...
//   media_control::resume_media_players();                            // it ends
//
// The players are the MPRIS players of MEDIA_PLAYERS on the session bus (set_media_players puts
// another implementation in their place). All player calls run on detached threads, never on the
// caller's; pause_media_players and resume_media_players return at once.
//
// Locks: the hold count's mutex is taken before the paused list's; the pause thread resumes its own
// players under the count's mutex when the pause was released meanwhile. Safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media_players.h"

namespace orvalo::settings {
class SettingsAccess;
}

namespace orvalo::media_control {

// A player application and its MPRIS bus name on this desktop (none for the players that have no
// Linux version).
struct MediaPlayer {
  std::string_view app;
  std::optional<std::string_view> bus_name;
};
inline constexpr std::array<MediaPlayer, 6> MEDIA_PLAYERS{{
    {"Spotify", "org.mpris.MediaPlayer2.spotify"},
    {"Music", std::nullopt},
    {"Podcasts", std::nullopt},
    {"TV", std::nullopt},
    {"VLC", "org.mpris.MediaPlayer2.vlc"},
    {"IINA", std::nullopt},
}};

// The number of current holders of the pause (changed only under its mutex; read freely).
inline std::atomic<int> MEDIA_PAUSE_COUNT{0};

// Adds a holder when the setting for the case is on (`duck_other_audio` while speaking,
// `mute_while_recording` while recording); the first holder starts the pause thread. Nothing
// when the setting is off.
void pause_media_players(settings::SettingsAccess& settings, bool speaking);
// Removes a holder; the last one starts the resume thread. Nothing when the count is 0.
void resume_media_players();
// Drops every holder at once (ducking was switched off): a count above 0 becomes 0 and the resume
// thread starts, and true is answered; nothing when the count is 0. Returns without waiting.
bool release_all_media_pauses();

// The players addressed from now on (null: the session bus's MPRIS players).
void set_media_players(std::shared_ptr<platform::MediaPlayers> players);

// Adds a paused player's bus name to the list (once: a name already listed is not added again).
void record_paused_player(std::string bus_name);
// A copy of the list (diagnostics and tests).
std::vector<std::string> paused_players();

// Takes every name out of the list and asks each player to play through `players` (the current
// players when null). Results and failures are ignored; nothing runs for an empty list.
void resume_paused_media_now(std::shared_ptr<platform::MediaPlayers> players = nullptr);

// Waits until no pause or resume thread runs; false on timeout (tests and shutdown).
bool wait_until_media_idle(std::chrono::milliseconds timeout);

}  // namespace orvalo::media_control
