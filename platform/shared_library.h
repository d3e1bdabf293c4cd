// A shared library opened when a feature first needs it instead of at start, so the process does
// not map and relocate it (and everything it depends on) until then.
//
//   auto lib = platform::SharedLibrary::open("libexample.so.1");       // error names the file and why
//   auto f = lib->symbol<int (*)(int)>("example_function");            // error names the symbol
//
// An opened library stays loaded for the rest of the process (objects and callbacks made through
// it may outlive any owner), so the handle can be copied freely. Safe from any thread.
#pragma once

#include <expected>
#include <string>

namespace orvalo::platform {

class SharedLibrary {
 public:
  // dlopen with every symbol bound now, so a library missing a dependency fails here rather than
  // at a later call. Fails with "could not load <file>: <reason>".
  static std::expected<SharedLibrary, std::string> open(const std::string& file);

  // The address of `name` in the library or its dependencies; fails with
  // "<file> has no symbol <name>".
  std::expected<void*, std::string> address(const char* name) const;

  template <typename F>
  std::expected<F, std::string> symbol(const char* name) const {
    auto found = address(name);
    if (!found) return std::unexpected(found.error());
    return reinterpret_cast<F>(*found);
  }

  const std::string& file() const { return file_; }

  // Puts the loaded library that holds `address`, with the libraries it depends on, into the
  // process's global symbol scope, as if the program had been linked with it: a later lookup by
  // name in the process (a module's undefined symbols, dlsym(RTLD_DEFAULT)) finds their symbols.
  // Loads nothing anew. Fails with "no loaded library holds that address" or "could not make
  // <file> global: <reason>".
  static std::expected<void, std::string> make_global(const void* address);

 private:
  SharedLibrary(void* handle, std::string file) : handle_(handle), file_(std::move(file)) {}
  void* handle_;
  std::string file_;
};

}  // namespace orvalo::platform
