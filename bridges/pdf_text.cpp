// liborvalo_pdf_text.so: poppler behind the table of src/link_text/pdf_text_bridge.h.
#include <memory>
#include <mutex>
#include <string>

#include <poppler-document.h>
#include <poppler-global.h>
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

std::expected<std::string, std::string> document_text(const std::string& path) {
  install_error_hook();
  last_poppler_error.clear();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    std::string reason = last_poppler_error.empty() ? "the file could not be opened as a PDF document" : last_poppler_error;
    return std::unexpected(std::move(reason));
  }
  if (doc->is_locked()) return std::unexpected(std::string("the document is encrypted"));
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

constexpr orvalo::link_text::PdfTextBridge kTable{.document_text = &document_text};

}  // namespace

extern "C" __attribute__((visibility("default"))) const orvalo::link_text::PdfTextBridge* orvalo_pdf_text_bridge() {
  return &kTable;
}
