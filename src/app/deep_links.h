// Links of the application's URL scheme "orvalo" delivered to the running application: a meeting
// link (orvalo://meeting/<id>) opens that meeting in the main window, a sign-in link
// (orvalo://auth/callback?...) carries the browser sign-in's answer to the web interface.
//
// On this desktop a link arrives as an argument of a new process (the x-scheme-handler/orvalo
// desktop entry), which hands it to the running instance; links that launched the application
// are checked by the start-up step:
//   for (auto& url : startup_links) if (!handle_auth_callback(app, url)) handle_deep_link_urls(app, json);
//
// Links are logged with scheme, host and path only, never their query or fragment. Neither
// handler keeps state; both are safe from any thread (window work is posted by the shell).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace orvalo::app {

inline constexpr const char* kOpenMeetingEvent = "open-meeting";
inline constexpr const char* kAuthCallbackEvent = "auth-callback";

// The parts of an absolute URL "scheme://host/path?query#fragment" (scheme lower-cased, the
// rest as written); nullopt when the text is not such a URL.
struct LinkParts {
  std::string scheme;
  std::string host;
  std::string path;
  bool operator==(const LinkParts&) const = default;
};
std::optional<LinkParts> parse_link(std::string_view url);

// "scheme://host/path" of `url` for the log (query and fragment left out), or "<unreadable link>".
std::string loggable_link(std::string_view url);

// The meeting id of a meeting link (the path without its leading '/', not percent-decoded), or
// nullopt when `url` is not one.
std::optional<std::string> meeting_id_of(std::string_view url);

// Whether `url` is a sign-in link: scheme "orvalo", host "auth", path exactly "/callback".
bool is_auth_callback(std::string_view url);

// A sign-in link is sent whole to the main window as auth-callback and the window is shown;
// returns true then (also without a main window), false (silently) for any other link.
bool handle_auth_callback(shell::App& app, std::string_view url);

// The deep-link event: `payload` is a JSON array of URL strings; an unreadable payload is dropped
// silently. Each meeting link sends open-meeting and shows the main window; each sign-in link goes
// to handle_auth_callback; anything else logs "Ignored deep link with unexpected scheme/path: {}".
void handle_deep_link_urls(shell::App& app, std::string_view payload);

}  // namespace orvalo::app
