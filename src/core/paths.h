// Where Orvalo keeps its files on Linux, derived from the environment only (HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, TMPDIR), so a test that points those at a
// temporary folder runs isolated.
//
//   application data   $XDG_DATA_HOME/com.tesk.orvalo   (default ~/.local/share/com.tesk.orvalo)
//   logs               <application data>/logs
//   configuration      $XDG_CONFIG_HOME/orvalo          (default ~/.config/orvalo; deployment.json)
//   cache              $XDG_CACHE_HOME/com.tesk.orvalo  (default ~/.cache/com.tesk.orvalo)
//   runtime files      $XDG_RUNTIME_DIR, else a 0700 folder of our own under the temporary folder
//   resources          $ORVALO_RESOURCE_DIR, else the folder above the running executable's bin/, or
//                      its share/orvalo/ when only that holds resources/ (bundled files sit below it:
//                      resources/orvalo_tray_black.png, resources/models/...)
//
// Nothing here creates the data or log folders; runtime_dir() creates its fallback folder.
// All functions read the environment at each call and are safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvalo::core {

inline constexpr const char* kBundleIdentifier = "com.tesk.orvalo";

// The user's home folder: $HOME when set and absolute, else the password database entry.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when absolute, else <home>/.local/share.
std::optional<std::filesystem::path> data_home();

// The application data folder, computed without the desktop shell (for command-line roles too).
std::optional<std::filesystem::path> app_support_dir();

// <application data>/logs.
std::optional<std::filesystem::path> log_dir();

// $XDG_CONFIG_HOME when absolute, else <home>/.config.
std::optional<std::filesystem::path> config_home();

// The application's configuration folder: <config home>/orvalo.
std::optional<std::filesystem::path> app_config_dir();

// $XDG_CACHE_HOME when absolute, else <home>/.cache.
std::optional<std::filesystem::path> cache_home();

// The application's cache folder: <cache home>/com.tesk.orvalo.
std::optional<std::filesystem::path> app_cache_dir();

// The user's temporary folder: $TMPDIR when absolute, else /tmp.
std::filesystem::path temp_dir();

// A folder only this user can reach, for sockets and short-lived files: $XDG_RUNTIME_DIR when it
// is an absolute folder owned by this user, else <temp>/orvalo-<uid>, created 0700 and checked to
// be a real folder owned by this user with no group or other access. Fails with a reason.
std::expected<std::filesystem::path, std::string> runtime_dir();

// The user's Desktop folder: XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (default
// <home>/.config/user-dirs.dirs) when it names an absolute folder ("$HOME/..." or "/..."), else
// <home>/Desktop; nullopt without a home folder. Touches nothing on disk.
std::optional<std::filesystem::path> desktop_dir();

// The user's Downloads folder: XDG_DOWNLOAD_DIR of the same file under the same rules, else
// <home>/Downloads; nullopt without a home folder. Touches nothing on disk.
std::optional<std::filesystem::path> downloads_dir();

// The hand-off socket's file name: the bundle identifier with '.' and '-' as '_', then "_si.sock".
std::string handoff_socket_name();

// runtime_dir() / handoff_socket_name().
std::expected<std::filesystem::path, std::string> handoff_socket_path();

// The application's resource folder, the one every bundled file is resolved in: $ORVALO_RESOURCE_DIR
// when set and not empty, else the folder above the running executable's folder (build/bin/orvalo and
// <prefix>/bin/orvalo give build/ and <prefix>/), or <prefix>/share/orvalo when only that one holds a
// resources/ folder (the installed layout: /usr/bin/orvalo, /usr/share/orvalo/resources/). Fails only
// when the executable cannot be located.
std::expected<std::filesystem::path, std::string> resource_dir();

// resource_dir() / relative, for a bundled file named as "resources/...". The file need not exist.
std::expected<std::filesystem::path, std::string> resolve_resource(const std::filesystem::path& relative);

}  // namespace orvalo::core
