// The entry points of liborvalo_text_recognition.so, the bridge that carries Tesseract and
// Leptonica (bridge_library.h); text_recognition.h is their caller's view.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/image_size.h"
#include "platform/text_recognition.h"

namespace orvalo::platform {

inline constexpr const char* kTextRecognitionBridgeFile = "liborvalo_text_recognition.so";
inline constexpr const char* kTextRecognitionBridgeSymbol = "orvalo_text_recognition_bridge";

struct TextRecognitionBridge {
  // start_text_recognition() of text_recognition.h.
  std::expected<void, std::string> (*start)();
  // recognise_text_lines() of text_recognition.h; `within_bound` judges the size the image's
  // header declares before anything is decoded.
  std::expected<RecognisedPage, std::string> (*recognise)(std::span<const std::uint8_t> image,
                                                          bool (*within_bound)(ImageSize));
};

}  // namespace orvalo::platform

extern "C" const orvalo::platform::TextRecognitionBridge* orvalo_text_recognition_bridge();
