#include "core/paths.h"

#include <fstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvalo::core {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

// True when `path` is a real folder (not a link) owned by this user.
bool owned_folder(const std::filesystem::path& path, bool require_private) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return !require_private || (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<std::filesystem::path> app_support_dir() {
  auto base = data_home();
  if (!base) return std::nullopt;
  return *base / kBundleIdentifier;
}

std::optional<std::filesystem::path> log_dir() {
  auto app = app_support_dir();
  if (!app) return std::nullopt;
  return *app / "logs";
}

std::optional<std::filesystem::path> config_home() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> app_config_dir() {
  auto base = config_home();
  if (!base) return std::nullopt;
  return *base / "orvalo";
}

std::optional<std::filesystem::path> cache_home() {
  if (auto xdg = absolute_env("XDG_CACHE_HOME")) return xdg;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".cache";
}

std::optional<std::filesystem::path> app_cache_dir() {
  auto base = cache_home();
  if (!base) return std::nullopt;
  return *base / kBundleIdentifier;
}

std::filesystem::path temp_dir() {
  if (auto t = absolute_env("TMPDIR")) return *t;
  return "/tmp";
}

std::expected<std::filesystem::path, std::string> runtime_dir() {
  if (auto xdg = absolute_env("XDG_RUNTIME_DIR"); xdg && owned_folder(*xdg, false)) return *xdg;
  auto dir = temp_dir() / ("orvalo-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  if (!owned_folder(dir, true)) {
    return std::unexpected(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

std::string handoff_socket_name() {
  std::string id = kBundleIdentifier;
  for (char& c : id) {
    if (c == '.' || c == '-') c = '_';
  }
  return id + "_si.sock";
}

std::expected<std::filesystem::path, std::string> handoff_socket_path() {
  auto dir = runtime_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / handoff_socket_name();
}

std::expected<std::filesystem::path, std::string> resource_dir() {
  if (const char* dir = std::getenv("ORVALO_RESOURCE_DIR"); dir != nullptr && *dir != '\0') return std::filesystem::path(dir);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot read the location of the running executable: " + ec.message());
  const std::filesystem::path prefix = exe.parent_path().parent_path();
  // An installation that keeps its data apart from its programs (/usr/bin/orvalo with
  // /usr/share/orvalo/resources) has no resources/ beside bin/.
  if (!std::filesystem::is_directory(prefix / "resources", ec)) {
    std::filesystem::path shared = prefix / "share" / "orvalo";
    if (std::filesystem::is_directory(shared / "resources", ec)) return shared;
  }
  return prefix;
}

std::expected<std::filesystem::path, std::string> resolve_resource(const std::filesystem::path& relative) {
  auto dir = resource_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / relative;
}

namespace {

// The folder user-dirs.dirs names under `key` (such as "XDG_DESKTOP_DIR") when it is "$HOME/..."
// or absolute, else <home>/<fallback>; nullopt without a home folder.
std::optional<std::filesystem::path> user_dir(std::string_view key_name, std::string_view fallback) {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  std::filesystem::path config = *home / ".config";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') config = xdg;
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  const std::string key = std::string(key_name) + "=\"";
  std::optional<std::filesystem::path> named;
  while (std::getline(in, line)) {
    if (!line.starts_with(key)) continue;
    const auto close = line.find('"', key.size());
    if (close == std::string::npos) continue;
    std::string value = line.substr(key.size(), close - key.size());
    if (value.starts_with("$HOME")) {
      const std::string rest = value.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;
      named = rest.empty() ? *home : *home / rest.substr(1);
    } else if (value.starts_with('/')) {
      named = std::filesystem::path(value);
    }
  }
  return named ? *named : *home / std::string(fallback);
}

}  // namespace

std::optional<std::filesystem::path> desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

std::optional<std::filesystem::path> downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

}  // namespace orvalo::core
