// orvalo_export_bindings: writes the text forms of the command catalogue (catalogue_text.h).
//
//   orvalo_export_bindings --bindings ui/src/bindings.ts --commands out/commands.txt --types out/types.txt
//
// Each option names a file to write; missing options write nothing. Exit status 0 on success,
// 1 when a file cannot be written, 2 on a usage error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "commands/dispatch/catalogue.h"
#include "commands/dispatch/catalogue_text.h"

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bindings, commands, types;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "usage: orvalo_export_bindings [--bindings F] [--commands F] [--types F]\n";
      return 2;
    }
    if (a == "--bindings") bindings = argv[++i];
    else if (a == "--commands") commands = argv[++i];
    else if (a == "--types") types = argv[++i];
    else {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    }
  }
  orvalo::core::json::TypeRegistry registry;
  const auto catalogue = orvalo::commands::build_command_catalogue(registry);
  bool ok = true;
  if (!bindings.empty()) ok &= write_file(bindings, orvalo::commands::typescript_bindings(catalogue, registry));
  if (!commands.empty()) ok &= write_file(commands, orvalo::commands::dump_commands(catalogue));
  if (!types.empty()) ok &= write_file(types, orvalo::commands::dump_types(registry));
  return ok ? 0 : 1;
}
