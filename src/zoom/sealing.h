// Zoom data at rest: the two AES-256-GCM keys of an account folder in the system credential store,
// and the sealed texts made and opened with them (a meeting's participant roster, imported
// speaker labels). A sealed text is a prefix and the standard base64 of nonce (12 bytes),
// ciphertext and tag (16 bytes); it opens only with the same key, in the same account folder and
// under the same label, because the associated data is "{service}:{folder digest}:{label}".
//
//   auto sealed = ORVALO_TRY(zoom::encrypt_zoom_data(folder, "label:" + id, name_bytes, true));
//   auto plain = ORVALO_TRY(zoom::decrypt_zoom_data(folder, "label:" + id, sealed));   // SecureBytes
//   auto names = zoom::read_zoom_roster(folder, id, stored_roster);     // "[]" never reaches the store
//
//   zoom::ZoomDataOpener opener(folder);           // many values of one folder: each key read once
//   for (...) auto label = opener.open("label:" + id, stored);
//
// The label picks the key: one beginning "label:" uses the labels key ("zoom-labels-v1") and the
// prefix "orvalo-zoom-label-v1:", any other the main key ("zoom-v1") and "orvalo-zoom-v1:". Items
// are stored under the service "com.tesk.orvalo.<entry>" and the account name of the folder's
// digest (SHA-256 of its path as UTF-8, 64 lower-case hex digits), the secret the 32 raw key bytes.
//
// Every failure is one of the sentences of messages.h, meant to be shown unchanged. Keys, plaintexts and
// opened values live in SecureBytes (zeroed on release); nothing here logs.
//
// Threading: safe from any thread. Every read, creation or write of a key happens under one
// process-wide key lock, which never waits on anything else while held; reading an absent key and
// creating it are one hold.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.h"
#include "settings_secrets/crypto.h"
#include "zoom/messages.h"

namespace orvalo::zoom {

using SecureBytes = settings_secrets::SecureBytes;

enum class ZoomKey { Main, Labels };

inline constexpr std::string_view kMainKeyEntry = "zoom-v1";
inline constexpr std::string_view kLabelsKeyEntry = "zoom-labels-v1";
inline constexpr std::string_view kMainPrefix = "orvalo-zoom-v1:";
inline constexpr std::string_view kLabelsPrefix = "orvalo-zoom-label-v1:";
inline constexpr std::string_view kLabelsLabelPrefix = "label:";
inline constexpr std::string_view kRosterLabelPrefix = "roster:";
inline constexpr std::string_view kEmptyRoster = "[]";


// The credential store the keys live in; nullptr (the default) is the Secret Service, made on
// first use. Tests put a FakeCredentialStore here.
void set_zoom_credential_store(std::shared_ptr<platform::CredentialStore> store);

// The store item of a key: "com.tesk.orvalo.zoom-v1" or "com.tesk.orvalo.zoom-labels-v1".
std::string zoom_key_service(ZoomKey key);
// SHA-256 of the folder path as UTF-8 (ill-formed bytes read as U+FFFD), lower-case hex.
std::string account_folder_digest(const std::filesystem::path& account_folder);
// The key a label is sealed with.
ZoomKey key_for_label(std::string_view label);

// The 32-byte key of the folder; a missing one is created (32 bytes of the system's entropy)
// only when `create` allows it, else kKeyMissing. A stored secret of another length is kKeyInvalid;
// a store that cannot be read or written kStoreUnavailable.
std::expected<SecureBytes, std::string> zoom_encryption_key(const std::filesystem::path& account_folder, ZoomKey key,
                                                            bool create);
// Whether the labels key is in the store (any length); kStoreUnavailable when it cannot be asked.
std::expected<bool, std::string> zoom_labels_key_exists(const std::filesystem::path& account_folder);
// Whether the main key is in the store (any length); kStoreUnavailable when it cannot be asked.
std::expected<bool, std::string> zoom_key_exists(const std::filesystem::path& account_folder);
// Deletes the main key's item, then the labels key's item; an absent item is success, any other
// failure is kStoreUnavailable and stops before the next item.
std::expected<void, std::string> delete_zoom_keys(const std::filesystem::path& account_folder);
// Deletes the main key's item only (the labels key stays); same answers as delete_zoom_keys.
std::expected<void, std::string> delete_zoom_main_key(const std::filesystem::path& account_folder);

// Seals `plaintext` under `label` with the key the label picks, creating that key when missing
// only if `create` allows it. A fresh nonce every call, so two sealings of one text differ.
std::expected<std::string, std::string> encrypt_zoom_data(const std::filesystem::path& account_folder,
                                                          std::string_view label, std::span<const std::uint8_t> plaintext,
                                                          bool create);
std::expected<std::string, std::string> encrypt_zoom_data(const std::filesystem::path& account_folder,
                                                          std::string_view label, std::string_view plaintext,
                                                          bool create);

// Opens sealed values of one account folder. Each key is read from the store at most once per
// opener (its error too), and only once a value has passed the prefix and length checks.
// Not shared between threads; the keys it holds are zeroed when it goes.
class ZoomDataOpener {
 public:
  explicit ZoomDataOpener(std::filesystem::path account_folder);

  // The plaintext, checked in this order: the label's prefix (kUpgradeNeeded), base64 of at least
  // 28 bytes (kUndecodable), the key (never created; its message), the tag (kNotAuthentic).
  std::expected<SecureBytes, std::string> open(std::string_view label, std::string_view sealed);

 private:
  const std::expected<SecureBytes, std::string>& key(ZoomKey which);

  std::filesystem::path folder_;
  std::string digest_;
  std::optional<std::expected<SecureBytes, std::string>> keys_[2];
};

// One value opened on its own (a new opener each call).
std::expected<SecureBytes, std::string> decrypt_zoom_data(const std::filesystem::path& account_folder,
                                                          std::string_view label, std::string_view sealed);

// The participant names of a stored `zoom_roster` value: "[]" gives none without touching the
// store; otherwise the value opened under "roster:{meeting id}" must be exactly one JSON array of
// strings (white space around it allowed), else kRosterUnreadable. Opening errors pass unchanged.
std::expected<std::vector<std::string>, std::string> read_zoom_roster(const std::filesystem::path& account_folder,
                                                                      std::string_view meeting_id,
                                                                      std::string_view stored);

}  // namespace orvalo::zoom
