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

#include "accounts/types.h"

namespace orvalo::commands {

class CommandBodies;
class Relauncher;

using ::orvalo::accounts::AccountListItem;
using ::orvalo::accounts::ActiveAccountInfo;
using ::orvalo::accounts::SwitchReadiness;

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
