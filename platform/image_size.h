// The pixel bound for every image the application decodes (screenshots, meeting images, icons),
// checked from the image's own header before anything is decoded: a small file may declare a huge
// picture (a PNG of 1 MB that declares 20000 x 20000 pixels decodes to gigabytes).
//
//   if (auto size = platform::declared_image_size(bytes); size && !platform::within_pixel_bound(*size)) refuse();
//   ORVALO_TRY_VOID(platform::check_image_file_pixels(icon_path));   // any format gdk-pixbuf reads
//
// The bound is what the largest screens a user has can show at once: two 8K monitors side by side
// (2 x 7680 x 4320 = 66,355,200 pixels), so any screenshot passes; decoded as RGBA that is about
// 265 MB. Pure apart from the file check; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace orvalo::platform {

inline constexpr std::uint64_t kMaxImagePixels = 2ull * 7680 * 4320;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size a PNG (its IHDR) or a JPEG (its first frame header) declares; nullopt for other
// kinds, or a header that is cut off or malformed.
std::optional<ImageSize> declared_image_size(std::span<const std::uint8_t> bytes);

// True when the size is at most kMaxImagePixels pixels (and neither side is zero).
bool within_pixel_bound(ImageSize size);

// The size of the image file `path` declares, read from its header by gdk-pixbuf (every format it
// loads). Errors: "the image is too large" past the bound, "the image could not be decoded" when
// its header cannot be read.
std::expected<void, std::string> check_image_file_pixels(const std::filesystem::path& path);

}  // namespace orvalo::platform
