#include "platform/bridge_library.h"

#include <dlfcn.h>

namespace orvalo::platform {

std::string beside_core_library(const std::string& file) {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&beside_core_library), &info) == 0 || info.dli_fname == nullptr) return file;
  const std::string library = info.dli_fname;
  const auto slash = library.rfind('/');
  if (slash == std::string::npos) return file;
  return library.substr(0, slash + 1) + file;
}

}  // namespace orvalo::platform
