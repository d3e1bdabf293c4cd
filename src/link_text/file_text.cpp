#include "link_text/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "audio_toolkit/text/unicode.h"
#include "core/files.h"
#include "core/private_temp_folder.h"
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

constexpr std::string_view kFileTooLarge = "file_too_large";
constexpr std::string_view kNotText = "not_text";

// A text file's read: the bytes, or a code of the header (kFileTooLarge, kNotText) as `code`, or
// the system's text as `failure`.
struct TextRead {
  std::string bytes;
  std::string_view code;
  std::string failure;
};

// The length of `block` without an unfinished UTF-8 sequence at its end (cut by the block's size).
std::size_t whole_sequences(std::string_view block) {
  std::size_t i = block.size();
  std::size_t continuation = 0;
  while (i > 0 && continuation < 3 && (static_cast<unsigned char>(block[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++continuation;
  }
  if (i == 0) return block.size();
  const auto lead = static_cast<unsigned char>(block[i - 1]);
  const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return needed > continuation + 1 ? i - 1 : block.size();
}

// Whether `block` can begin a text file: no NUL byte, and well-formed UTF-8 (but for a sequence the
// block's end cut, when more follows).
bool reads_as_text(std::string_view block, bool more_follows) {
  if (block.find('\0') != std::string_view::npos) return false;
  return core::is_valid_utf8(more_follows ? block.substr(0, whole_sequences(block)) : block);
}

TextRead read_utf8_file(const fs::path& path) {
  auto opened = core::open_regular_file(path);  // a FIFO would hold the task thread for ever
  if (!opened) return {{}, {}, std::move(opened.error())};
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } keep{*opened};
  struct stat info {};
  if (::fstat(keep.fd, &info) != 0) return {{}, {}, std::strerror(errno)};
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileTextBytes) return {{}, kFileTooLarge, {}};
  // The first block says whether this is text at all, before the rest is read.
  auto first = core::read_descriptor(keep.fd, kTextProbeBytes - 1);
  if (!first) return {{}, {}, std::move(first.error())};
  const bool more = first->size() >= kTextProbeBytes;
  if (!reads_as_text(*first, more)) return {{}, kNotText, {}};
  std::string bytes = std::move(*first);
  if (more) {
    // Bounded again: the file may have grown since its size was read.
    auto rest = core::read_descriptor(keep.fd, kMaxFileTextBytes - bytes.size(),
                                      static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, kMaxFileTextBytes)));
    if (!rest) return {{}, {}, std::move(rest.error())};
    if (bytes.size() + rest->size() > kMaxFileTextBytes) return {{}, kFileTooLarge, {}};
    bytes += *rest;
    if (bytes.find('\0') != std::string::npos || !core::is_valid_utf8(bytes)) return {{}, kNotText, {}};
  }
  return {std::move(bytes), {}, {}};
}

// The size of the regular file at `path` is within the bound; the system's text or a code otherwise.
std::expected<void, std::string> within_bound(const fs::path& path) {
  auto opened = core::open_regular_file(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  struct stat info {};
  const int rc = ::fstat(*opened, &info);
  const int error = errno;
  ::close(*opened);
  if (rc != 0) return std::unexpected(std::string(std::strerror(error)));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileTextBytes) return std::unexpected(std::string(kFileTooLarge));
  return {};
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

namespace {

// The regular file at `path`, opened for the extractor, which opens by name: it is handed the file
// we opened (by its /proc/self/fd name), never what the name may point at by then.
class OpenedPdf {
 public:
  static std::expected<OpenedPdf, std::string> open(const fs::path& path) {
    auto opened = core::open_regular_file(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    OpenedPdf file(*opened);
    // The bound again on what was opened, in case the name was given another file since it was judged.
    struct stat info {};
    if (::fstat(file.fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxFileTextBytes)
      return std::unexpected(std::string(kFileTooLarge));
    return file;
  }
  OpenedPdf(OpenedPdf&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenedPdf& operator=(OpenedPdf&&) = delete;
  ~OpenedPdf() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  explicit OpenedPdf(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

std::expected<std::vector<std::string>, std::string> render_pdf_pages(const fs::path& path, int max_pages, double dpi) {
  auto file = OpenedPdf::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto bridge = pdf_bridge();
  if (!bridge) return std::unexpected(bridge.error());
  auto folder = core::PrivateTempFolder::create("orvalo-pdf-pages-");
  if (!folder) return std::unexpected(std::move(folder.error()));
  return (*bridge)->page_images(file->name(), max_pages, dpi, folder->path().string());
}

std::expected<std::string, std::string> extract_pdf_text(const fs::path& path) {
  auto file = OpenedPdf::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto bridge = pdf_bridge();
  if (!bridge) return std::unexpected(bridge.error());
  auto out = (*bridge)->document_text(file->name());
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
    if (!text.code.empty()) return std::unexpected(std::string(text.code));
    if (!text.failure.empty()) return std::unexpected("Failed to read file: " + text.failure);
    normalized = normalize_extracted_text(text.bytes);
  } else if (ext == "pdf") {
    if (auto bounded = within_bound(path); !bounded) {
      if (bounded.error() == kFileTooLarge) return std::unexpected(bounded.error());
      return std::unexpected("Failed to read PDF: " + bounded.error());
    }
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
