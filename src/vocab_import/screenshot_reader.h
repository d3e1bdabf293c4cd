// Reading vocabularies out of screenshots of another application's dictionary page: each
// screenshot's text is recognised and laid out again as rows and columns, then the on-device
// model with its vision projector reads the entries from that text and the image under a fixed
// reply schema; reversed table pairs are turned and the lists cleaned and merged.
//
//   auto reading = vocab_import::read_vocab_screenshots(images, emitter);   // blocking, minutes
//   if (!reading) show(reading.error());        // "count", "busy", ... or the first failure
//   auto status = vocab_import::vocab_screenshot_status();
//
// One reading at a time per process (gemma::VOCAB_IMPORT_BUSY); screenshots are read in order.
// Progress goes out as "vocab-import-progress" {done, total}. Nothing is stored. Safe from any
// thread; read_vocab_screenshots blocks, so run it on the blocking pool.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vocab_import/types.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::vocab_import {

inline constexpr std::string_view kProgressEvent = "vocab-import-progress";
inline constexpr std::size_t kMaxScreenshots = 20;

// The vocabulary read from `images`, or the refusal ("unsupported", "pack_missing",
// "vision_missing", "count", "busy"), or, when no screenshot could be read, the first failure.
std::expected<ScreenshotReading, std::string> read_vocab_screenshots(const std::vector<ScreenshotInput>& images,
                                                                     shell::Emitter* emitter);

// A model reply read as an ImportedVocab (strictly: only JSON white space around it); the
// parser's message otherwise.
std::expected<ImportedVocab, std::string> parse_vocab_reply(std::string_view reply);

// What the screenshot import can do on this computer. Changes nothing.
VocabScreenshotStatus vocab_screenshot_status();

}  // namespace orvalo::vocab_import
