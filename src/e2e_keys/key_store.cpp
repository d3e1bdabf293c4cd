#include "e2e_keys/key_store.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "accounts/bootstrap.h"
#include "core/paths.h"
#include "core/strings.h"
#include "settings_secrets/crypto.h"

namespace orvalo::e2e_keys {
namespace {

namespace crypto = settings_secrets;
namespace json = core::json;

bool decodes_to_key(const std::string& text) {
  auto decoded = crypto::base64_decode(text);
  if (!decoded) return false;
  const crypto::SecureBytes bytes(std::move(*decoded));  // wiped when it goes
  return bytes.size() == crypto::kKeyBytes;
}

// Overwrites every string of a parsed value (keys and values) before the value is released.
void cleanse_strings(nlohmann::json& v) {
  if (v.is_string()) {
    crypto::cleanse(v.get_ref<std::string&>());
  } else if (v.is_object()) {
    for (auto& [k, e] : v.items()) cleanse_strings(e);
  } else if (v.is_array()) {
    for (auto& e : v) cleanse_strings(e);
  }
}

// The compact JSON of the record, in a buffer that will not grow (so no copy is left behind).
std::string secret_json(const E2eKeys& keys) {
  json::Writer w;
  w.reserve(keys.account_key.size() + keys.recovery_key.size() + 64);
  json::encode_to(w, keys);
  return w.take();
}

// Reads the stored secret as the record; nullopt when it is not the JSON of a well-formed record.
std::optional<E2eKeys> parse_secret(const crypto::SecureBytes& secret) {
  nlohmann::json parsed;
  struct Wipe {
    nlohmann::json& v;
    ~Wipe() { cleanse_strings(v); }
  } wipe{parsed};
  if (!json::detail::parse_strict(secret.view(), parsed)) return std::nullopt;
  auto keys = json::decode<E2eKeys>(parsed);
  if (!keys) return std::nullopt;
  if (!e2e_keys_well_formed(*keys)) {
    crypto::cleanse(keys->account_key);
    crypto::cleanse(keys->recovery_key);
    return std::nullopt;
  }
  return std::move(*keys);
}

std::string unlock_message() { return std::string(kUnlockMessage); }

}  // namespace

bool e2e_keys_well_formed(const E2eKeys& keys) {
  return decodes_to_key(keys.account_key) && decodes_to_key(keys.recovery_key);
}

KeyEntry e2e_key_entry(std::string_view folder_path) {
  const std::string text = core::lossy_utf8(folder_path);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return KeyEntry{std::string(kKeyService), crypto::to_hex(digest)};
}

std::string active_account_folder_text() {
  if (auto folder = accounts::app_data_folder()) return folder->string();
  // No home folder: the data folder's path relative to nothing, as the path resolver gives it.
  return (std::filesystem::path(".local/share") / core::kBundleIdentifier).string();
}

KeyStore::KeyStore(std::shared_ptr<platform::CredentialStore> store, std::function<std::string()> folder)
    : store_(std::move(store)), folder_(std::move(folder)) {}

std::expected<void, std::string> KeyStore::store(const E2eKeys& keys) {
  const KeyEntry entry = e2e_key_entry(folder_());
  if (!e2e_keys_well_formed(keys)) return std::unexpected(std::string(kKeySizeMessage));
  auto guard = lock_.lock();
  if (guard.poisoned()) return std::unexpected(unlock_message());
  std::string text = secret_json(keys);
  crypto::SecureBytes secret(std::vector<std::uint8_t>(text.begin(), text.end()));
  crypto::cleanse(text);
  // The store's own error text is dropped: it may say more about the item than the interface needs.
  if (!store_->store(entry.service, entry.account, secret.vector())) return std::unexpected(unlock_message());
  return {};
}

std::expected<std::optional<E2eKeys>, std::string> KeyStore::load() {
  const KeyEntry entry = e2e_key_entry(folder_());
  auto guard = lock_.lock();
  if (guard.poisoned()) return std::unexpected(unlock_message());
  auto read = store_->read(entry.service, entry.account);
  if (!read) {
    if (read.error().no_entry()) return std::optional<E2eKeys>();
    return std::unexpected(unlock_message());
  }
  const crypto::SecureBytes secret(std::move(*read));  // the store's copy, wiped when it goes
  auto keys = parse_secret(secret);
  if (!keys) return std::unexpected(std::string(kDamagedMessage));
  return keys;
}

std::expected<void, std::string> KeyStore::forget() {
  const KeyEntry entry = e2e_key_entry(folder_());
  auto guard = lock_.lock();
  if (guard.poisoned()) return std::unexpected(unlock_message());
  if (auto removed = store_->remove(entry.service, entry.account); !removed && !removed.error().no_entry())
    return std::unexpected(unlock_message());
  return {};
}

}  // namespace orvalo::e2e_keys
