#include "app/entry.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/roles.h"
#include "cli/cli.h"
#include "platform/shared_library.h"
#include "shell/app.h"
#include "shell/webkit_library.h"
#include "shell/webkit_signals.h"

namespace {

// The launcher opens this library outside the process's global symbol scope. Each role puts it
// there before it runs, as if the program had been linked with it: the libraries it brings (GTK
// and the rest) serve modules that look their symbols up in the process.
void join_process_scope() {
  if (auto made = orvalo::platform::SharedLibrary::make_global(reinterpret_cast<const void*>(&orvalo_application_entry));
      !made) {
    std::cerr << "orvalo: " << made.error() << "\n";
  }
}

template <typename Role>
Role in_process_scope(Role role) {
  return [role = std::move(role)](auto&&... args) {
    join_process_scope();
    return role(std::forward<decltype(args)>(args)...);
  };
}

orvalo::cli::EntryRoles entry_roles() {
  auto roles = orvalo::app::default_entry_roles();
  roles.relaunch_waiter = in_process_scope(std::move(roles.relaunch_waiter));
  roles.ax_probe = in_process_scope(std::move(roles.ax_probe));
  roles.status = in_process_scope(std::move(roles.status));
  roles.mcp_serve = in_process_scope(std::move(roles.mcp_serve));
  roles.approve_serve = in_process_scope(std::move(roles.approve_serve));
  // A run with windows opens WebKitGTK first, while this library's hundred-odd dependencies are
  // still out of the global scope: every one of the engine's symbols is bound at its load, and
  // each binding searches the global scope before the engine's own libraries (with this library
  // in it, the load takes about twice as long). The engine stays loaded for the windows.
  roles.start_application = [start = std::move(roles.start_application)](const orvalo::cli::CliArgs& args) {
    if (orvalo::shell::backend_from_env() == orvalo::shell::BackendKind::Gtk) (void)orvalo::shell::webkit_library();
    join_process_scope();
    return start(args);
  };
  return roles;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int orvalo_application_entry(int argc, char** argv) {
  // Before any thread and before WebKit: the web engine's collector signal off the ones we handle.
  orvalo::shell::reserve_webkit_gc_signal();
  std::vector<std::string> args(argv, argv + argc);
  return orvalo::cli::run_entry(args, entry_roles(), std::cout, std::cerr);
}
