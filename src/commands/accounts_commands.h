// Command bodies of the account registry: the account list and the open account, profile and
// sign-out marks, readiness to switch, switching, adding, cancelling a pending account, removing
// one, and binding a sign-in session to a slot. Every command that changes the open account writes
// the registry under accounts.lock, releases it, sets account_switch_in_progress and asks the
// `Relauncher` (state map) for a relaunch with "--account <slot>".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::commands {

class CommandBodies;
class Relauncher;

struct ActiveAccountInfo {
  std::string slot;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  bool pending = false;
  bool legacy_layout = false;
};
ORVALO_RECORD(ActiveAccountInfo, " The account this process runs for.", ORVALO_FIELD(slot), ORVALO_FIELD(user_id),
              ORVALO_FIELD(email), ORVALO_FIELD(pending), ORVALO_FIELD(legacy_layout));

struct AccountListItem {
  std::string slot;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> plan_label;
  std::optional<std::string> workspace_name;
  bool signed_in = false;
  bool pending = false;
  bool active = false;
  std::uint32_t meeting_count = 0;
};
ORVALO_RECORD(AccountListItem, " One account on this computer.", ORVALO_FIELD(slot), ORVALO_FIELD(user_id),
              ORVALO_FIELD(email), ORVALO_FIELD(display_name), ORVALO_FIELD(avatar_url), ORVALO_FIELD(plan_label),
              ORVALO_FIELD(workspace_name), ORVALO_FIELD(signed_in), ORVALO_FIELD(pending), ORVALO_FIELD(active),
              ORVALO_FIELD(meeting_count));

struct SwitchReadiness {
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;
};
ORVALO_RECORD(SwitchReadiness, " What stops or warns against an account switch.", ORVALO_FIELD(blockers),
              ORVALO_FIELD(warnings));

// Writes `session_json` under `storage_key` into the auth_store.json at `store_path` after checking
// that the session belongs to `user_id`; a damaged store is never overwritten.
std::expected<void, std::string> store_session_in_slot(const std::filesystem::path& store_path,
                                                       const std::string& session_json, const std::string& user_id,
                                                       const std::string& storage_key);

// The readiness of the running process (recording from the relauncher, processing meetings in the
// open account's history database).
SwitchReadiness check_switch_readiness(Relauncher* relauncher);

// Sets account_switch_in_progress and relaunches with --account <slot>; clears it on failure.
std::expected<void, std::string> relaunch_into_slot(Relauncher& relauncher, const std::string& slot);

void register_account_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
