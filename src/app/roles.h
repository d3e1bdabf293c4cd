// The roles of the executable besides the entry itself. Each returns the process's exit status.
// Roles whose subsystem has not landed yet say so on standard error and end with status 1.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace orvalo::app {

int run_status_command(std::vector<std::string> args);
int run_ax_probe(std::vector<std::string> args);
int run_relaunch_waiter(std::vector<std::string> args);
int mcp_serve(std::optional<std::string> account);
int approve_serve();
// Starts the desktop application and returns when it ends.
int run(const cli::CliArgs& args);

// The roles above wired for cli::run_entry.
cli::EntryRoles default_entry_roles();

}  // namespace orvalo::app
