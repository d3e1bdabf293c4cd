// The pixel bound of decoded images: the sizes PNG and JPEG headers declare, the bound of two 8K
// screens, text recognition refusing a picture past it before decoding, and icon files.
#include "platform/image_size.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/text_recognition.h"
#include "support/temp_env.h"

namespace orvalo::platform {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string error_of(const std::expected<void, std::string>& r) { return r ? std::string("<ok>") : r.error(); }

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return be32(static_cast<std::uint32_t>(data.size())) + body +
         be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG declaring width x height (8-bit grey): its signature, IHDR, one small IDAT (one row of
// zeros, far short of the picture) and IEND. The header is well formed; the data would not do.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5)) + chunk("IDAT", idat) +
         chunk("IEND", "");
}

// SOI, an APP0 segment of `app_bytes` payload, then a baseline frame header.
std::string jpeg_header(std::uint16_t width, std::uint16_t height, std::size_t app_bytes = 2, char sof = '\xC0') {
  std::string b("\xFF\xD8\xFF\xE0", 4);
  b += static_cast<char>((app_bytes + 2) >> 8);
  b += static_cast<char>(app_bytes + 2);
  b += std::string(app_bytes, 'J');
  b += std::string("\xFF", 1) + sof + std::string("\x00\x0b\x08", 3);
  b += {static_cast<char>(height >> 8), static_cast<char>(height), static_cast<char>(width >> 8),
        static_cast<char>(width)};
  return b + std::string("\x01\x01\x11\x00", 4);
}

TEST(ImageSize, DeclaredSizesOfPngAndJpegHeaders) {
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } cases[] = {
      {"PNG", png_header(640, 230), std::pair{640u, 230u}},
      {"PNG of 2^32 - 1 x 1", png_header(0xFFFFFFFFu, 1), std::pair{0xFFFFFFFFu, 1u}},
      {"PNG cut in its IHDR", png_header(640, 230).substr(0, 23), std::nullopt},
      {"PNG whose first chunk is not IHDR", std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IDAT" + be32(1) + be32(1),
       std::nullopt},
      {"JPEG baseline", jpeg_header(1920, 1080), std::pair{1920u, 1080u}},
      {"JPEG progressive after a long APP0", jpeg_header(800, 600, 300, '\xC2'), std::pair{800u, 600u}},
      {"JPEG: a Huffman table (C4) is no frame", jpeg_header(800, 600, 2, '\xC4'), std::nullopt},
      {"JPEG cut in its frame header", jpeg_header(800, 600).substr(0, 12), std::nullopt},
      {"GIF", "GIF89a\x10\x00\x10\x00", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = declared_image_size(bytes_of(c.bytes));
    ASSERT_EQ(got.has_value(), c.size.has_value()) << c.what;
    if (got) EXPECT_EQ(std::pair(got->width, got->height), *c.size) << c.what;
  }
}

TEST(ImageSize, TheBoundIsTwoEightKScreens) {
  EXPECT_EQ(kMaxImagePixels, 66'355'200u);
  EXPECT_TRUE(within_pixel_bound({15360, 4320}));
  EXPECT_TRUE(within_pixel_bound({4320, 15360}));
  EXPECT_FALSE(within_pixel_bound({15360, 4321}));
  EXPECT_FALSE(within_pixel_bound({20000, 20000}));
  EXPECT_FALSE(within_pixel_bound({0xFFFFFFFFu, 0xFFFFFFFFu}));  // no overflow
  EXPECT_FALSE(within_pixel_bound({0, 10}));
}

// The header alone decides: a PNG declaring 20000 x 20000 is refused without being decoded (the
// benchmark text_recognition_bench sends a real one and prints the time and peak memory).
TEST(ImageSize, TextRecognitionRefusesAPicturePastTheBound) {
  if (!start_text_recognition()) GTEST_SKIP() << "no English data for Tesseract";
  auto refused = recognise_text_lines(bytes_of(png_header(20000, 20000)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the image is too large");
  auto garbage = recognise_text_lines(bytes_of("not an image"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "the image could not be decoded");
}

TEST(ImageSize, IconFilesAreCheckedFromTheirHeader) {
  testing::TempEnv env;
  const auto huge = env.root() / "huge.png";
  testing::write_file(huge, png_header(20000, 20000));
  EXPECT_EQ(error_of(check_image_file_pixels(huge)), "the image is too large");
  const auto small = env.root() / "small.png";
  testing::write_file(small, png_header(64, 64));
  EXPECT_TRUE(check_image_file_pixels(small));
  const auto fifo = env.root() / "icon.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of(check_image_file_pixels(fifo)), "the image could not be decoded");  // at once
  EXPECT_EQ(error_of(check_image_file_pixels(env.root() / "missing.png")), "the image could not be decoded");
}

}  // namespace
}  // namespace orvalo::platform
