#include "link_text/file_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "audio_toolkit/text/unicode.h"
#include "core/files.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "link_text/normalize.h"
#include "link_text/pdf_text_bridge.h"
#include "platform/bridge_library.h"
#include "runtime/await_blocking.h"

namespace orvalo::link_text {
namespace {

namespace fs = std::filesystem;

// poppler lives in its bridge library, opened the first time a PDF is read.
std::expected<const PdfTextBridge*, std::string> pdf_bridge() {
  static const auto table = platform::bridge_table<PdfTextBridge>(kPdfTextBridgeFile, kPdfTextBridgeSymbol);
  return table;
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
  // The extractor opens by name: hand it the regular file we opened, never what the name may be.
  auto opened = core::open_regular_file(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } keep{*opened};
  const std::string own = "/proc/self/fd/" + std::to_string(keep.fd);
  auto bridge = pdf_bridge();
  if (!bridge) return std::unexpected(bridge.error());
  auto out = (*bridge)->document_text(own);
  if (!out) return std::unexpected(std::move(out.error()));
  // The extractor may leave a stray ill-formed byte in odd fonts; the text stays readable.
  return core::lossy_utf8(*out);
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
