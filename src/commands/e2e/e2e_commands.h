// The commands of the encrypted history sync's keys: store, load and forget the active account's
// two keys in the system credential store (e2e_keys/key_store.h), and save the recovery code the
// user is asked to keep to a file of their choice.
//
// The key commands take the KeyStore from the shared state; save_recovery_code_file takes the
// shell's save dialog (SaveDialogs) and the runtime from the call's context, shows the dialog on
// the blocking pool and writes the file on its own task. Safe from any thread but the main one.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch/dispatcher.h"
#include "e2e_keys/key_store.h"
#include "shell/dialogs.h"

namespace orvalo::commands {

template <>
inline constexpr std::string_view state_name<e2e_keys::KeyStore> = "e2eKeyStore";
template <>
inline constexpr std::string_view state_name<shell::SaveDialogs> = "saveDialogs";

inline constexpr std::string_view kRecoveryCodeFileName = "Orvalo recovery code.txt";

std::expected<void, std::string> e2e_store_keys(e2e_keys::E2eKeys keys, State<e2e_keys::KeyStore> store);
std::expected<std::optional<e2e_keys::E2eKeys>, std::string> e2e_load_keys(State<e2e_keys::KeyStore> store);
std::expected<void, std::string> e2e_forget_keys(State<e2e_keys::KeyStore> store);

// Writes `contents` byte for byte to `path`: created 0600 when missing, truncated when present
// and set to 0600 either way, then flushed to the device. Fails with the system's error text.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view contents);

// Shows the save dialog ("Orvalo recovery code.txt", one filter "Text" for "txt") and writes the
// file: true when written, false when the user cancelled (no file touched).
std::expected<bool, std::string> save_recovery_code_file(CommandContext& ctx, std::string contents,
                                                         State<shell::SaveDialogs> dialogs);

void register_e2e_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
