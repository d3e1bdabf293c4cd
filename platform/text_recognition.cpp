#include "platform/text_recognition.h"

#include "platform/bridge_library.h"
#include "platform/image_size.h"
#include "platform/text_recognition_bridge.h"

namespace orvalo::platform {
namespace {

// Tesseract lives in its bridge library, opened the first time an image is read.
std::expected<const TextRecognitionBridge*, std::string> bridge() {
  static const auto table = bridge_table<TextRecognitionBridge>(kTextRecognitionBridgeFile, kTextRecognitionBridgeSymbol);
  return table;
}

}  // namespace

std::expected<void, std::string> start_text_recognition() {
  auto table = bridge();
  if (!table) return std::unexpected(table.error());
  return (*table)->start();
}

std::expected<RecognisedPage, std::string> recognise_text_lines(std::span<const std::uint8_t> image) {
  auto table = bridge();
  if (!table) return std::unexpected(table.error());
  return (*table)->recognise(image, &within_pixel_bound);
}

}  // namespace orvalo::platform
