/*
 * Keeps the keys of an account folder in the credential store and turns text into sealed text and
 * back. The folder path is hashed to a digest that names the store items and is also bound into
 * each sealed value. The label picks the key, the prefix and the rest of the binding, so sealing
 * and opening must be given the same label. Store access goes through one lock that also guards
 * the choice of store, while encryption and decryption run after it is released. Sealing may
 * create a key; opening never does.
 */
#include "zoom/sealing.h"

#include <openssl/sha.h>

#include <utility>

#include "core/json/codec.h"
#include "core/paths.h"
#include "core/poisonable_mutex.h"
#include "core/strings.h"

namespace orvalo::zoom {
namespace {

namespace crypto = settings_secrets;
namespace fs = std::filesystem;

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// The key lock; its value is the store set for tests (nullptr: the Secret Service, made on first use).
core::PoisonableMutex<std::shared_ptr<platform::CredentialStore>>& key_lock() {
  // Built on the first call, and the language makes that first call safe when several threads race
  // for it.
  static core::PoisonableMutex<std::shared_ptr<platform::CredentialStore>> lock;
  return lock;
}

// The reference points into the object owned by the locked pointer, so keep the guard for as long
// as it is used; once the lock is free, set_zoom_credential_store may replace the store.
platform::CredentialStore& backend(std::shared_ptr<platform::CredentialStore>& store) {
  if (!store) store = platform::make_secret_service_store();
  return *store;
}

std::string_view entry_name(ZoomKey key) { return key == ZoomKey::Labels ? kLabelsKeyEntry : kMainKeyEntry; }

// The associated data of a value: "{service}:{digest}:{label}".
std::string associated_data(ZoomKey key, std::string_view digest, std::string_view label) {
  // Sealing and opening both build this text here, so changing its form would make values already
  // stored fail to open. Main key, label "roster:42": "com.tesk.orvalo.zoom-v1:<64 hex
  // digits>:roster:42".
  std::string aad = zoom_key_service(key);
  aad += ':';
  aad += digest;
  aad += ':';
  aad += label;
  return aad;
}

std::string_view prefix_for(ZoomKey key) { return key == ZoomKey::Labels ? kLabelsPrefix : kMainPrefix; }

// Present and readable, whatever its length: the stored bytes, wiped when they go.
std::expected<std::optional<SecureBytes>, std::string> read_secret(platform::CredentialStore& store, ZoomKey key,
                                                                   std::string_view digest) {
  auto read = store.read(zoom_key_service(key), digest);
  if (!read) {
    // Absent is an empty optional, not an error. key_for_digest creates a key on absence, so
    // reporting an unreachable store as absent could overwrite a good key and leave the values
    // sealed with it unopenable.
    if (read.error().no_entry()) return std::optional<SecureBytes>{};
    return fail(message::kStoreUnavailable);
  }
  return std::optional<SecureBytes>{SecureBytes(std::move(*read))};
}

// Deletes one key's item; an absent one counts as deleted.
std::expected<void, std::string> remove_secret(platform::CredentialStore& store, ZoomKey key, std::string_view digest) {
  auto removed = store.remove(zoom_key_service(key), digest);
  if (!removed && !removed.error().no_entry()) return fail(message::kStoreUnavailable);
  return {};
}

std::expected<SecureBytes, std::string> key_for_digest(std::string_view digest, ZoomKey key, bool create) {
  // Held from the read to the write: otherwise two threads could both find no key, and the second
  // write would replace the key the first had already sealed with.
  auto guard = key_lock().lock();
  if (guard.poisoned()) return fail(message::kStoreUnavailable);
  platform::CredentialStore& store = backend(*guard);
  auto found = read_secret(store, key, digest);
  if (!found) return std::unexpected(std::move(found).error());
  if (*found) {
    // A secret of the wrong length is refused even when `create` is set; it is not replaced.
    if ((*found)->size() != crypto::kKeyBytes) return fail(message::kKeyInvalid);
    return std::move(**found);
  }
  if (!create) return fail(message::kKeyMissing);
  SecureBytes made(crypto::kKeyBytes);
  if (!crypto::random_bytes(std::span<std::uint8_t>(made.data(), made.size()))) return fail(message::kKeyCreationFailed);
  // The key is handed out only once it is stored, so nothing gets sealed with a key that would be
  // lost.
  if (!store.store(zoom_key_service(key), digest, made.vector())) return fail(message::kStoreUnavailable);
  return made;
}

}  // namespace

void set_zoom_credential_store(std::shared_ptr<platform::CredentialStore> store) {
  auto guard = key_lock().lock();
  *guard = std::move(store);
}

std::string zoom_key_service(ZoomKey key) {
  std::string service = core::kBundleIdentifier;
  service += '.';
  service += entry_name(key);
  return service;
}

std::string account_folder_digest(const fs::path& account_folder) {
  // The path is hashed as spelled, without normalising: "/a/b" and "/a/b/" give different digests
  // and so different keys. Callers must pass the same spelling each time.
  const std::string text = core::lossy_utf8(account_folder.native());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return crypto::to_hex(digest);
}

ZoomKey key_for_label(std::string_view label) {
  // "label:7" picks the labels key, "roster:7" the main key; "label" without the colon also picks
  // the main key.
  return label.starts_with(kLabelsLabelPrefix) ? ZoomKey::Labels : ZoomKey::Main;
}

std::expected<SecureBytes, std::string> zoom_encryption_key(const fs::path& account_folder, ZoomKey key, bool create) {
  return key_for_digest(account_folder_digest(account_folder), key, create);
}

std::expected<bool, std::string> zoom_labels_key_exists(const fs::path& account_folder) {
  const std::string digest = account_folder_digest(account_folder);
  auto guard = key_lock().lock();
  if (guard.poisoned()) return fail(message::kStoreUnavailable);
  auto found = read_secret(backend(*guard), ZoomKey::Labels, digest);
  if (!found) return std::unexpected(std::move(found).error());
  return found->has_value();
}

std::expected<bool, std::string> zoom_key_exists(const fs::path& account_folder) {
  const std::string digest = account_folder_digest(account_folder);
  auto guard = key_lock().lock();
  if (guard.poisoned()) return fail(message::kStoreUnavailable);
  auto found = read_secret(backend(*guard), ZoomKey::Main, digest);
  if (!found) return std::unexpected(std::move(found).error());
  return found->has_value();
}

std::expected<void, std::string> delete_zoom_keys(const fs::path& account_folder) {
  const std::string digest = account_folder_digest(account_folder);
  auto guard = key_lock().lock();
  if (guard.poisoned()) return fail(message::kStoreUnavailable);
  // One hold covers both deletions, so no key can be created between them. After a failure the
  // call can be repeated, since an item already gone counts as deleted.
  for (ZoomKey key : {ZoomKey::Main, ZoomKey::Labels})
    if (auto removed = remove_secret(backend(*guard), key, digest); !removed) return removed;
  return {};
}

std::expected<void, std::string> delete_zoom_main_key(const fs::path& account_folder) {
  const std::string digest = account_folder_digest(account_folder);
  auto guard = key_lock().lock();
  if (guard.poisoned()) return fail(message::kStoreUnavailable);
  return remove_secret(backend(*guard), ZoomKey::Main, digest);
}

std::expected<std::string, std::string> encrypt_zoom_data(const fs::path& account_folder, std::string_view label,
                                                          std::span<const std::uint8_t> plaintext, bool create) {
  const ZoomKey which = key_for_label(label);
  const std::string digest = account_folder_digest(account_folder);
  auto key = key_for_digest(digest, which, create);
  if (!key) return std::unexpected(std::move(key).error());
  // AES-GCM loses its protection if a nonce is used twice with one key, so a new one is drawn for
  // each value.
  std::uint8_t nonce[crypto::kNonceBytes];
  if (!crypto::random_bytes(nonce)) return fail(message::kEncryptFailed);
  // The result carries nonce, ciphertext and tag: 10 bytes of plaintext give 12 + 10 + 16 = 38
  // bytes, 52 characters of base64, and 67 with the main prefix.
  auto sealed = crypto::aes_gcm_seal(key->span(), nonce, associated_data(which, digest, label), plaintext);
  if (!sealed) return fail(message::kEncryptFailed);
  std::string text(prefix_for(which));
  text += crypto::base64_encode(*sealed);
  return text;
}

std::expected<std::string, std::string> encrypt_zoom_data(const fs::path& account_folder, std::string_view label,
                                                          std::string_view plaintext, bool create) {
  return encrypt_zoom_data(account_folder, label,
                           std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                                                         plaintext.size()),
                           create);
}

// digest_ is computed from folder_, not from the moved-from parameter, so folder_ must stay
// declared before digest_.
ZoomDataOpener::ZoomDataOpener(fs::path account_folder)
    : folder_(std::move(account_folder)), digest_(account_folder_digest(folder_)) {}

const std::expected<SecureBytes, std::string>& ZoomDataOpener::key(ZoomKey which) {
  auto& slot = keys_[which == ZoomKey::Labels ? 1 : 0];
  // A failed read is kept as well: after a store error, later values needing that key fail alike
  // until a new opener is made.
  if (!slot) slot.emplace(key_for_digest(digest_, which, false));
  return *slot;
}

std::expected<SecureBytes, std::string> ZoomDataOpener::open(std::string_view label, std::string_view sealed) {
  const ZoomKey which = key_for_label(label);
  const std::string_view prefix = prefix_for(which);
  // Catches plain text, and also a value sealed for the other key, as neither prefix begins with
  // the other.
  if (!sealed.starts_with(prefix)) return fail(message::kUpgradeNeeded);
  auto decoded = crypto::base64_decode(sealed.substr(prefix.size()));
  if (!decoded) return fail(message::kUndecodable);
  const SecureBytes bytes(std::move(*decoded));
  // The least is 12 + 16 = 28 bytes, which is an empty plaintext; 27 is refused before the store
  // is asked.
  if (bytes.size() < crypto::kNonceBytes + crypto::kTagBytes) return fail(message::kUndecodable);
  const auto& k = key(which);
  if (!k) return std::unexpected(k.error());
  // The label is part of the check, so a roster copied to another meeting does not open there.
  auto opened = crypto::aes_gcm_open(k->span(), associated_data(which, digest_, label), bytes.span());
  if (!opened) return fail(message::kNotAuthentic);
  return std::move(*opened);
}

std::expected<SecureBytes, std::string> decrypt_zoom_data(const fs::path& account_folder, std::string_view label,
                                                          std::string_view sealed) {
  return ZoomDataOpener(account_folder).open(label, sealed);
}

std::expected<std::vector<std::string>, std::string> read_zoom_roster(const fs::path& account_folder,
                                                                      std::string_view meeting_id,
                                                                      std::string_view stored) {
  // Compared exactly: "[ ]" is not taken as empty and fails in open for want of a prefix.
  if (stored == kEmptyRoster) return std::vector<std::string>{};
  std::string label(kRosterLabelPrefix);
  label += meeting_id;
  auto opened = decrypt_zoom_data(account_folder, label, stored);
  if (!opened) return std::unexpected(std::move(opened).error());
  auto names = core::json::decode_text<std::vector<std::string>>(opened->view());
  if (!names) return fail(message::kRosterUnreadable);
  return std::move(*names);
}

}  // namespace orvalo::zoom
