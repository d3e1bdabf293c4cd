// A media player on the session bus of the test (DBUS_SESSION_BUS_ADDRESS, e.g. a private
// dbus-run-session): it owns `names` at /org/mpris/MediaPlayer2, one connection per name (so each
// call says which name it was sent to), and counts per name the Play and Pause calls and the
// reads of PlaybackStatus ("<name>.Play", "<name>.Pause", "<name>.PlaybackStatus"). Pause makes
// it "Paused", Play "Playing".
//
//   FakeMprisPlayer player({"org.mpris.MediaPlayer2.spotify"}, "Playing");
//   ... player.plays()["org.mpris.MediaPlayer2.spotify.Play"] ...
//
// Its calls are answered on a thread of its own; plays() is safe from any thread.
#pragma once

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvalo::testing {

inline constexpr const char* kMprisIntrospection =
    "<node><interface name='org.mpris.MediaPlayer2.Player'><method name='Play'/><method name='Pause'/>"
    "<property name='PlaybackStatus' type='s' access='read'/></interface></node>";

class FakeMprisPlayer {
 public:
  explicit FakeMprisPlayer(std::vector<std::string> names, std::string status = "Stopped")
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
        auto* node = g_dbus_node_info_new_for_xml(kMprisIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeMprisPlayer::on_call, &FakeMprisPlayer::on_get, nullptr, {}};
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
  ~FakeMprisPlayer() {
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
    FakeMprisPlayer* player;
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

}  // namespace orvalo::testing
