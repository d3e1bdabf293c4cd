// An in-memory credential store for tests, with failure injection and call counters.
//
//   auto store = std::make_shared<platform::FakeCredentialStore>();
//   store->fail_reads("access denied");      // every read fails (not NoEntry) until cleared
//   store->fail_stores("keyring locked");
//   store->reads();                          // how many reads were made
//
// Safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/credential_store.h"

namespace orvalo::platform {

class FakeCredentialStore final : public CredentialStore {
 public:
  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         const std::vector<std::uint8_t>& secret) override;
  std::expected<std::vector<std::uint8_t>, CredentialError> read(std::string_view service,
                                                                  std::string_view account) override;
  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override;

  // Failure injection; nullopt clears it.
  void fail_reads(std::optional<std::string> message);
  void fail_stores(std::optional<std::string> message);
  void fail_removes(std::optional<std::string> message);  // every remove fails (not NoEntry)
  // Stores succeed but reading back gives these bytes instead (a store that mangles values).
  void corrupt_read_back(std::optional<std::vector<std::uint8_t>> bytes);

  // Direct access to the entries.
  void put(std::string service, std::string account, std::vector<std::uint8_t> secret);
  std::optional<std::vector<std::uint8_t>> get(const std::string& service, const std::string& account) const;
  std::vector<std::pair<std::string, std::string>> entries() const;  // (service, account)
  int reads() const;
  int stores() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> entries_;
  std::optional<std::string> read_failure_, store_failure_, remove_failure_;
  std::optional<std::vector<std::uint8_t>> read_back_;
  int reads_ = 0, stores_ = 0;
};

}  // namespace orvalo::platform
