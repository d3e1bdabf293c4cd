// Deep links on this desktop: the "orvalo" URL scheme is claimed by a desktop entry with the
// MimeType x-scheme-handler/orvalo, so the desktop (xdg-open, gio open, the launchers) starts a new
// process with the link as its argument; that process hands it to the running instance
// (second_launch.h) or, when none runs, keeps it as CliArgs::deep_link_url for the start-up check below.
//
// The installed package ships that entry (share/applications/orvalo.desktop): then nothing is
// written in the user's folders. A program run from elsewhere (a build tree, an unpacked archive)
// writes an entry of its own in the user's data folder and makes it the default only where no
// working default is set.
//
//   register_url_scheme_handler(executable);     // setup step, once per start
//   handle_startup_deep_links(app, args);        // setup step, after the main window exists
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "shell/app.h"

namespace orvalo::app {

inline constexpr const char* kUrlSchemeDesktopFile = "com.tesk.orvalo.url-handler.desktop";
inline constexpr const char* kUrlSchemeMime = "x-scheme-handler/orvalo";

// `path` as one argument of a desktop entry's Exec key: as it is when it holds none of the
// characters the quoting rule reserves (so every reader, xdg-open's own included, runs it),
// otherwise double-quoted with the rule's backslashes and the value's own escaping (so a path with
// a space, ", `, $, \\ or % reads back as it is); a path with a control character (which no entry
// can hold) is refused.
std::expected<std::string, std::string> desktop_exec_argument(const std::filesystem::path& path);

// `path` as the value of a string key (TryExec): backslashes doubled, a leading blank escaped;
// refused like desktop_exec_argument for a control character.
std::expected<std::string, std::string> desktop_string_value(const std::filesystem::path& path);

// Whether the program of the entry `file` is installed: its TryExec when it has one, else the
// program of its Exec line (an absolute path, or a name found on $PATH).
bool desktop_entry_program_installed(const std::filesystem::path& file);

// The desktop entry's text for `executable` (Exec for the link's "%u", TryExec the program).
std::expected<std::string, std::string> url_scheme_desktop_entry(const std::filesystem::path& executable);

// An entry of the system's data folders ($XDG_DATA_DIRS, the package's /usr/share among them)
// that claims the scheme and whose program is installed; nullopt when there is none.
std::optional<std::filesystem::path> packaged_url_scheme_handler();

// Makes sure a working entry claims the scheme and returns it. With a packaged one, removes what an
// earlier run wrote in the user's folders (our own entry and a default naming it) and writes
// nothing. Without one, writes <data home>/applications/<kUrlSchemeDesktopFile> (0600, atomically)
// and makes it the default of the scheme in <config home>/mimeapps.list when no default is set or
// the default names no installed entry; a working default is never replaced.
std::expected<std::filesystem::path, std::string> register_url_scheme_handler(const std::filesystem::path& executable);

// The link that launched the application (CliArgs::deep_link_url), when it has our scheme: a
// sign-in link goes to handle_auth_callback, any other to handle_deep_link_urls.
void handle_startup_deep_links(shell::App& app, const cli::CliArgs& args);

}  // namespace orvalo::app
