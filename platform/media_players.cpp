#include "platform/media_players.h"

#include <gio/gio.h>

namespace orvalo::platform {
namespace {

constexpr int kCallTimeoutMs = 2000;

class MprisPlayers final : public MediaPlayers {
 public:
  std::expected<void, std::string> play(std::string_view bus_name) override {
    const std::string name(bus_name);
    if (!g_dbus_is_name(name.c_str())) return std::unexpected("not a bus name: " + name);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return std::unexpected(take(error));
    GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), "/org/mpris/MediaPlayer2",
                                                  "org.mpris.MediaPlayer2.Player", "Play", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return std::unexpected(take(error));
    g_variant_unref(reply);
    return {};
  }

 private:
  static std::string take(GError* error) {
    std::string text = error && error->message ? error->message : "unknown D-Bus error";
    if (error) g_error_free(error);
    return text;
  }
};

}  // namespace

std::shared_ptr<MediaPlayers> make_mpris_players() { return std::make_shared<MprisPlayers>(); }

}  // namespace orvalo::platform
