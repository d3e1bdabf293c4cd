// The libraries of this build that each carry one heavy outside library (Tesseract, poppler) for
// the core: they sit in the core library's own folder (build/lib/, lib/orvalo/ when installed)
// and are opened when a feature first needs them, so a process that never reads an image or a
// PDF does not map, relocate and keep those libraries and everything they depend on.
//
// A bridge exports one C function that returns its table of entry points; the table's types are
// declared in a header both sides include, and the bridge calls nothing of the core.
//
//   auto table = platform::bridge_table<PdfTextBridge>(kPdfTextBridgeFile, kPdfTextBridgeSymbol);
//   if (!table) return std::unexpected(table.error());   // "could not load <file>: <reason>"
//   auto text = (*table)->document_text(path);
#pragma once

#include <expected>
#include <string>

#include "platform/shared_library.h"

namespace orvalo::platform {

// The file `file` in the folder of the library that holds this code (the bare name, for the
// loader's search, when that folder cannot be found).
std::string beside_core_library(const std::string& file);

// Opens the bridge `file` beside the core library and calls its table function `symbol`. Errors:
// "could not load <path>: <reason>", "<path> has no symbol <symbol>", "<path> has no table".
template <typename Table>
std::expected<const Table*, std::string> bridge_table(const std::string& file, const char* symbol) {
  auto lib = SharedLibrary::open(beside_core_library(file));
  if (!lib) return std::unexpected(lib.error());
  auto get = lib->symbol<const Table* (*)()>(symbol);
  if (!get) return std::unexpected(get.error());
  const Table* table = (*get)();
  if (table == nullptr) return std::unexpected(lib->file() + " has no table");
  return table;
}

}  // namespace orvalo::platform
