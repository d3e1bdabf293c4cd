// The bytes of one screenshot handed over by the interface (a file path, or base64 text that may
// be a whole `data:` address), their image kind, and the `data:` address the review window shows.
//
//   auto bytes = vocab_import::read_screenshot_bytes(input);   // "too_large", "unreadable", ...
//   auto address = vocab_import::load_screenshot(path);        // "data:image/png;base64,..."
//
// At most 25 MiB (26,214,400 bytes) per screenshot; a file's size is checked from its metadata
// before anything is read. Only regular files are read (a FIFO or device would block the task).
// Pure apart from the file reads; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocab_import/types.h"

namespace orvalo::vocab_import {

inline constexpr std::uint64_t kMaxScreenshotBytes = 26'214'400;

// `path` when given (the file's bytes), else `data` (the text after its first comma, trimmed,
// decoded as standard base64), else "unreadable". Errors: "too_large", "not a regular file",
// "invalid base64", or the system's text for a file that cannot be read.
std::expected<std::vector<std::uint8_t>, std::string> read_screenshot_bytes(const ScreenshotInput& input);
// "image/png" when the bytes start with 0x89 "PNG", "image/jpeg" for 0xFF 0xD8 0xFF; none otherwise.
std::optional<std::string_view> image_media_type(std::span<const std::uint8_t> bytes);
// "data:" + media type + ";base64," + the bytes in standard base64.
std::string image_data_address(std::string_view media_type, std::span<const std::uint8_t> bytes);
// The file as a `data:` address; "unsupported_format" when it is neither PNG nor JPEG, or the
// error of read_screenshot_bytes.
std::expected<std::string, std::string> load_screenshot(const std::string& path);

}  // namespace orvalo::vocab_import
