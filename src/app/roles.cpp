#include "app/roles.h"

#include <cstdio>

#include "approval_bridge/server.h"
#include "ax_probe/probe.h"
#include "core/paths.h"
#include "mcp_server/serve.h"
#include "relaunch/waiter.h"
#include "status/status_command.h"

namespace orvalo::app {
int run_status_command(std::vector<std::string> args) { return status::run_status_command(args); }
int run_ax_probe(std::vector<std::string> args) { return ax_probe::run_ax_probe(args); }
int run_relaunch_waiter(std::vector<std::string> args) { return relaunch::run_relaunch_waiter(std::move(args)); }
int mcp_serve(std::optional<std::string> account) { return mcp_server::mcp_serve(account); }
int approve_serve() { return approval_bridge::approve_serve(); }

cli::EntryRoles default_entry_roles() {
  cli::EntryRoles roles;
  roles.relaunch_waiter = run_relaunch_waiter;
  roles.ax_probe = run_ax_probe;
  roles.status = run_status_command;
  roles.mcp_serve = mcp_serve;
  roles.approve_serve = approve_serve;
  roles.start_application = run;
  roles.handoff_socket = []() -> std::optional<std::filesystem::path> {
    auto path = core::handoff_socket_path();
    if (!path) return std::nullopt;
    return *path;
  };
  return roles;
}

}  // namespace orvalo::app
