// The system credential store: small binary secrets kept per (service, account name) outside
// our own files. On Linux this is the Secret Service (libsecret, the user's login keyring); tests
// use FakeCredentialStore (credential_store_fake.h).
//
//   auto store = platform::make_secret_service_store();
//   store->store("com.tesk.orvalo.settings-secrets-v1", "slot.0123456789abcdef", key_bytes);
//   auto bytes = store->read(service, account);   // NoEntry and Locked apart from other failures
//   store->remove(service, account);
//
// A locked keyring hides its items' values but not that they exist: an item (or the default
// collection, when nothing is found) that stays locked after the unlock prompt is Locked, never
// NoEntry, so no caller takes a locked store for an empty one.
//
// Each operation has a deadline: a service that does not answer (or an unlock prompt that nobody
// answers) fails the operation as Failed, with words saying so, once it has passed.
//
// Implementations are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::platform {

struct CredentialError {
  enum class Kind { NoEntry, Locked, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // the store's own text
  bool no_entry() const { return kind == Kind::NoEntry; }
  bool locked() const { return kind == Kind::Locked; }
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Stores `secret` under (service, account), replacing any earlier value. Fails with the store's text.
  virtual std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                                 const std::vector<std::uint8_t>& secret) = 0;
  // The bytes stored under (service, account); NoEntry when there is none, Locked when the entry
  // (or the store, so that it cannot tell) is locked.
  virtual std::expected<std::vector<std::uint8_t>, CredentialError> read(std::string_view service,
                                                                          std::string_view account) = 0;
  // Deletes the entry; NoEntry when there was none, Locked (nothing removed) when it is locked.
  virtual std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) = 0;
};

// The label a keyring item of (service, account) carries: what a password manager shows people,
// in words ("Orvalo: key of the saved credentials"), the service's own words for a service it does
// not know ("Orvalo: com.example.x").
std::string credential_label(std::string_view service, std::string_view account);

// The Secret Service of the user's session bus (the default collection). Connecting happens on
// first use; a missing bus or daemon shows up as a Failed error of each call. `deadline` bounds
// each store/read/remove as a whole, unlock prompt included: the default leaves a person time to
// type the keyring's password.
inline constexpr std::chrono::milliseconds kCredentialStoreDeadline = std::chrono::seconds(120);
std::unique_ptr<CredentialStore> make_secret_service_store(
    std::chrono::milliseconds deadline = kCredentialStoreDeadline);

}  // namespace orvalo::platform
