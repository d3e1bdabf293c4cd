// The account this process runs for, fixed once at start-up by the accounts bootstrap (an account
// switch relaunches the application). Until it is set it reads as absent.
//
//   accounts::set_active_account({.slot = "a1b2", .legacy_layout = false});   // bootstrap
//   if (auto ctx = accounts::active_account()) use(ctx->slot);
//
// Safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace orvalo::accounts {

struct ActiveAccountContext {
  std::string slot;            // folder name under accounts/ and first part of credential names
  bool legacy_layout = false;  // the account keeps its files at the top of the data folder
};

// The context, or nullopt before the bootstrap set it.
std::optional<ActiveAccountContext> active_account();
// Sets the context (nullopt clears it; only tests clear or change it).
void set_active_account(std::optional<ActiveAccountContext> context);
// The slot, or the empty text while no context is set.
std::string active_slot();

}  // namespace orvalo::accounts
