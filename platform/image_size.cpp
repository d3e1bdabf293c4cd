#include "platform/image_size.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

namespace orvalo::platform {
namespace {

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }

std::optional<ImageSize> png_size(std::span<const std::uint8_t> b) {
  // Signature (8), chunk length (4), "IHDR", width, height.
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 24) return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i)
    if (b[i] != kSignature[i]) return std::nullopt;
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
  return ImageSize{be32(b, 16), be32(b, 20)};
}

std::optional<ImageSize> jpeg_size(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end, or scan data before any frame
    const std::uint32_t length = be16(b, at + 2);
    if (length < 2) return std::nullopt;
    // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (length < 7 || at + 9 > b.size()) return std::nullopt;
      return ImageSize{be16(b, at + 7), be16(b, at + 5)};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageSize> declared_image_size(std::span<const std::uint8_t> bytes) {
  if (auto png = png_size(bytes)) return png;
  return jpeg_size(bytes);
}

bool within_pixel_bound(ImageSize size) {
  return size.width > 0 && size.height > 0 &&
         std::uint64_t{size.width} * std::uint64_t{size.height} <= kMaxImagePixels;
}

std::expected<void, std::string> check_image_file_pixels(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))  // a FIFO would hold the reader
    return std::unexpected(std::string("the image could not be decoded"));
  gint width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0)
    return std::unexpected(std::string("the image could not be decoded"));
  if (!within_pixel_bound({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}))
    return std::unexpected(std::string("the image is too large"));
  return {};
}

}  // namespace orvalo::platform
