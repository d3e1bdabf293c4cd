// The desktop's media players, over MPRIS on the session bus. A player is addressed only by a bus
// name: its base name ("org.mpris.MediaPlayer2.<name>") or an instance of it
// ("org.mpris.MediaPlayer2.vlc.instance4711"); every call goes to the object /org/mpris/MediaPlayer2.
//
//   auto players = platform::make_mpris_players();
//   for (const auto& name : players->running("org.mpris.MediaPlayer2.vlc"))   // owned names
//     if (players->is_playing(name) && players->pause(name)) ...            // PlaybackStatus "Playing"
//   (void)players->play("org.mpris.MediaPlayer2.vlc");
//
// Nothing but these fixed D-Bus calls is ever made; a name that is not a valid bus name is refused
// before any call. Safe from any thread; each call opens (or reuses) the session bus connection and
// waits at most two seconds for the answer.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::platform {

class MediaPlayers {
 public:
  virtual ~MediaPlayers() = default;
  // The bus names of the running player `base`: `base` itself when it has an owner, then every
  // name on the bus of the form `base`.instance…, in the bus's order. Empty when the bus cannot be
  // reached.
  virtual std::vector<std::string> running(std::string_view base) = 0;
  // Whether the player's org.mpris.MediaPlayer2.Player PlaybackStatus is exactly "Playing"; false
  // when it cannot be read.
  virtual bool is_playing(std::string_view bus_name) = 0;
  // Player.Pause; the error text of the bus when the call fails.
  virtual std::expected<void, std::string> pause(std::string_view bus_name) = 0;
  // Player.Play; the error text of the bus when the call fails.
  virtual std::expected<void, std::string> play(std::string_view bus_name) = 0;
};

// MPRIS on the session bus of the environment (DBUS_SESSION_BUS_ADDRESS).
std::shared_ptr<MediaPlayers> make_mpris_players();

// A recording stand-in for tests: players declared running and playing or not; every call is
// recorded as "running <base>", "state <name>", "pause <name>" or "play <name>". A paused player
// stops playing and a played one plays. `before_call`, when set, runs (outside the lock) before each
// call is answered, so a test can hold a pause cycle half way.
class FakeMediaPlayers final : public MediaPlayers {
 public:
  // Declares a running player under `bus_name` (a base name or an instance of one).
  void add(std::string bus_name, bool playing);
  // Makes the Pause calls to `bus_name` fail.
  void refuse_pause(std::string bus_name);
  void set_before_call(std::function<void(const std::string& call)> hook);
  std::vector<std::string> calls() const;
  bool playing(std::string_view bus_name) const;

  std::vector<std::string> running(std::string_view base) override;
  bool is_playing(std::string_view bus_name) override;
  std::expected<void, std::string> pause(std::string_view bus_name) override;
  std::expected<void, std::string> play(std::string_view bus_name) override;

 private:
  struct Player {
    std::string name;
    bool playing = false;
    bool refuse_pause = false;
  };
  void record(std::string call);
  Player* find(std::string_view name);

  mutable std::mutex mutex_;
  std::vector<Player> players_;
  std::vector<std::string> calls_;
  std::function<void(const std::string&)> before_call_;
};

}  // namespace orvalo::platform
