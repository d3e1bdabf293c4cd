// Screenshot bytes from a path or base64 text, the size limit, the image kinds and the data
// address the review window shows.
#include "vocab_import/screenshot_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "settings_secrets/crypto.h"
#include "support/temp_env.h"

namespace orvalo::vocab_import {
namespace {

namespace fs = std::filesystem;

// The full eight-byte PNG signature and four filler bytes, twelve in all. No IHDR follows, so
// tests built on it exercise the signature and the byte limit, never the pixel bound.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// Each char becomes an unsigned byte, so the text "\xFF" compares equal to the 255 that the reader
// returns.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

class ScreenshotBytes : public ::testing::Test {
 protected:
  // Returns the path of what it wrote under the temporary root. A name may be used again: the
  // pixel test writes shot.png in every round and reads it before the next write.
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = env.root() / name;
    testing::write_file(p, bytes);
    return p;
  }
  testing::TempEnv env;
};

TEST_F(ScreenshotBytes, LoadScreenshotAnswersADataAddressOrAnErrorCode) {
  // Five bytes: base64 ends in one "=".
  EXPECT_EQ(load_screenshot(file("a.jpg", "\xFF\xD8\xFF\xE0J")), "data:image/jpeg;base64,/9j/4Eo=");
  // Twelve bytes make four whole base64 groups, hence sixteen characters and no padding, unlike
  // the five-byte JPEG above.
  EXPECT_EQ(load_screenshot(file("a.png", kPng)), "data:image/png;base64,iVBORw0KGgpyZXN0");
  EXPECT_EQ(load_screenshot(file("a.gif", "GIF89a....")), std::unexpected(std::string("unsupported_format")));
  // Three bytes agree with the PNG signature as far as they go, but a partial match is not enough
  // to name the kind.
  EXPECT_EQ(load_screenshot(file("short", "\x89PN")), std::unexpected(std::string("unsupported_format")));
  // A failed open or stat gives the system's own message here, so callers cannot assume that every
  // error is one of the short codes.
  EXPECT_EQ(load_screenshot((env.root() / "missing.png").string()), std::unexpected(std::string("No such file or directory")));
}

TEST_F(ScreenshotBytes, TheLimitIsCheckedBeforeReading) {
  const fs::path at_limit = file("limit.png", kPng), over = file("over.png", kPng);
  // Growing the file fills it with zeros after the first twelve bytes. The signature stays in
  // place and no IHDR appears, so only the byte count can decide.
  fs::resize_file(at_limit, kMaxScreenshotBytes);
  fs::resize_file(over, kMaxScreenshotBytes + 1);
  auto ok = read_screenshot_bytes({at_limit.string(), std::nullopt});
  ASSERT_TRUE(ok) << ok.error();
  // The number is written out, 25 x 1024 x 1024, so that a changed constant fails here instead of
  // moving the test along with it.
  EXPECT_EQ(ok->size(), 26'214'400u);
  EXPECT_EQ(read_screenshot_bytes({over.string(), std::nullopt}), std::unexpected(std::string("too_large")));
  // Only the metadata was needed: an unreadable file over the limit is still "too_large".
  ::chmod(over.c_str(), 0);
  // Root ignores permission bits, so under root the file would still be readable and the check
  // would prove nothing.
  if (::geteuid() != 0) {
    EXPECT_EQ(read_screenshot_bytes({over.string(), std::nullopt}), std::unexpected(std::string("too_large")));
  }
}

TEST_F(ScreenshotBytes, OnlyRegularFilesAreRead) {
  const fs::path fifo = env.root() / "pipe";
  // Opening a pipe for reading blocks until a writer appears, and none ever does. The kind of file
  // therefore has to be checked before the open, or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_screenshot_bytes({fifo.string(), std::nullopt}), std::unexpected(std::string("not a regular file")));
  EXPECT_EQ(read_screenshot_bytes({env.root().string(), std::nullopt}), std::unexpected(std::string("not a regular file")));
}

// A PNG's IHDR, or a JPEG's frame header, declaring `width` x `height`: the header is all the
// reader needs to judge the picture.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  // The length field holds 13, the size of an IHDR payload. The explicit 8 is needed because the
  // literal starts with a NUL and would otherwise give an empty string.
  std::string b = kPng.substr(0, 8) + std::string("\0\0\0\x0dIHDR", 8);
  // PNG numbers are big-endian, so the top byte goes first: 20000 is written as 00 00 4E 20.
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
  // Five more bytes complete the 13 of the payload. The last four sit where the CRC belongs but
  // are not a computed checksum, so the size has to be read without verifying it.
  return b + std::string("\x08\x00\x00\x00\x00", 5) + "crc!";
}
std::string jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  // The start marker, then a small APP0 segment of length 4 that the reader must step over, then
  // the SOF0 marker with length 11 and 8-bit precision. The count of 13 keeps the embedded NULs.
  std::string b("\xFF\xD8\xFF\xE0\x00\x04JF\xFF\xC0\x00\x0b\x08", 13);
  // JPEG stores the height before the width, the reverse of PNG.
  for (std::uint16_t v : {height, width}) {
    b.push_back(static_cast<char>(v >> 8));
    b.push_back(static_cast<char>(v));
  }
  return b + std::string("\x01\x01\x11\x00", 4);
}

// More pixels than two 8K screens side by side is "too_large", from a file or from data, before
// anything is decoded; the largest real screenshot passes.
TEST_F(ScreenshotBytes, ImagesPastThePixelBoundAreTooLarge) {
  // The bound is 15360 x 4320 = 66,355,200 pixels, inclusive; one more row is refused. 4 x 2^31 is
  // 2^33, which wraps to 0 in 32 bits and would pass if the product were not taken in a wider
  // type. The cut header stops after 20 bytes, with the width present and the height missing.
  const struct {
    const char* what;
    std::string bytes;
    bool refused;
  } cases[] = {
      {"PNG of 20000 x 20000", png_declaring(20000, 20000), true},
      {"PNG of two 8K screens", png_declaring(15360, 4320), false},
      {"PNG one row past them", png_declaring(15360, 4321), true},
      {"PNG of 4 x 2^31 (no overflow)", png_declaring(4, 0x80000000u), true},
      {"JPEG of 20000 x 20000", jpeg_declaring(20000, 20000), true},
      {"JPEG of 7680 x 4320", jpeg_declaring(7680, 4320), false},
      {"a PNG header cut short is left to the decoder", png_declaring(20000, 20000).substr(0, 20), false},
  };
  for (const auto& c : cases) {
    const auto path = file("shot.png", c.bytes);
    // The address says image/png for the JPEG cases too; the bytes come back the same whatever
    // type is declared.
    const auto encoded = "data:image/png;base64," + settings_secrets::base64_encode(bytes_of(c.bytes));
    for (const ScreenshotInput& input : {ScreenshotInput{path.string(), std::nullopt}, ScreenshotInput{std::nullopt, encoded}}) {
      auto got = read_screenshot_bytes(input);
      if (c.refused) {
        EXPECT_EQ(got, std::unexpected(std::string("too_large"))) << c.what;
      } else {
        EXPECT_EQ(got, bytes_of(c.bytes)) << c.what;
      }
    }
    const auto address = load_screenshot(path.string());
    // Only "too_large" is compared. An accepted case may still end in another error without
    // failing here.
    EXPECT_EQ(!address && address.error() == "too_large", c.refused) << c.what;
  }
}

TEST_F(ScreenshotBytes, DataTextPathPriorityAndNeither) {
  const auto png = bytes_of(kPng);
  struct Case {
    const char* what;
    ScreenshotInput input;
    std::expected<std::vector<std::uint8_t>, std::string> expected;
  };
  // Text after a comma is what gets decoded, so "data:,@@@@" fails on its characters, while
  // "/9j/4Eo" fails on its length: seven characters are not a multiple of four.
  const Case cases[] = {
      {"bare base64", {std::nullopt, "iVBORw0KGgpyZXN0"}, png},
      {"a whole data address, trimmed", {std::nullopt, "data:image/png;base64, iVBORw0KGgpyZXN0\n"}, png},
      {"path wins over data", {file("p.png", "\xFF\xD8\xFF"), "iVBORw0KGgpyZXN0"}, bytes_of("\xFF\xD8\xFF")},
      {"not base64", {std::nullopt, "data:,@@@@"}, std::unexpected(std::string("invalid base64"))},
      {"padding missing", {std::nullopt, "/9j/4Eo"}, std::unexpected(std::string("invalid base64"))},
      {"neither", {std::nullopt, std::nullopt}, std::unexpected(std::string("unreadable"))},
  };
  for (const auto& c : cases) EXPECT_EQ(read_screenshot_bytes(c.input), c.expected) << c.what;

  // Decoded data over the limit.
  std::vector<std::uint8_t> big(kMaxScreenshotBytes + 3, 0);
  const std::string text = image_data_address("image/png", big);
  EXPECT_EQ(read_screenshot_bytes({std::nullopt, text}), std::unexpected(std::string("too_large")));
  // At the limit the base64 text is 34,952,536 characters, longer than the limit itself, so it is
  // the decoded size that has to be measured.
  big.resize(kMaxScreenshotBytes);
  // A buffer of zeros is no image and still comes back: read_screenshot_bytes does not judge the
  // kind, which load_screenshot does.
  EXPECT_EQ(read_screenshot_bytes({std::nullopt, image_data_address("image/png", big)})->size(), kMaxScreenshotBytes);
}

}  // namespace
}  // namespace orvalo::vocab_import
