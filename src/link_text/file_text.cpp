#include "link_text/file_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "audio_toolkit/text/unicode.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "link_text/normalize.h"
#include "runtime/await_blocking.h"

namespace orvalo::link_text {
namespace {

namespace fs = std::filesystem;

// poppler reports its errors through one process-wide hook; each thread keeps the last message
// it produced, which is the one that explains its own failed load.
thread_local std::string last_poppler_error;

void on_poppler_error(const std::string& message, void*) { last_poppler_error = message; }

void install_error_hook() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(&on_poppler_error, nullptr); });
}

std::expected<std::string, std::string> read_utf8_file(const fs::path& path) {
  auto opened = core::open_regular_file(path);  // a FIFO would hold the task thread for ever
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto bytes = core::read_descriptor(*opened, SIZE_MAX);
  ::close(*opened);
  if (!bytes) return bytes;
  if (!core::is_valid_utf8(*bytes)) return std::unexpected(std::string(core::kInvalidUtf8Text));
  return bytes;
}

}  // namespace

std::string file_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  if (!core::is_valid_utf8(ext)) return {};
  return audio_toolkit::text::to_lower(ext);
}

std::expected<std::string, std::string> extract_pdf_text(const fs::path& path) {
  install_error_hook();
  last_poppler_error.clear();
  // The extractor opens by name: hand it the regular file we opened, never what the name may be.
  auto opened = core::open_regular_file(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } keep{*opened};
  const std::string own = "/proc/self/fd/" + std::to_string(keep.fd);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(own));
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
  // The extractor may leave a stray ill-formed byte in odd fonts; the text stays readable.
  return core::lossy_utf8(out);
}

std::expected<std::string, std::string> run_pdf_extraction(const fs::path& path, runtime::Runtime* runtime,
                                                           std::string_view failure_prefix) {
  auto extracted = runtime::await_blocking(runtime, [path] { return extract_pdf_text(path); });
  if (!extracted) return std::unexpected("PDF extraction task failed: " + extracted.error());
  if (!*extracted) return std::unexpected(std::string(failure_prefix) + extracted->error());
  return std::move(*extracted);
}

std::expected<std::string, std::string> extract_file_text(const fs::path& path, runtime::Runtime* runtime) {
  const std::string ext = file_extension(path);
  std::string normalized;
  if (ext == "txt" || ext == "text" || ext == "md" || ext == "markdown") {
    auto text = read_utf8_file(path);
    if (!text) return std::unexpected("Failed to read file: " + text.error());
    normalized = normalize_extracted_text(*text);
  } else if (ext == "pdf") {
    auto text = run_pdf_extraction(path, runtime);
    if (!text) return std::unexpected(text.error());
    normalized = normalize_extracted_text(clean_pdf_text(*text));
  } else {
    return std::unexpected(std::string("unsupported_file"));
  }
  const std::string_view trimmed = core::unicode_trim(normalized);
  if (trimmed.empty()) return std::unexpected(std::string("empty_file"));
  return std::string(trimmed);
}

}  // namespace orvalo::link_text
