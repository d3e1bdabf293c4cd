// Process entry: a small launcher. `orvalo status` (which a status bar runs every second or two)
// is answered here, without loading the application; every other run opens the core library
// (liborvalo_core.so: lib/orvalo/ above bin/ when installed, lib/ in the build tree) and hands it
// the arguments unchanged (app/entry.h). The process stays this program, so /proc/self/exe names
// it and the resource folder is found beside bin/ as before.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/entry.h"
#include "status/status_command.h"

namespace {

constexpr const char* kCoreLibrary = "liborvalo_core.so";

// The core library's file, found from this program's own place rather than through a search path:
// a sanitizer build intercepts dlopen, and a search would then start from the interceptor's paths.
// The bare name (the loader's search) when neither place holds it.
std::string core_library_path() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return kCoreLibrary;
  const std::string program(exe, static_cast<std::size_t>(n));
  const std::string bin = program.substr(0, program.rfind('/'));
  const std::string prefix = bin.substr(0, bin.rfind('/'));
  for (const char* folder : {"/lib/orvalo/", "/lib/"}) {
    std::string candidate = prefix + folder + kCoreLibrary;
    if (::access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  return kCoreLibrary;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "status") == 0) {
    // The mode the application's own entry would run (cli::run_entry), with its SIGPIPE default.
    std::signal(SIGPIPE, SIG_DFL);
    return orvalo::status::run_status_command(std::vector<std::string>(argv + 2, argv + argc));
  }
  // Local at first: the entry puts the library in the global scope before the role it picks runs
  // (as if linked), after loading what a run with windows binds faster against a short scope.
  void* core = ::dlopen(core_library_path().c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (core == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "orvalo: cannot load %s: %s\n", kCoreLibrary, why != nullptr ? why : "unknown error");
    return 1;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(core, ORVALO_APPLICATION_ENTRY));
  if (entry == nullptr) {
    std::fprintf(stderr, "orvalo: %s has no entry %s\n", kCoreLibrary, ORVALO_APPLICATION_ENTRY);
    return 1;
  }
  return entry(argc, argv);
}
