/*
 * Turns a file path or base64 text into image bytes, and those into a `data:` address. Input from
 * either source passes a byte limit and then a pixel limit, and the image kind is judged from the
 * leading bytes, not from a file name or a declared type. Failures travel as short error texts
 * that callers hand on unchanged.
 */
#include "vocab_import/screenshot_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "audio_toolkit/text/unicode.h"
#include "core/files.h"
#include "core/unicode.h"
#include "platform/image_size.h"
#include "settings_secrets/crypto.h"

namespace orvalo::vocab_import {
namespace {

namespace fs = std::filesystem;

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path) {
  // The size from the metadata first: a file over the limit needs no reading at all.
  if (struct stat named {}; ::stat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
                            static_cast<std::uint64_t>(named.st_size) > kMaxScreenshotBytes)
    return std::unexpected(std::string("too_large"));
  // Then checked again on the descriptor that is read, whatever was put in the file's place meanwhile.
  auto opened = core::open_regular_file(path);
  // The error is a plain string, so a directory is recognised by comparing it with the system's
  // wording for EISDIR; the two texts must stay equal for this branch to be taken.
  if (!opened && opened.error() == std::strerror(EISDIR)) return std::unexpected(std::string("not a regular file"));
  if (!opened) return std::unexpected(std::move(opened.error()));
  struct CloseFd {
    int fd;
    // Closes the descriptor on each of the returns below, failures included.
    ~CloseFd() { ::close(fd); }
  } keep{*opened};
  struct stat st {};
  if (::fstat(keep.fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxScreenshotBytes) return std::unexpected(std::string("too_large"));
  auto bytes = core::read_descriptor(keep.fd, kMaxScreenshotBytes, static_cast<std::size_t>(st.st_size));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() > kMaxScreenshotBytes) return std::unexpected(std::string("too_large"));  // grew meanwhile
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// "too_large" for an image whose header declares more pixels than any screen shows.
std::expected<std::vector<std::uint8_t>, std::string> within_pixels(std::vector<std::uint8_t> bytes) {
  // A small compressed file can declare a huge picture, so the byte limit alone does not bound the
  // pixels. An image whose size cannot be read from its header passes.
  if (auto size = platform::declared_image_size(bytes); size && !platform::within_pixel_bound(*size))
    return std::unexpected(std::string("too_large"));
  return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const ScreenshotInput& input) {
  // The path wins when both are given; the text is then not looked at.
  if (input.path) return read_file(*input.path);
  if (input.data) {
    std::string_view text = *input.data;
    // "data:image/png;base64,iVBO" leaves "iVBO". The base64 alphabet has no comma, so bare base64
    // is kept whole.
    if (const auto comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
    auto bytes = settings_secrets::base64_decode(core::unicode_trim(text));
    if (!bytes) return std::unexpected(std::string("invalid base64"));
    // The limit counts decoded bytes: 26,214,400 of them take about 35 million base64 characters,
    // so the text itself may be longer than the limit.
    if (bytes->size() > kMaxScreenshotBytes) return std::unexpected(std::string("too_large"));
    return std::move(*bytes);
  }
  return std::unexpected(std::string("unreadable"));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_screenshot_bytes(const ScreenshotInput& input) {
  auto bytes = read_bytes(input);
  if (!bytes) return bytes;
  return within_pixels(std::move(*bytes));
}

std::optional<std::string_view> image_media_type(std::span<const std::uint8_t> b) {
  // The length is tested before any index, so empty or cut-off input gives none.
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
