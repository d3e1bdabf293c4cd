// The entry point of liborvalo_pdf_text.so, the bridge that carries poppler
// (platform/bridge_library.h); file_text.h is its caller's view.
#pragma once

#include <expected>
#include <string>

namespace orvalo::link_text {

inline constexpr const char* kPdfTextBridgeFile = "liborvalo_pdf_text.so";
inline constexpr const char* kPdfTextBridgeSymbol = "orvalo_pdf_text_bridge";

struct PdfTextBridge {
  // The text of every page of the PDF document poppler opens by the name `path`, each page's
  // ending in a line break, as poppler gives it (not checked as UTF-8). Errors: poppler's own
  // message of why the document could not be loaded, else "the file could not be opened as a
  // PDF document"; "the document is encrypted".
  std::expected<std::string, std::string> (*document_text)(const std::string& path);
};

}  // namespace orvalo::link_text

extern "C" const orvalo::link_text::PdfTextBridge* orvalo_pdf_text_bridge();
