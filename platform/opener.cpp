#include "platform/opener.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/spawn.h"

namespace orvalo::platform {
namespace {

class ProgramOpener final : public Opener {
 public:
  explicit ProgramOpener(std::string program) : program_(std::move(program)) {}

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    // An absolute path starts with '/', so the program can never read it as an option.
    if (path.empty() || !path.is_absolute()) return std::unexpected("not an absolute path: " + path.string());
    return spawn(path.string());
  }

  std::expected<void, std::string> open_address(const std::string& address) override {
    if (address.empty() || address.front() == '-') return std::unexpected("not an address: " + address);
    return spawn(address);
  }

  std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override {
    if (path.empty() || !path.is_absolute()) return std::unexpected("not an absolute path: " + path.string());
    if (show_in_file_manager(path)) return {};
    return open_path(path.parent_path());
  }

 private:
  // Asks the session's file manager service to show `path` selected; false when none answers.
  static bool show_in_file_manager(const std::filesystem::path& path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      g_clear_error(&error);
      return false;
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    bool shown = false;
    if (uri) {
      const gchar* uris[] = {uri, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
          &error);
      shown = reply != nullptr;
      if (reply) g_variant_unref(reply);
      g_clear_error(&error);
      g_free(uri);
    }
    g_object_unref(bus);
    return shown;
  }

  std::expected<void, std::string> spawn(const std::string& target) {
    auto spawned = core::spawn_process({.argv = {program_, target},
                                        .lookup = core::PathLookup::SearchPath,
                                        .input = core::ChildStream::null()});
    if (!spawned) return std::unexpected(program_ + ": " + std::strerror(spawned.error()));
    const pid_t pid = *spawned;

    // The handler may run for a long time (or hand over and exit at once); only reap it.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return {};
  }

  std::string program_;
};

}  // namespace

std::unique_ptr<Opener> make_program_opener(std::string program) {
  return std::make_unique<ProgramOpener>(std::move(program));
}

}  // namespace orvalo::platform
