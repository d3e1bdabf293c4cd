// liborvalo_text_recognition.so: Tesseract and Leptonica behind the table of
// platform/text_recognition_bridge.h. One engine serves the process; it is started on first use
// and kept, and recognitions take turns on it.
#include <cstdlib>
#include <memory>
#include <mutex>

#include <omp.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "platform/text_recognition_bridge.h"

namespace {

using orvalo::platform::ImageSize;
using orvalo::platform::RecognisedPage;
using orvalo::platform::TextLineBox;

std::mutex g_mutex;                               // guards g_engine and every use of it
std::unique_ptr<tesseract::TessBaseAPI> g_engine;  // set once it started

// Tesseract's parallel loops ask for fixed thread counts, and their threads spin while they wait:
// on a busy computer a page then takes many times as long. With dynamic adjustment the runtime
// gives a loop only as many threads as there are idle cores. The setting is the calling thread's.
void follow_the_load() { omp_set_dynamic(1); }

std::expected<void, std::string> start_locked() {
  follow_the_load();
  if (g_engine) return {};
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  if (engine->Init(nullptr, "eng", tesseract::OEM_DEFAULT) != 0) {
    std::string reason = "Tesseract could not load its English data (eng.traineddata)";
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) reason += std::string(" from ") + prefix;
    return std::unexpected(reason);
  }
  engine->SetVariable("debug_file", "/dev/null");  // its warnings about tiny or blank images
  engine->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  g_engine = std::move(engine);
  return {};
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};

std::expected<void, std::string> start() {
  std::lock_guard lock(g_mutex);
  return start_locked();
}

std::expected<RecognisedPage, std::string> recognise(std::span<const std::uint8_t> image, bool (*within_bound)(ImageSize)) {
  std::lock_guard lock(g_mutex);
  if (auto started = start_locked(); !started) return std::unexpected(started.error());
  // The declared size is checked before decoding: a small file may declare a huge picture.
  l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormap = 0;
  if (image.empty() || pixReadHeaderMem(image.data(), image.size(), &format, &width, &height, &bits, &samples, &colormap) != 0)
    return std::unexpected(std::string("the image could not be decoded"));
  if (width <= 0 || height <= 0) return std::unexpected(std::string("the image could not be decoded"));
  if (!within_bound({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}))
    return std::unexpected(std::string("the image is too large"));
  std::unique_ptr<Pix, PixDeleter> pix(pixReadMem(image.data(), image.size()));
  if (!pix) return std::unexpected(std::string("the image could not be decoded"));

  RecognisedPage page;
  page.width = static_cast<int>(pixGetWidth(pix.get()));
  page.height = static_cast<int>(pixGetHeight(pix.get()));
  tesseract::TessBaseAPI& engine = *g_engine;
  engine.SetImage(pix.get());
  if (pixGetXRes(pix.get()) <= 0) engine.SetSourceResolution(96);  // screenshots rarely carry one
  if (engine.Recognize(nullptr) != 0) {
    engine.Clear();
    return std::unexpected(std::string("Tesseract could not recognise the image"));
  }
  std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
  if (it) {
    do {
      if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      TextLineBox line;
      line.text = text.get();
      while (!line.text.empty() && line.text.back() == '\n') line.text.pop_back();
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
      line.left = left;
      line.top = top;
      line.width = right - left;
      line.height = bottom - top;
      page.lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  it.reset();
  engine.Clear();
  return page;
}

constexpr orvalo::platform::TextRecognitionBridge kTable{.start = &start, .recognise = &recognise};

}  // namespace

extern "C" __attribute__((visibility("default"))) const orvalo::platform::TextRecognitionBridge* orvalo_text_recognition_bridge() {
  return &kTable;
}
