#include "commands/agent_records_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "accounts/bootstrap.h"
#include "audit_log/audit_log.h"
#include "commands/dispatch/dispatcher.h"
#include "commands/settings_update.h"
#include "core/expected.h"
#include "logging/log.h"
#include "settings/change_event.h"

namespace orvalo::commands {
namespace {

constexpr std::string_view kTarget = "orvalo_app_lib::agent_records";

// Takes `request` out of the remembered approvals (every copy, byte for byte); a request that is
// not remembered changes nothing. Announces the list that remains.
SettingsAnswer revoke_agent_allowed_request(CommandContext& ctx, std::string request) {
  std::vector<std::string> remaining;
  std::size_t removed = 0;
  ORVALO_TRY_VOID(store_settings([&](settings::AppSettings& s) {
    auto& list = s.agent_allowed_requests;
    const auto before = list.size();
    list.erase(std::remove(list.begin(), list.end(), request), list.end());
    removed = before - list.size();
    remaining = list;
  }));
  // The key itself may be a command line: only its length goes to the log.
  logging::info(kTarget, "approval revoked: {} entr{} removed (<{} chars>), {} remembered", removed,
                removed == 1 ? "y" : "ies", request.size(), remaining.size());
  if (ctx.emitter)
    ctx.emitter->emit(settings::kSettingsChangedEvent, settings::settings_changed_payload("agent_allowed_requests", remaining));
  return {};
}

}  // namespace

std::expected<std::vector<audit_log::AuditEntry>, std::string> tool_audit_log(
    const std::expected<std::filesystem::path, std::string>& folder, std::uint32_t limit) {
  if (!folder) return std::unexpected(fmt::format("Could not read the tool audit log: {}", folder.error()));
  auto entries = audit_log::read_audit_log(*folder / std::string(audit_log::kAuditFileName), limit);
  if (!entries) logging::warn(kTarget, "{}", entries.error());
  return entries;
}

void register_agent_records_commands(CommandBodies& bodies) {
  bodies.bind<CommandId::revoke_agent_allowed_request>(&revoke_agent_allowed_request);
  bodies.bind<CommandId::get_tool_audit_log>(
      [](std::uint32_t limit) { return tool_audit_log(accounts::app_data_folder(), limit); });
}

}  // namespace orvalo::commands
