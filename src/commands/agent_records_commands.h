// What the Agents page shows of the agents' past: the tool audit log read back
// (get_tool_audit_log, newest first) and one remembered approval taken back
// (revoke_agent_allowed_request), after which that request is asked about again. Task commands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "audit_log/types.h"

namespace orvalo::commands {

class CommandBodies;
struct CommandContext;

// The newest `limit` records of the open account's audit log (see audit_log::read_audit_log);
// the error text when the account folder is unknown or the file cannot be read.
std::expected<std::vector<audit_log::AuditEntry>, std::string> tool_audit_log(
    const std::expected<std::filesystem::path, std::string>& folder, std::uint32_t limit);

void register_agent_records_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
