// The desktop's media players, over MPRIS on the session bus: a player is addressed by its bus
// name ("org.mpris.MediaPlayer2.<name>") and asked to play through the method
// org.mpris.MediaPlayer2.Player.Play on the object /org/mpris/MediaPlayer2.
//
//   auto players = platform::make_mpris_players();
//   (void)players->play("org.mpris.MediaPlayer2.vlc");
//
// Safe from any thread; each call opens (or reuses) the session bus connection and waits at most
// two seconds for the player's answer.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvalo::platform {

class MediaPlayers {
 public:
  virtual ~MediaPlayers() = default;
  // Asks the player at `bus_name` to play; the error text of the bus when it cannot.
  virtual std::expected<void, std::string> play(std::string_view bus_name) = 0;
};

// MPRIS on the session bus of the environment (DBUS_SESSION_BUS_ADDRESS).
std::shared_ptr<MediaPlayers> make_mpris_players();

}  // namespace orvalo::platform
