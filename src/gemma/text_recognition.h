// Text recognition in images: one record per recognised line, its box given as fractions of the
// image's width and height from the top-left corner. The screenshot reader and the meeting image
// analysis lay these lines out again as rows and columns. The engine is the platform's
// (platform/text_recognition.h); tests may put a scripted recogniser in its place.
//
//   auto lines = gemma::recognize_text(bytes);     // blocking: run it on the blocking pool
//   if (!lines) fail(lines.error());               // "text recognition failed: {}"
//   gemma::warm_text_recognition();                // loads the engine on the blank warm-up image
//
// Safe from any thread; recognitions take turns on the one engine.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orvalo::platform {
struct RecognisedPage;
}

namespace orvalo::gemma {

struct RecognizedLine {
  std::string text;  // as recognised, not trimmed
  double x = 0;      // left edge
  double y = 0;      // top edge
  double width = 0;
  double height = 0;

  bool operator==(const RecognizedLine&) const = default;
};

// One white pixel, 8-bit RGB: the image the warm-up recognises.
inline constexpr std::array<std::uint8_t, 69> kWarmUpImage = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
    0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xff, 0xff, 0x3f, 0x00, 0x05, 0xfe, 0x02, 0xfe, 0x0d,
    0xef, 0x46, 0xb8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

using TextRecognizer = std::function<std::expected<std::vector<RecognizedLine>, std::string>(std::span<const std::uint8_t>)>;

// What stands in for the platform engine in tests; empty members use the engine.
struct TextRecognitionHooks {
  TextRecognizer recognize;            // replaces recognize_text's whole work
  std::function<bool()> supported;     // replaces text_recognition_supported
};
void set_text_recognition_hooks(TextRecognitionHooks hooks);

// Whether text recognition works on this computer (Tesseract starts with its English data).
bool text_recognition_supported();

// The lines of a PNG or JPEG image in the engine's order, blank lines dropped, text untrimmed;
// an image without text gives an empty list. Error: "text recognition failed: {}" with the reason.
std::expected<std::vector<RecognizedLine>, std::string> recognize_text(std::span<const std::uint8_t> image);

// The engine's lines of one page as fractions of its size: blank lines dropped, text kept as it is.
std::vector<RecognizedLine> recognized_lines(platform::RecognisedPage page);

// Recognises the warm-up image and discards the result and any error.
void warm_text_recognition();

}  // namespace orvalo::gemma
