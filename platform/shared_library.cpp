#include "platform/shared_library.h"

#include <dlfcn.h>

namespace orvalo::platform {

std::expected<SharedLibrary, std::string> SharedLibrary::open(const std::string& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected("could not load " + file + ": " + (why ? why : "unknown error"));
  }
  return SharedLibrary(handle, file);
}

std::expected<void*, std::string> SharedLibrary::address(const char* name) const {
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (!found) return std::unexpected(file_ + " has no symbol " + name);
  return found;
}

}  // namespace orvalo::platform
