// Readable text from a file the user hands over: text and Markdown files are read as UTF-8, PDF
// files go through the PDF text extractor (poppler) on the runtime's blocking pool; either way
// the text is normalised (normalize.h) and trimmed.
//
//   auto text = extract_file_text("/home/me/notes.md", runtime);   // runtime may be null
//   if (!text) show(text.error());   // "unsupported_file", "file_too_large", "not_text", "empty_file", ...
//
// The file's size is checked on the opened descriptor before anything is read, and a text file is
// judged by its first block before the rest is read: a file of zeros or of another format is
// refused at once, whatever its size, and no read ever holds more than the bound.
//
// Safe from any thread; nothing is shared but poppler's error hook (installed once).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::runtime {
class Runtime;
}

namespace orvalo::link_text {

// The largest file extract_file_text reads (128 MiB; "128 MB" in the pages' sentence).
inline constexpr std::uint64_t kMaxFileTextBytes = 128ull << 20;
// How much of a text file is judged before the rest is read.
inline constexpr std::size_t kTextProbeBytes = 64 * 1024;

// The normalised, trimmed text of the file at `path`, chosen by its extension (txt, text, md,
// markdown, pdf; any letter case), or one of the codes "unsupported_file", "file_too_large" (over
// kMaxFileTextBytes), "not_text" (a text file holding a NUL byte or ill-formed UTF-8), "empty_file",
// or "Failed to read file: {}", "Failed to read PDF: {}", "PDF extraction task failed: {}".
// The PDF extraction runs on `runtime`'s blocking pool (in the caller's thread when null).
std::expected<std::string, std::string> extract_file_text(const std::filesystem::path& path, runtime::Runtime* runtime);

// The raw text of the PDF file at `path`, page after page, or the extractor's error text;
// "file_too_large" for a file over kMaxFileTextBytes, judged on the descriptor opened.
std::expected<std::string, std::string> extract_pdf_text(const std::filesystem::path& path);

// extract_pdf_text as a task on `runtime`'s blocking pool, awaited: the raw text, or the
// extractor's error after `failure_prefix`, or "PDF extraction task failed: {}" when the task
// threw or was dropped.
std::expected<std::string, std::string> run_pdf_extraction(const std::filesystem::path& path, runtime::Runtime* runtime,
                                                           std::string_view failure_prefix = "Failed to read PDF: ");

// The first `max_pages` pages of the PDF file at `path`, each drawn at `dpi` (grey samples) as a
// PNG file's bytes (an empty entry for a page that could not be drawn), through poppler in a private
// temporary folder removed afterwards; or the extractor's error text, "file_too_large" as for
// extract_pdf_text. Blocking: run it on the blocking pool.
std::expected<std::vector<std::string>, std::string> render_pdf_pages(const std::filesystem::path& path, int max_pages,
                                                                      double dpi);

// The lowercased extension of the path's last component ("" when it has none or it is not
// valid UTF-8): "notes.MD" -> "md", ".notes" -> "", "a.tar.gz" -> "gz".
std::string file_extension(const std::filesystem::path& path);

}  // namespace orvalo::link_text
