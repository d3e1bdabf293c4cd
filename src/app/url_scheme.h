// Deep links on this desktop: the "orvalo" URL scheme is claimed by a desktop entry with the
// MimeType x-scheme-handler/orvalo, so the desktop starts a new process with the link as its
// argument; that process hands it to the running instance (second_launch.h) or, when none runs,
// keeps it as CliArgs::deep_link_url for the start-up check below.
//
//   register_url_scheme_handler(executable);     // setup step, once per start
//   handle_startup_deep_links(app, args);        // setup step, after the main window exists
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "cli/cli.h"
#include "shell/app.h"

namespace orvalo::app {

inline constexpr const char* kUrlSchemeDesktopFile = "com.tesk.orvalo.url-handler.desktop";

// `path` as one argument of a desktop entry's Exec key: double-quoted, with the quoting rule's
// backslashes and the value's own escaping (so a path with ", `, $, \\ or % reads back as it is);
// a path with a control character (which no entry can hold) is refused.
std::expected<std::string, std::string> desktop_exec_argument(const std::filesystem::path& path);

// The desktop entry's text for `executable` (Exec quoted, "%u" for the link).
std::expected<std::string, std::string> url_scheme_desktop_entry(const std::filesystem::path& executable);

// Writes <data home>/applications/<kUrlSchemeDesktopFile> (0600, atomically) and makes it the
// default handler of x-scheme-handler/orvalo in <config home>/mimeapps.list when no default is
// set there. Returns the entry's path or the reason it could not be written.
std::expected<std::filesystem::path, std::string> register_url_scheme_handler(const std::filesystem::path& executable);

// The link that launched the application (CliArgs::deep_link_url), when it has our scheme: a
// sign-in link goes to handle_auth_callback, any other to handle_deep_link_urls.
void handle_startup_deep_links(shell::App& app, const cli::CliArgs& args);

}  // namespace orvalo::app
