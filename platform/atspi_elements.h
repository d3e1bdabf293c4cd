// AT-SPI 2 reads behind DesktopFocus, through libatspi: the focused element of an application and
// its text, caret, selection and attributes. libatspi keeps one connection and caches of its own,
// so every call into it runs on the thread that owns the default main context (the GTK thread
// while the shell runs; see atspi_session.h), whichever thread asks; its messaging timeout is
// 400 ms (`atspi_set_timeout`). libatspi's cache of an application is cleared before its focus is
// looked up, so the states read are not older than the call. (Switching the cache off instead
// makes libatspi's own event handlers call the bus from inside its dispatch, which deadlocks.)
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/call_evidence.h"
#include "platform/desktop_focus.h"

namespace orvalo::platform::atspi {

inline constexpr int kMessagingTimeoutMs = 400;

// The element with the focused state inside the active window (else any window) of the
// application that runs as `pid`; the reason when there is none. This process's own windows are
// never read this way (the reason says so).
std::expected<std::unique_ptr<AccessibleElement>, std::string> focused_element_of(std::int32_t pid);
// The application that runs as `pid` as a tree of texts, each call into the application
// answering within `timeout` (at most kMessagingTimeoutMs); none when it is not on the bus.
std::unique_ptr<AccessibleTextNode> application_text_tree(std::int32_t pid, std::chrono::milliseconds timeout);
// Whether the accessibility bus is reachable and its registry answers.
bool bus_answers();

// Character offset `chars` of UTF-8 `text` as a UTF-16 code-unit offset (past the end: the
// text's whole UTF-16 length).
std::int64_t utf16_offset(const std::string& text, std::int64_t chars);

}  // namespace orvalo::platform::atspi
