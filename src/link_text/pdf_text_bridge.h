// The entry point of liborvalo_pdf_text.so, the bridge that carries poppler
// (platform/bridge_library.h); file_text.h is its caller's view.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace orvalo::link_text {

inline constexpr const char* kPdfTextBridgeFile = "liborvalo_pdf_text.so";
inline constexpr const char* kPdfTextBridgeSymbol = "orvalo_pdf_text_bridge";

struct PdfTextBridge {
  // The text of every page of the PDF document poppler opens by the name `path`, each page's
  // ending in a line break, as poppler gives it (not checked as UTF-8). Errors: poppler's own
  // message of why the document could not be loaded, else "the file could not be opened as a
  // PDF document"; "the document is encrypted".
  std::expected<std::string, std::string> (*document_text)(const std::string& path);
  // The first `max_pages` pages of the same document, each drawn at `dpi` (grey samples) and saved
  // as a PNG file's bytes (written in `work_folder`, which the caller made private and removes, and read
  // back). A page poppler cannot draw or save is an empty entry, in its place. Errors: those of
  // document_text's load; "PNG images cannot be written here" when poppler lacks the format.
  std::expected<std::vector<std::string>, std::string> (*page_images)(const std::string& path, int max_pages,
                                                                      double dpi, const std::string& work_folder);
};

}  // namespace orvalo::link_text

extern "C" const orvalo::link_text::PdfTextBridge* orvalo_pdf_text_bridge();
