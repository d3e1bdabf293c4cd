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

std::expected<void, std::string> SharedLibrary::make_global(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    return std::unexpected(std::string("no loaded library holds that address"));
  }
  // The handle is a reference count on a library that stays loaded anyway; it is not closed.
  if (::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(std::string("could not make ") + info.dli_fname + " global: " + (why ? why : "unknown error"));
  }
  return {};
}

std::expected<void*, std::string> SharedLibrary::address(const char* name) const {
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (!found) return std::unexpected(file_ + " has no symbol " + name);
  return found;
}

}  // namespace orvalo::platform
