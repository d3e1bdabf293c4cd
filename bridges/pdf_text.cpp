// liborvalo_pdf_text.so: poppler behind the table of src/link_text/pdf_text_bridge.h.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include "link_text/pdf_text_bridge.h"

namespace {

// poppler reports its errors through one process-wide hook; each thread keeps the last message
// it produced, which is the one that explains its own failed load.
thread_local std::string last_poppler_error;

void on_poppler_error(const std::string& message, void*) { last_poppler_error = message; }

void install_error_hook() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(&on_poppler_error, nullptr); });
}

std::expected<std::unique_ptr<poppler::document>, std::string> load(const std::string& path) {
  install_error_hook();
  last_poppler_error.clear();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    std::string reason = last_poppler_error.empty() ? "the file could not be opened as a PDF document" : last_poppler_error;
    return std::unexpected(std::move(reason));
  }
  if (doc->is_locked()) return std::unexpected(std::string("the document is encrypted"));
  return doc;
}

std::expected<std::string, std::string> document_text(const std::string& path) {
  auto loaded = load(path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const auto& doc = *loaded;
  std::string out;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const auto utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    out.append(utf8.begin(), utf8.end());
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
  }
  return out;
}

std::string read_and_remove(const std::string& file) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(file.c_str());
  return bytes;
}

std::expected<std::vector<std::string>, std::string> page_images(const std::string& path, int max_pages, double dpi,
                                                                 const std::string& work_folder) {
  const auto formats = poppler::image::supported_image_formats();
  if (std::find(formats.begin(), formats.end(), "png") == formats.end())
    return std::unexpected(std::string("PNG images cannot be written here"));
  auto loaded = load(path);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const auto& doc = *loaded;
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_gray8);
  std::vector<std::string> out;
  const int pages = std::min(doc->pages(), std::max(max_pages, 0));
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    poppler::image drawn = page ? renderer.render_page(page.get(), dpi, dpi) : poppler::image();
    const std::string file = work_folder + "/page-" + std::to_string(i + 1) + ".png";
    out.push_back(drawn.is_valid() && drawn.save(file, "png") ? read_and_remove(file) : std::string());
  }
  return out;
}

constexpr orvalo::link_text::PdfTextBridge kTable{.document_text = &document_text, .page_images = &page_images};

}  // namespace

extern "C" __attribute__((visibility("default"))) const orvalo::link_text::PdfTextBridge* orvalo_pdf_text_bridge() {
  return &kTable;
}
