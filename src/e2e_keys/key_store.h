// The end-to-end sync keys of the active account in the system credential store. The web
// interface makes and uses the keys; this only keeps them between runs, hands them back and
// deletes them, and tests their form (both must be 32 bytes in strict standard base64).
//
//   auto keys = std::make_shared<e2e_keys::KeyStore>(platform::make_secret_service_store());
//   keys->store(E2eKeys{a, r});       // "An encryption key must be 32 bytes." for a malformed record
//   auto loaded = keys->load();       // nullopt when nothing is stored
//   keys->forget();
//
// One item per account: service "com.tesk.orvalo.e2e-v1", account name the lowercase hex SHA-256
// of the account folder's path, secret the compact JSON of E2eKeys. Every buffer that held the
// secret (its JSON, the bytes read back, the decoded bytes of the form test) is overwritten with
// zeros before release, and nothing about a key is logged.
//
// Thread-safety: store, load and forget hold one lock around their credential-store work, so they
// never overlap. A holder that leaves by an exception poisons it for good: every later call
// answers the unlock message until the process restarts.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/poisonable_mutex.h"
#include "e2e_keys/types.h"
#include "platform/credential_store.h"

namespace orvalo::e2e_keys {

inline constexpr std::string_view kKeyService = "com.tesk.orvalo.e2e-v1";
inline constexpr std::string_view kKeySizeMessage = "An encryption key must be 32 bytes.";
inline constexpr std::string_view kUnlockMessage =
    "Unlock your system credential store to use encrypted sync. Orvalo never keeps its encryption keys anywhere else.";
inline constexpr std::string_view kDamagedMessage =
    "The saved encryption key is damaged. Enter your recovery code to restore it.";

// True when both keys decode (strict standard base64) to exactly 32 bytes.
bool e2e_keys_well_formed(const E2eKeys& keys);

// The credential item of an account folder: the service and the lowercase hex SHA-256 of the
// folder's path as UTF-8 (ill-formed bytes read as U+FFFD).
struct KeyEntry {
  std::string service;
  std::string account;
};
KeyEntry e2e_key_entry(std::string_view folder_path);

// The active account's folder as text: the folder the account bootstrap fixed, else the
// application data folder (a relative path when no home folder is known).
std::string active_account_folder_text();

class KeyStore {
 public:
  // `folder` gives the account folder's path text at each call (default: the active account's).
  explicit KeyStore(std::shared_ptr<platform::CredentialStore> store,
                    std::function<std::string()> folder = active_account_folder_text);

  // Replaces the stored keys. The form test comes first and takes no lock.
  std::expected<void, std::string> store(const E2eKeys& keys);
  // The stored keys, nullopt when there is no item; the damaged message for a secret that is not
  // the JSON of a well-formed record (the item stays as it is).
  std::expected<std::optional<E2eKeys>, std::string> load();
  // Deletes the item; a missing item is no error.
  std::expected<void, std::string> forget();

 private:
  std::shared_ptr<platform::CredentialStore> store_;
  std::function<std::string()> folder_;
  core::PoisonableMutex<bool> lock_;  // the value is unused: the lock guards the store's calls
};

}  // namespace orvalo::e2e_keys
