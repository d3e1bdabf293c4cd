// The private files of the Zoom module: created with mode 0600 and flushed to the device before
// they count as written. A replaced file goes through a temporary file beside it, named with a
// fresh random token (`<stem>.<43 characters>.tmp`, created only if absent), and a rename, so a
// failure leaves the previous file byte for byte.
//
// Threading: safe from any thread; callers hold the Zoom operation lock.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvalo::zoom {

// Replaces `target` with `content` through the temporary file and a rename (the folder is then
// flushed too). `failure` is answered for any fault after the name is drawn, and the temporary
// file is deleted; kNoRandom when no name can be drawn.
std::expected<void, std::string> replace_private_file(const std::filesystem::path& target, std::string_view content,
                                                      std::string_view failure);
// Creates or truncates `path` (0600), writes `content` and flushes it; false on any fault.
bool write_private_file(const std::filesystem::path& path, std::string_view content);

// Test seam: called with the temporary file's path just before the rename (nullptr: none).
void set_replace_observer(std::function<void(const std::filesystem::path& temporary)> observer);

}  // namespace orvalo::zoom
