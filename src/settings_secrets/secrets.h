// Sealed credentials of the settings record. Before a settings object is written, its credential
// fields (the Gmail, Slack and text-to-speech tokens, the polish providers' API keys, the
// tokens of connected Google calendars and the environment values of the configured MCP servers,
// which often carry API tokens) are taken out, sealed together with AES-256-GCM under a
// random 32-byte key held in the system credential store, and kept as the store key "secrets":
//
//   "orvalo-secrets-v1:" + key id (16 hex digits) + ":" + base64(nonce || ciphertext || tag)
//
// with the additional data "com.tesk.orvalo.settings-secrets-v1:<slot>:<key id>". The settings
// object keeps the fields as empty strings; loading opens the value and fills them again.
//
//   SealFlags f = seal_secret_fields(settings_object, secret_keys, slot);   // before a write
//   set_secret_storage_status(f);
//   SealFlags g = open_secret_fields(settings_object, store_secrets, slot);  // after a read
//
// Credentials are never written in clear: when they cannot be sealed (no account slot, credential
// store locked or failing, random source failing) the fields are blanked all the same and the
// credentials are held in this process's memory (fill_held_credentials puts them back on load),
// and the status says unprotected or locked.
//
// Thread-safety: everything is safe from any thread. The key cache and the status have their own
// locks; credential-store access happens under the key-cache lock.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings_secrets/crypto.h"
#include "settings_secrets/types.h"

namespace orvalo::platform {
class CredentialStore;
}

namespace orvalo::settings_secrets {

inline constexpr std::string_view kSealedPrefix = "orvalo-secrets-v1:";
// The credential-store service of settings keys.
std::string secrets_service();

struct SecretsPayload {
  std::map<std::string, std::string> fields;                            // gmail_*, slack_*, tts_api_key
  std::map<std::string, std::string> api_keys;                          // provider id -> key
  std::map<std::string, std::map<std::string, std::string>> google;     // e-mail -> token name -> token
  // The environment values of the MCP servers: "<list position>:<server name>" -> variable -> value.
  std::map<std::string, std::map<std::string, std::string>> mcp_env;
  bool empty() const { return fields.empty() && api_keys.empty() && google.empty() && mcp_env.empty(); }
  friend bool operator==(const SecretsPayload&, const SecretsPayload&) = default;
};

// Compact JSON: "fields", "api_keys", "google", "mcp_env" in that order, each only when not empty; "{}" when empty.
std::string payload_plaintext(const SecretsPayload& payload);
// Members in any order, unknown ones ignored, missing ones empty; a repeated member, a value of
// the wrong kind or anything but white space after the object fails.
std::optional<SecretsPayload> parse_payload(std::string_view text);

struct SealFlags {
  bool unprotected = false;
  bool locked = false;
  bool lost = false;
  friend bool operator==(const SealFlags&, const SealFlags&) = default;
};

struct UnsealOutcome {
  enum class Kind { None, Opened, Locked, Lost };
  Kind kind = Kind::None;
  std::string key_id;  // when opened
  SecureBytes key;     // when opened
  SecretsPayload payload;
};

// SecretStorage (types.h): "protected", "unprotected", "locked", "lost".
std::string_view secret_storage_name(SecretStorage status);

// The credential values of a settings object (non-empty strings only).
SecretsPayload extract_secret_fields(const nlohmann::json& settings);
// Opens a stored "secrets" value (nullptr: none) for `slot`.
UnsealOutcome unseal_secrets(const nlohmann::json* stored, std::string_view slot);
// The slot's key for new secrets (cached or newly made and stored), or nullopt.
struct KeyPair {
  std::string key_id;
  SecureBytes key;
};
std::optional<KeyPair> create_secrets_key(std::string_view slot);
// "com.tesk.orvalo.settings-secrets-v1:" + slot + ":" + key id.
std::string secrets_aad(std::string_view slot, std::string_view key_id);

// Seals the credential fields of `settings` (an object; changed in place) into secret_keys["secrets"]
// (secret_keys holds the store's "secrets" and "secrets_unreadable", those present; changed in
// place). The fields are always blanked. With `hold` the slot's credentials held in memory become
// those that could not be sealed (none when sealing worked); without it they are left alone.
SealFlags seal_secret_fields(nlohmann::json& settings, nlohmann::json& secret_keys, std::string_view slot,
                             bool hold = true);
// Sets every credential field of `settings` that holds a string to the empty string.
void blank_secret_fields(nlohmann::json& settings);
// Fills empty credential fields of `settings` from a stored "secrets" value (nullptr: none).
SealFlags open_secret_fields(nlohmann::json& settings, const nlohmann::json* stored, std::string_view slot);
// Fills empty credential fields from the credentials this process holds in memory for `slot`
// (those that could not be sealed); true when any are held.
bool fill_held_credentials(nlohmann::json& settings, std::string_view slot);
// A copy of what this process holds in memory for `slot` (nullopt: nothing), and putting such a
// copy back: a settings save that failed takes back the credentials its sealing held.
std::optional<SecretsPayload> held_credentials(std::string_view slot);
void restore_held_credentials(std::string_view slot, std::optional<SecretsPayload> held);

void set_secret_storage_status(SealFlags flags);
SecretStorage secret_storage_status();

// True when credentials can be sealed now: a non-empty slot and a credential store that has not failed.
bool credential_store_usable(std::string_view slot);

// Deletes the sealing key stored under `account` ("<slot>.<key id>") from the credential store and
// wipes this process's cached copy. Answers an error text, or nullopt on success or when there was
// no such entry. Installed at start-up as the account registry's sealing-key remover.
std::optional<std::string> remove_sealing_key(const std::string& account);

// The credential store used for settings keys; by default the Secret Service, made on first use.
void set_credential_store(std::shared_ptr<platform::CredentialStore> store);
// Back to a fresh process: empty, uninitialised key cache, no held credentials, status protected.
void reset_for_tests();

}  // namespace orvalo::settings_secrets
