#include "media_control/media_control.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/panic.h"
#include "settings/default_bindings.h"

namespace orvalo::media_control {
namespace {

// Leaked on purpose: detached threads may still use them while the process exits.
std::mutex& list_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::string>& list() {
  static auto* v = new std::vector<std::string>;
  return *v;
}
std::mutex& count_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

struct Players {
  std::mutex mutex;
  std::shared_ptr<platform::MediaPlayers> players;
};
Players& players_slot() {
  static auto* p = new Players;
  return *p;
}
std::shared_ptr<platform::MediaPlayers> current_players() {
  auto& slot = players_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.players) slot.players = platform::make_mpris_players();
  return slot.players;
}

// Threads of this module still running.
struct Running {
  std::mutex mutex;
  std::condition_variable idle;
  int threads = 0;
};
Running& running() {
  static auto* r = new Running;
  return *r;
}

void spawn(std::string name, std::function<void()> body) {
  auto& r = running();
  {
    std::lock_guard lock(r.mutex);
    ++r.threads;
  }
  auto done = [] {
    auto& rr = running();
    std::lock_guard lock(rr.mutex);
    --rr.threads;
    rr.idle.notify_all();
  };
  try {
    std::thread([name = std::move(name), body = std::move(body), done] {
      logging::guarded(name, body);
      done();
    }).detach();
  } catch (const std::system_error&) {
    done();
  }
}

void play_each(platform::MediaPlayers& players, const std::vector<std::string>& names) {
  for (const auto& name : names) (void)players.play(name);  // a player that cannot play is skipped
}

void pause_thread() {
  auto players = current_players();
  std::vector<std::string> paused;
  for (const auto& player : MEDIA_PLAYERS) {
    if (!player.bus_name) continue;
    for (const auto& name : players->running(*player.bus_name)) {
      if (!players->is_playing(name)) continue;
      if (players->pause(name)) paused.push_back(name);
    }
  }
  std::lock_guard count(count_mutex());
  if (MEDIA_PAUSE_COUNT.load() > 0) {
    // Added to what the list holds: a cycle that began before this thread ended keeps its players.
    for (auto& name : paused) record_paused_player(std::move(name));
  } else {
    play_each(*players, paused);  // released while pausing: resume what this thread paused
  }
}

// Plays the paused players again, once the last holder has gone.
void resume_thread() {
  // A cycle that began before this thread ran owns the paused players now: its own end
  // resumes them (else music would play again over the new speech or recording).
  std::vector<std::string> names;
  {
    std::lock_guard later(count_mutex());
    if (MEDIA_PAUSE_COUNT.load() > 0) return;
    std::lock_guard lock(list_mutex());
    names.swap(list());
  }
  if (!names.empty()) play_each(*current_players(), names);
}

}  // namespace

void pause_media_players(settings::SettingsAccess& settings, bool speaking) {
  const auto s = settings.get_settings();
  if (!(speaking ? s.duck_other_audio : s.mute_while_recording)) return;
  std::lock_guard count(count_mutex());
  if (MEDIA_PAUSE_COUNT.fetch_add(1) + 1 == 1) spawn("media-pause", pause_thread);
}

void resume_media_players() {
  std::lock_guard count(count_mutex());
  if (MEDIA_PAUSE_COUNT.load() <= 0) return;
  if (MEDIA_PAUSE_COUNT.fetch_sub(1) - 1 == 0) spawn("media-resume", resume_thread);
}

bool release_all_media_pauses() {
  std::lock_guard count(count_mutex());
  if (MEDIA_PAUSE_COUNT.load() <= 0) return false;
  MEDIA_PAUSE_COUNT.store(0);
  spawn("media-resume", resume_thread);
  return true;
}

void set_media_players(std::shared_ptr<platform::MediaPlayers> players) {
  auto& slot = players_slot();
  std::lock_guard lock(slot.mutex);
  slot.players = std::move(players);
}

void record_paused_player(std::string bus_name) {
  std::lock_guard lock(list_mutex());
  for (const auto& n : list()) {
    if (n == bus_name) return;
  }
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
  if (!players) players = current_players();
  play_each(*players, names);
}

bool wait_until_media_idle(std::chrono::milliseconds timeout) {
  auto& r = running();
  std::unique_lock lock(r.mutex);
  return r.idle.wait_for(lock, timeout, [&] { return r.threads == 0; });
}

}  // namespace orvalo::media_control
