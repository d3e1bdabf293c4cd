// Where a dictation is going: an e-mail, a chat, notes, a code editor or a terminal, decided
// from the application that was frontmost when the recording started, so the polish can write
// for it. Applications are known by their bundle identifier where the desktop has one, else by
// their process or window-class name; for a web browser the window title decides (and a
// browser's web-application window is known by the site in its name).
//
//   auto destination = detect_destination(start_app);     // "email", "chat", ... or none
//   logging::debug(target, "app-aware: surface={}", destination.value_or("None"));
//
// Pure functions; safe from any thread. Nothing here fails: anything unknown gives none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frontmost_app/frontmost_app.h"

namespace orvalo::actions {

// One of "email", "chat", "notes", "code", "terminal"; none when unknown.
using Destination = std::optional<std::string>;

Destination detect_destination(const std::optional<frontmost_app::FrontmostApp>& app);
// By the host of a web address (lower-cased, port kept).
Destination url_destination_kind(std::string_view url);
// By the pieces of a window title between "-", "|", en and em dashes.
Destination title_destination_kind(std::string_view title);

}  // namespace orvalo::actions
