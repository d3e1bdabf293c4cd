#include "app/entry.h"

#include <iostream>
#include <string>
#include <vector>

#include "app/roles.h"
#include "cli/cli.h"
#include "shell/webkit_signals.h"

extern "C" __attribute__((visibility("default"))) int orvalo_application_entry(int argc, char** argv) {
  // Before any thread and before WebKit: the web engine's collector signal off the ones we handle.
  orvalo::shell::reserve_webkit_gc_signal();
  std::vector<std::string> args(argv, argv + argc);
  return orvalo::cli::run_entry(args, orvalo::app::default_entry_roles(), std::cout, std::cerr);
}
