// Resuming the players the application paused, over MPRIS on a private session bus: a fake player
// in this process owns two bus names and counts the Play calls each receives.
#include "media_control/media_control.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "settings/default_bindings.h"
#include "support/desktop_session.h"

namespace orvalo::media_control {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.mpris.MediaPlayer2.Player'><method name='Play'/><method name='Pause'/>"
    "<property name='PlaybackStatus' type='s' access='read'/></interface></node>";

// A player owning `names` on its own connection; Play, Pause and reads of PlaybackStatus counted
// per name ("<name>.Play", "<name>.Pause", "<name>.PlaybackStatus"). Pause makes it "Paused", Play
// "Playing".
class FakePlayer {
 public:
  explicit FakePlayer(std::vector<std::string> names, std::string status = "Stopped")
      : names_(std::move(names)) {
    for (const auto& n : names_) status_[n] = status;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      GError* error = nullptr;
      for (const auto& name : names_) {
        // One connection per name, so each Play says which name it was sent to.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus) break;
        auto* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakePlayer::on_call, &FakePlayer::on_get, nullptr, {}};
        auto* slot = new Slot{this, name};
        g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", node->interfaces[0], &vtable, slot, nullptr,
                                          nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", name.c_str(), 4u), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        connections_.push_back(bus);
      }
      {
        std::lock_guard lock(mutex_);
        ready_ = true;
      }
      g_main_loop_run(loop_);
      for (auto* c : connections_) g_object_unref(c);
      g_main_context_pop_thread_default(context_);
    });
    while (true) {
      std::lock_guard lock(mutex_);
      if (ready_) break;
    }
  }
  ~FakePlayer() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  std::map<std::string, int> plays() {
    std::lock_guard lock(mutex_);
    return plays_;
  }

 private:
  struct Slot {
    FakePlayer* player;
    std::string name;
  };
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer user) {
    auto* slot = static_cast<Slot*>(user);
    {
      std::lock_guard lock(slot->player->mutex_);
      slot->player->plays_[slot->name + "." + method]++;
      slot->player->status_[slot->name] = std::string_view(method) == "Pause" ? "Paused" : "Playing";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer user) {
    auto* slot = static_cast<Slot*>(user);
    std::lock_guard lock(slot->player->mutex_);
    slot->player->plays_[slot->name + "." + property]++;
    return g_variant_new_string(slot->player->status_[slot->name].c_str());
  }

  std::vector<std::string> names_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::vector<GDBusConnection*> connections_;
  std::mutex mutex_;
  bool ready_ = false;
  std::map<std::string, int> plays_;
  std::map<std::string, std::string> status_;
};

TEST(MediaResume, EveryRecordedPlayerGetsPlayOnceAndTheListEmpties) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("MediaResume.EveryRecordedPlayerGetsPlayOnceAndTheListEmpties");
  FakePlayer player({"org.mpris.MediaPlayer2.fakeone", "org.mpris.MediaPlayer2.faketwo"});
  resume_paused_media_now();  // nothing recorded: nothing asked
  record_paused_player("org.mpris.MediaPlayer2.fakeone");
  record_paused_player("org.mpris.MediaPlayer2.gone");  // not on the bus: skipped
  record_paused_player("not a bus name; rm -rf /");     // refused before any call
  record_paused_player("org.mpris.MediaPlayer2.faketwo");
  resume_paused_media_now();
  EXPECT_TRUE(paused_players().empty());
  EXPECT_EQ(player.plays(), (std::map<std::string, int>{{"org.mpris.MediaPlayer2.fakeone.Play", 1},
                                                         {"org.mpris.MediaPlayer2.faketwo.Play", 1}}));
  resume_paused_media_now();  // the list is empty again: no second Play
  EXPECT_EQ(player.plays().size(), 2u);
  EXPECT_EQ(player.plays()["org.mpris.MediaPlayer2.fakeone.Play"], 1);
}

class Settings final : public settings::SettingsAccess {
 public:
  settings::AppSettings get_settings() override { return {}; }  // duck_other_audio on by default
  void write_settings(settings::AppSettings) override {}
};

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(MediaPausingOnTheBus, APlayingSpotifyIsPausedAndPlayedAgainAStoppedOneIsOnlyAsked) {
  if (!testing::in_desktop_session())
    return testing::run_in_desktop_session("MediaPausingOnTheBus.APlayingSpotifyIsPausedAndPlayedAgainAStoppedOneIsOnlyAsked");
  Settings settings;
  const std::string spotify = "org.mpris.MediaPlayer2.spotify";
  {
    FakePlayer player({spotify}, "Playing");
    pause_media_players(settings, true);
    ASSERT_TRUE(eventually([&] { return player.plays()[spotify + ".Pause"] == 1; }));
    ASSERT_TRUE(wait_until_media_idle(std::chrono::seconds(10)));
    EXPECT_EQ(paused_players(), std::vector<std::string>{spotify});
    resume_media_players();
    ASSERT_TRUE(eventually([&] { return player.plays()[spotify + ".Play"] == 1; }));
    ASSERT_TRUE(wait_until_media_idle(std::chrono::seconds(10)));
    EXPECT_EQ(player.plays(), (std::map<std::string, int>{
                                  {spotify + ".PlaybackStatus", 1}, {spotify + ".Pause", 1}, {spotify + ".Play", 1}}));
  }
  {
    FakePlayer player({spotify}, "Stopped");
    pause_media_players(settings, true);
    ASSERT_TRUE(eventually([&] { return player.plays()[spotify + ".PlaybackStatus"] == 1; }));
    ASSERT_TRUE(wait_until_media_idle(std::chrono::seconds(10)));
    resume_media_players();
    ASSERT_TRUE(wait_until_media_idle(std::chrono::seconds(10)));
    EXPECT_EQ(player.plays(), (std::map<std::string, int>{{spotify + ".PlaybackStatus", 1}}));
    EXPECT_EQ(MEDIA_PAUSE_COUNT.load(), 0);
  }
}

}  // namespace
}  // namespace orvalo::media_control
