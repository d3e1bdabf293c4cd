#include "shell/webkit_library.h"

#include "logging/log.h"
#include "platform/shared_library.h"
#include "shell/webkit_signals.h"

namespace orvalo::shell {

std::expected<WebKitLibrary, std::string> open_webkit_library(const std::string& file) {
  const std::string prefix = "WebKitGTK could not be loaded: ";
  auto lib = platform::SharedLibrary::open(file);
  if (!lib) return std::unexpected(prefix + lib.error());
  // Before any of its functions runs: the engine chooses its collector signal when it starts.
  if (auto moved = give_webkit_its_gc_signal(*lib); !moved) logging::error("orvalo_shell::webkit", "{}", moved.error());
  WebKitLibrary table;
#define ORVALO_WEBKIT_RESOLVE(name)                                          \
  if (auto f = lib->symbol<decltype(&::name)>(#name)) table.name = *f;      \
  else return std::unexpected(prefix + f.error());
  ORVALO_WEBKIT_FUNCTIONS(ORVALO_WEBKIT_RESOLVE)
#undef ORVALO_WEBKIT_RESOLVE
  return table;
}

std::expected<const WebKitLibrary*, std::string> webkit_library() {
  // The engine's signal chosen first (a no-op when the process entry already did it); the
  // library hands it to the engine as it opens.
  static const std::expected<WebKitLibrary, std::string> loaded = [] {
    reserve_webkit_gc_signal();
    return open_webkit_library(kWebKitLibraryFile);
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace orvalo::shell
