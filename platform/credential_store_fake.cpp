#include "platform/credential_store_fake.h"

namespace orvalo::platform {

std::expected<void, std::string> FakeCredentialStore::store(std::string_view service, std::string_view account,
                                                            const std::vector<std::uint8_t>& secret) {
  std::lock_guard lock(mutex_);
  ++stores_;
  if (store_failure_) return std::unexpected(*store_failure_);
  entries_[{std::string(service), std::string(account)}] = read_back_ ? *read_back_ : secret;
  return {};
}

std::expected<std::vector<std::uint8_t>, CredentialError> FakeCredentialStore::read(std::string_view service,
                                                                                     std::string_view account) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (read_failure_) return std::unexpected(CredentialError{CredentialError::Kind::Failed, *read_failure_});
  auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no such entry"});
  return it->second;
}

std::expected<void, CredentialError> FakeCredentialStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  if (remove_failure_) return std::unexpected(CredentialError{CredentialError::Kind::Failed, *remove_failure_});
  if (entries_.erase({std::string(service), std::string(account)}) == 0)
    return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no such entry"});
  return {};
}

void FakeCredentialStore::fail_reads(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(message);
}
void FakeCredentialStore::fail_stores(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  store_failure_ = std::move(message);
}
void FakeCredentialStore::fail_removes(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  remove_failure_ = std::move(message);
}
void FakeCredentialStore::corrupt_read_back(std::optional<std::vector<std::uint8_t>> bytes) {
  std::lock_guard lock(mutex_);
  read_back_ = std::move(bytes);
}
void FakeCredentialStore::put(std::string service, std::string account, std::vector<std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  entries_[{std::move(service), std::move(account)}] = std::move(secret);
}
std::optional<std::vector<std::uint8_t>> FakeCredentialStore::get(const std::string& service,
                                                                  const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}
std::vector<std::pair<std::string, std::string>> FakeCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : entries_) out.push_back(k);
  return out;
}
int FakeCredentialStore::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}
int FakeCredentialStore::stores() const {
  std::lock_guard lock(mutex_);
  return stores_;
}

}  // namespace orvalo::platform
