// The media players the application paused while it talked or listened, and their resumption.
// The pausing side appends the bus name of every player it paused to the paused-player list and
// counts its pauses; resume_paused_media_now empties the list and asks each recorded player to
// play, in the order they were recorded.
//
//   media_control::record_paused_player("org.mpris.MediaPlayer2.vlc");   // the pausing side
//   media_control::resume_paused_media_now();                           // on a background thread
//
// Safe from any thread: the list's mutex is held only while names are added or taken out.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/media_players.h"

namespace orvalo::media_control {

// The process-wide pause count of the media pause.
inline std::atomic<int> MEDIA_PAUSE_COUNT{0};

// Appends a paused player's bus name to the list.
void record_paused_player(std::string bus_name);
// A copy of the list (diagnostics and tests).
std::vector<std::string> paused_players();

// Takes every name out of the list and asks each player to play through `players` (the session
// bus's MPRIS players when null). Results and failures are ignored; nothing runs for an empty list.
void resume_paused_media_now(std::shared_ptr<platform::MediaPlayers> players = nullptr);

}  // namespace orvalo::media_control
