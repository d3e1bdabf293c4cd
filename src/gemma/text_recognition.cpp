/*
 * Tries the installed hooks first and the platform engine second, then turns the engine's pixel
 * boxes into fractions of the page. The warm-up goes through recognize_text too, so a scripted
 * recogniser also receives its image.
 */
#include "gemma/text_recognition.h"

#include <mutex>

#include "core/unicode.h"
#include "platform/text_recognition.h"

namespace orvalo::gemma {
namespace {

std::mutex g_hooks_mutex;
TextRecognitionHooks g_hooks;

// Hands out a copy, so a slow hook runs without the mutex and may itself install other hooks.
TextRecognitionHooks hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

}  // namespace

void set_text_recognition_hooks(TextRecognitionHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(hooks);
}

bool text_recognition_supported() {
  if (auto h = hooks(); h.supported) return h.supported();
  return platform::start_text_recognition().has_value();
}

std::expected<std::vector<RecognizedLine>, std::string> recognize_text(std::span<const std::uint8_t> image) {
  if (auto h = hooks(); h.recognize) return h.recognize(image);
  auto page = platform::recognise_text_lines(image);
  if (!page) return std::unexpected("text recognition failed: " + page.error());
  return recognized_lines(std::move(*page));
}

std::vector<RecognizedLine> recognized_lines(platform::RecognisedPage page) {
  std::vector<RecognizedLine> lines;
  // A page without a positive size gives no lines, which also keeps the divisions below from
  // dividing by zero.
  if (page.width <= 0 || page.height <= 0) return lines;
  const double width = page.width;
  const double height = page.height;
  for (auto& line : page.lines) {
    // The trimmed text is only tested for emptiness; the line keeps its outer spaces.
    if (core::unicode_trim(line.text).empty()) continue;
    // On a page 200 wide and 100 high, a line at left 50, top 20 gets x 0.25 and y 0.2.
    lines.push_back({std::move(line.text), line.left / width, line.top / height, line.width / width, line.height / height});
  }
  return lines;
}

void warm_text_recognition() { (void)recognize_text(kWarmUpImage); }

}  // namespace orvalo::gemma
