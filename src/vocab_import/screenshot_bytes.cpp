#include "vocab_import/screenshot_bytes.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "audio_toolkit/text/unicode.h"
#include "settings_secrets/crypto.h"

namespace orvalo::vocab_import {
namespace {

namespace fs = std::filesystem;

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (!fs::is_regular_file(status)) return std::unexpected(std::string("not a regular file"));
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > kMaxScreenshotBytes) return std::unexpected(std::string("too_large"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size);
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > kMaxScreenshotBytes) return std::unexpected(std::string("too_large"));  // grew meanwhile
  }
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  return bytes;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_screenshot_bytes(const ScreenshotInput& input) {
  if (input.path) return read_file(*input.path);
  if (input.data) {
    std::string_view text = *input.data;
    if (const auto comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
    auto bytes = settings_secrets::base64_decode(audio_toolkit::text::trim(text));
    if (!bytes) return std::unexpected(std::string("invalid base64"));
    if (bytes->size() > kMaxScreenshotBytes) return std::unexpected(std::string("too_large"));
    return std::move(*bytes);
  }
  return std::unexpected(std::string("unreadable"));
}

std::optional<std::string_view> image_media_type(std::span<const std::uint8_t> b) {
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "image/png";
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "image/jpeg";
  return std::nullopt;
}

std::string image_data_address(std::string_view media_type, std::span<const std::uint8_t> bytes) {
  return "data:" + std::string(media_type) + ";base64," + settings_secrets::base64_encode(bytes);
}

std::expected<std::string, std::string> load_screenshot(const std::string& path) {
  auto bytes = read_screenshot_bytes(ScreenshotInput{path, std::nullopt});
  if (!bytes) return std::unexpected(bytes.error());
  auto media = image_media_type(*bytes);
  if (!media) return std::unexpected(std::string("unsupported_format"));
  return image_data_address(*media, *bytes);
}

}  // namespace orvalo::vocab_import
