#include "platform/media_players.h"

#include <gio/gio.h>

namespace orvalo::platform {
namespace {

constexpr int kCallTimeoutMs = 2000;
constexpr const char* kObject = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";

std::string take(GError* error) {
  std::string text = error && error->message ? error->message : "unknown D-Bus error";
  if (error) g_error_free(error);
  return text;
}

struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Bus = std::unique_ptr<GDBusConnection, Unref>;
using Variant = std::unique_ptr<GVariant, Unref>;

class MprisPlayers final : public MediaPlayers {
 public:
  std::vector<std::string> running(std::string_view base_view) override {
    const std::string base(base_view);
    std::vector<std::string> names;
    if (!g_dbus_is_name(base.c_str())) return names;
    auto bus = session();
    if (!bus) return names;
    auto owned = call(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                      g_variant_new("(s)", base.c_str()));
    if (owned) {
      gboolean has = FALSE;
      g_variant_get(owned->get(), "(b)", &has);
      if (has) names.push_back(base);
    }
    auto listed = call(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                       nullptr);
    if (!listed) return names;
    GVariantIter* iter = nullptr;
    g_variant_get(listed->get(), "(as)", &iter);
    const std::string prefix = base + ".instance";
    const gchar* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) {
      const std::string_view n(name);
      if (n.starts_with(prefix) && g_dbus_is_name(name)) names.emplace_back(n);
    }
    g_variant_iter_free(iter);
    return names;
  }

  bool is_playing(std::string_view bus_name) override {
    const std::string name(bus_name);
    if (!g_dbus_is_name(name.c_str())) return false;
    auto bus = session();
    if (!bus) return false;
    auto reply = call(*bus, name.c_str(), kObject, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", kPlayer, "PlaybackStatus"));
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    bool playing = false;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      playing = std::string_view(g_variant_get_string(value, nullptr)) == "Playing";
    if (value) g_variant_unref(value);
    return playing;
  }

  std::expected<void, std::string> pause(std::string_view bus_name) override { return player_call(bus_name, "Pause"); }
  std::expected<void, std::string> play(std::string_view bus_name) override { return player_call(bus_name, "Play"); }

 private:
  static std::expected<Bus, std::string> session() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return std::unexpected(take(error));
    return Bus(bus);
  }

  // One method call; `args` (floating) is consumed. The error text when it fails.
  static std::expected<Variant, std::string> call(const Bus& bus, const char* dest, const char* object,
                                                  const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), dest, object, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) return std::unexpected(take(error));
    return Variant(reply);
  }

  static std::expected<void, std::string> player_call(std::string_view bus_name, const char* method) {
    const std::string name(bus_name);
    if (!g_dbus_is_name(name.c_str())) return std::unexpected("not a bus name: " + name);
    auto bus = session();
    if (!bus) return std::unexpected(bus.error());
    auto reply = call(*bus, name.c_str(), kObject, kPlayer, method, nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
  }
};

}  // namespace

std::shared_ptr<MediaPlayers> make_mpris_players() { return std::make_shared<MprisPlayers>(); }

void FakeMediaPlayers::add(std::string bus_name, bool playing) {
  std::lock_guard lock(mutex_);
  players_.push_back({std::move(bus_name), playing, false});
}

void FakeMediaPlayers::refuse_pause(std::string bus_name) {
  std::lock_guard lock(mutex_);
  if (auto* p = find(bus_name)) p->refuse_pause = true;
}

void FakeMediaPlayers::set_before_call(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  before_call_ = std::move(hook);
}

std::vector<std::string> FakeMediaPlayers::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeMediaPlayers::playing(std::string_view bus_name) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : players_) {
    if (p.name == bus_name) return p.playing;
  }
  return false;
}

FakeMediaPlayers::Player* FakeMediaPlayers::find(std::string_view name) {
  for (auto& p : players_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

void FakeMediaPlayers::record(std::string call) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    hook = before_call_;
  }
  if (hook) hook(call);
}

std::vector<std::string> FakeMediaPlayers::running(std::string_view base) {
  record("running " + std::string(base));
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  const std::string prefix = std::string(base) + ".instance";
  for (const auto& p : players_) {
    if (p.name == base) names.insert(names.begin(), p.name);
    else if (p.name.starts_with(prefix)) names.push_back(p.name);
  }
  return names;
}

bool FakeMediaPlayers::is_playing(std::string_view bus_name) {
  record("state " + std::string(bus_name));
  return playing(bus_name);
}

std::expected<void, std::string> FakeMediaPlayers::pause(std::string_view bus_name) {
  record("pause " + std::string(bus_name));
  std::lock_guard lock(mutex_);
  auto* p = find(bus_name);
  if (!p) return std::unexpected(std::string("no such player"));
  if (p->refuse_pause) return std::unexpected(std::string("the player refused"));
  p->playing = false;
  return {};
}

std::expected<void, std::string> FakeMediaPlayers::play(std::string_view bus_name) {
  record("play " + std::string(bus_name));
  std::lock_guard lock(mutex_);
  auto* p = find(bus_name);
  if (!p) return std::unexpected(std::string("no such player"));
  p->playing = true;
  return {};
}

}  // namespace orvalo::platform
