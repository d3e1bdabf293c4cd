// Text recognition in images on Tesseract with its English data: the lines of text an image
// holds, each with its box in pixels (origin at the top left). One engine serves the whole
// process; it is started on first use and kept, and recognitions take turns on it.
//
//   if (auto ready = platform::start_text_recognition(); !ready) show(ready.error());
//   auto page = platform::recognise_text_lines(png_bytes);    // blocking
//   for (const auto& line : page->lines) use(line.text, line.left, line.top);
//
// Tesseract reads its data from TESSDATA_PREFIX when set, else from its built-in folder. Page
// layout is "sparse text": widely spaced columns of a table come back as lines of their own.
// Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvalo::platform {

struct TextLineBox {
  std::string text;  // UTF-8 as recognised (Tesseract's line ending removed); may be blank
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct RecognisedPage {
  int width = 0;   // the image's size in pixels
  int height = 0;
  std::vector<TextLineBox> lines;  // in the engine's reading order
};

// Starts the engine when it is not running yet. Error: why it cannot start, for example
// "Tesseract could not load its English data (eng.traineddata)", or "could not load <file>: ..."
// when the bridge library that carries Tesseract (text_recognition_bridge.h) cannot be opened.
std::expected<void, std::string> start_text_recognition();

// The text lines of a PNG or JPEG image. Errors: the start error, "the image could not be
// decoded", "the image is too large" (its header declares more than kMaxImagePixels of
// image_size.h; nothing is decoded), "Tesseract could not recognise the image".
std::expected<RecognisedPage, std::string> recognise_text_lines(std::span<const std::uint8_t> image);

}  // namespace orvalo::platform
