#include "media_control/media_control.h"

#include <mutex>


namespace orvalo::media_control {
namespace {

std::mutex& list_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::string>& list() {
  static auto* v = new std::vector<std::string>;
  return *v;
}

}  // namespace

void record_paused_player(std::string bus_name) {
  std::lock_guard lock(list_mutex());
  list().push_back(std::move(bus_name));
}

std::vector<std::string> paused_players() {
  std::lock_guard lock(list_mutex());
  return list();
}

void resume_paused_media_now(std::shared_ptr<platform::MediaPlayers> players) {
  std::vector<std::string> names;
  {
    std::lock_guard lock(list_mutex());
    names.swap(list());
  }
  if (names.empty()) return;
  if (!players) players = platform::make_mpris_players();
  for (const auto& name : names) (void)players->play(name);  // a player that cannot play is skipped
}

}  // namespace orvalo::media_control
