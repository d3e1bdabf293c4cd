/*
 * Moves credentials out of a settings object into one encrypted value and puts them back. Sealing
 * collects the secret members into a payload, encrypts its JSON with a key from the credential
 * store, writes the result under "secrets" and blanks the members; opening reverses this and fills
 * only empty places. The key cache, the credentials held in memory and the reported status are
 * process-wide, each under its own mutex. Once the credential store has failed it is not called
 * again until the state is reset, but cached keys keep working.
 */
#include "settings_secrets/secrets.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <vector>

#include "core/paths.h"
#include "logging/log.h"
#include "platform/credential_store.h"

namespace orvalo::settings_secrets {
namespace {

using nlohmann::json;
constexpr std::string_view kTarget = "orvalo_app_lib::settings_secrets";
// extract_secret_fields and blank_secret_fields both walk this list, so a name added here is
// sealed and blanked together.
constexpr std::string_view kFieldNames[] = {"gmail_access_token", "gmail_refresh_token", "slack_access_token",
                                            "tts_api_key"};
constexpr std::string_view kTokenNames[] = {"access_token", "refresh_token"};

// Process-wide key cache; the credential store is reached only under its lock.
struct KeyCache {
  // Unavailable stays for the rest of the run: init() acts only on Uninitialised, and only
  // reset_for_tests goes back to that.
  enum class State { Uninitialised, Ready, Unavailable };
  std::mutex mutex;
  State state = State::Uninitialised;
  std::map<std::string, SecureBytes> keys;           // account name (slot.keyid) -> key
  std::map<std::string, std::string> slot_key_ids;   // slot -> key id made in this process
  std::shared_ptr<platform::CredentialStore> store;  // nullptr: the Secret Service, made on first use

  // Every function that uses the cache calls this after taking the mutex; only the first call has
  // an effect.
  void init() {
    if (state == State::Uninitialised) {
      state = State::Ready;
      keys.clear();
      slot_key_ids.clear();
    }
  }
  // Called with the mutex held, and only where a key is really read, stored or removed, so a mere
  // state check does not create the store.
  platform::CredentialStore& backend() {
    if (!store) store = platform::make_secret_service_store();
    return *store;
  }
  // Cached keys are kept, so values sealed with them can still be opened and sealed again.
  void mark_unavailable(std::string_view error) {
    logging::warn(kTarget,
                  "Credential store unavailable; saved credentials stay as they are until Orvalo restarts: {}",
                  error);
    state = State::Unavailable;
  }
};

KeyCache& cache() {
  static KeyCache c;
  return c;
}

// Credentials that could not be sealed, per slot: kept for this run only, never written.
std::mutex g_held_mutex;
std::map<std::string, SecretsPayload> g_held;

std::mutex g_status_mutex;
SecretStorage g_status = SecretStorage::Protected;
bool g_told_unprotected = false;  // the "this run only" line is logged once per run

std::string account_name(std::string_view slot, std::string_view key_id) {
  return std::string(slot) + "." + std::string(key_id);
}

// Builds the stored text: prefix, key id, ":" and the base64 of the sealed bytes. Each call draws
// a new nonce, because one key seals many times. On failure the result is empty and ok stays
// false.
std::string sealed_value(const SecretsPayload& payload, std::string_view slot, std::string_view key_id,
                         const SecureBytes& key, bool& ok) {
  ok = false;
  std::string plain = payload_plaintext(payload);
  std::vector<std::uint8_t> nonce(kNonceBytes);
  if (!random_bytes(nonce)) {
    cleanse(plain);
    return {};
  }
  // The slot and key id go in as associated data, so a value copied to another slot, or given
  // another key id, fails to open.
  auto sealed = aes_gcm_seal(key.span(), nonce, secrets_aad(slot, key_id),
                             {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
  // Wiped before the result is looked at, so that success and failure are both covered.
  cleanse(plain);
  if (!sealed) return {};
  ok = true;
  return std::string(kSealedPrefix) + std::string(key_id) + ":" + base64_encode(*sealed);
}

}  // namespace

// Only the text values are emptied. The member names stay, which the "env" objects depend on:
// fill_from_payload puts a variable back only where its name still exists with an empty value.
void blank_secret_fields(json& settings) {
  for (auto name : kFieldNames) {
    auto it = settings.find(name);
    if (it != settings.end() && it->is_string()) *it = "";
  }
  if (auto keys = settings.find("post_process_api_keys"); keys != settings.end() && keys->is_object())
    for (auto& [k, v] : keys->items())
      if (v.is_string()) v = "";
  if (auto accounts = settings.find("google_calendar_accounts"); accounts != settings.end() && accounts->is_array())
    for (auto& account : *accounts)
      if (account.is_object())
        for (auto token : kTokenNames)
          if (auto t = account.find(token); t != account.end() && t->is_string()) *t = "";
  if (auto servers = settings.find("mcp_servers"); servers != settings.end() && servers->is_array())
    for (auto& server : *servers)
      if (server.is_object())
        if (auto env = server.find("env"); env != server.end() && env->is_object())
          for (auto& [name, value] : env->items())
            if (value.is_string()) value = "";
}

namespace {

// The payload key of the MCP server at `position` of the list: the position and the name, so two
// entries of one name keep their own values.
std::string mcp_env_key(std::size_t position, const json& server) {
  // The second server, named "files", gets "1:files"; without a text name it gets "1:". Sealing
  // and opening must therefore see the same order and names, or the values are not found.
  auto name = server.find("name");
  return std::to_string(position) + ":" + (name != server.end() && name->is_string() ? name->get<std::string>() : "");
}

// A text that is not empty, or a value of another type such as a number, is not replaced, so what
// the settings already hold wins over the payload.
bool fillable(const json& settings, std::string_view name) {
  auto it = settings.find(name);
  return it == settings.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
}

// Writes the payload's values where the settings member is missing, null or empty.
bool fill_from_payload(json& settings, const SecretsPayload& payload) {
  bool filled = false;
  for (const auto& [name, value] : payload.fields)
    if (fillable(settings, name)) {
      settings[name] = value;
      filled = true;
    }
  if (!payload.api_keys.empty()) {
    // Reached only when the payload has keys to place, so no empty object is added for nothing. An
    // existing member that is not an object stays as it is.
    if (!settings.contains("post_process_api_keys")) settings["post_process_api_keys"] = json::object();
    auto& keys = settings["post_process_api_keys"];
    if (keys.is_object())
      for (const auto& [provider, value] : payload.api_keys)
        if (fillable(keys, provider)) {
          keys[provider] = value;
          filled = true;
        }
  }
  if (auto accounts = settings.find("google_calendar_accounts"); accounts != settings.end() && accounts->is_array())
    for (auto& account : *accounts) {
      if (!account.is_object()) continue;
      auto email = account.find("email");
      // Must match the key built in extract_secret_fields, including the empty text for an account
      // without a text email.
      const std::string key = email != account.end() && email->is_string() ? email->get<std::string>() : "";
      auto tokens = payload.google.find(key);
      if (tokens == payload.google.end()) continue;
      for (const auto& [name, value] : tokens->second)
        if (fillable(account, name)) {
          account[name] = value;
          filled = true;
        }
    }
  if (auto servers = settings.find("mcp_servers"); servers != settings.end() && servers->is_array())
    for (std::size_t i = 0; i < servers->size(); ++i) {
      auto& server = (*servers)[i];
      if (!server.is_object()) continue;
      auto values = payload.mcp_env.find(mcp_env_key(i, server));
      if (values == payload.mcp_env.end()) continue;
      auto env = server.find("env");
      if (env == server.end() || !env->is_object()) continue;
      // Stricter than the other groups: a variable that is missing or null is not created, so one
      // deleted from the settings does not come back from the payload.
      for (const auto& [name, value] : values->second)
        if (auto v = env->find(name); v != env->end() && v->is_string() && v->get_ref<const std::string&>().empty()) {
          *v = value;
          filled = true;
        }
    }
  return filled;
}

// Replaces the slot's entry as a whole, without merging. Nullopt or an empty payload removes it,
// so an entry in the map always has something in it.
void hold(std::string_view slot, std::optional<SecretsPayload> payload) {
  std::lock_guard lock(g_held_mutex);
  if (payload && !payload->empty())
    g_held[std::string(slot)] = std::move(*payload);
  else
    g_held.erase(std::string(slot));
}

}  // namespace

// Names the entries in the credential store and also begins the associated data. A change here
// would leave existing keys unfound and existing sealed values unopenable.
std::string secrets_service() { return std::string(core::kBundleIdentifier) + ".settings-secrets-v1"; }

// Sealing and opening both take their associated data from here; any change to the text makes
// earlier values fail their tag check.
std::string secrets_aad(std::string_view slot, std::string_view key_id) {
  return secrets_service() + ":" + std::string(slot) + ":" + std::string(key_id);
}

std::string_view secret_storage_name(SecretStorage status) {
  switch (status) {
    case SecretStorage::Protected: return "protected";
    case SecretStorage::Unprotected: return "unprotected";
    case SecretStorage::Locked: return "locked";
    case SecretStorage::Lost: return "lost";
  }
  return "protected";
}

// Groups come in a fixed order and empty ones are left out, so an empty payload gives "{}". The
// result holds credentials in plain text, and the caller has to wipe it.
std::string payload_plaintext(const SecretsPayload& payload) {
  std::string out = "{";
  auto member = [&](std::string_view name, const json& value) {
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (out.size() > 1) out += ',';
    out += '"';
    out += name;
    out += "\":";
    // Bytes that are not valid UTF-8 become the replacement character; the default handler would
    // throw instead.
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  if (!payload.fields.empty()) member("fields", json(payload.fields));
  if (!payload.api_keys.empty()) member("api_keys", json(payload.api_keys));
  if (!payload.google.empty()) member("google", json(payload.google));
  if (!payload.mcp_env.empty()) member("mcp_env", json(payload.mcp_env));
  out += '}';
  return out;
}

// Accepts only what has the expected shape: each group may be missing and unknown members are
// ignored, but a repeated key or a value of the wrong type rejects the whole text.
std::optional<SecretsPayload> parse_payload(std::string_view text) {
  // One list of keys for each object still open, so a key is compared only within its own object:
  // {"a":{"x":"1"},"b":{"x":"2"}} passes, {"a":{"x":"1","x":"2"}} does not. The parser itself
  // would accept the repetition.
  std::vector<std::vector<std::string>> seen;
  bool repeated = false;
  json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) seen.emplace_back();
    if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == json::parse_event_t::key && !seen.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      for (const auto& k : seen.back())
        if (k == key) repeated = true;
      seen.back().push_back(key);
    }
    // True keeps the parsed value; false would drop it from the result.
    return true;
  };
  json value = json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated || !value.is_object()) return std::nullopt;
  SecretsPayload out;
  auto text_map = [](const json& v, std::map<std::string, std::string>& into) {
    if (!v.is_object()) return false;
    for (const auto& [k, s] : v.items()) {
      if (!s.is_string()) return false;
      into[k] = s.get<std::string>();
    }
    return true;
  };
  if (auto it = value.find("fields"); it != value.end() && !text_map(*it, out.fields)) return std::nullopt;
  if (auto it = value.find("api_keys"); it != value.end() && !text_map(*it, out.api_keys)) return std::nullopt;
  if (auto it = value.find("google"); it != value.end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [email, tokens] : it->items())
      if (!text_map(tokens, out.google[email])) return std::nullopt;
  }
  if (auto it = value.find("mcp_env"); it != value.end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [server, values] : it->items())
      if (!text_map(values, out.mcp_env[server])) return std::nullopt;
  }
  return out;
}

// Leaves the settings unchanged. Empty texts are not taken, so a blanked object gives an empty
// payload, which the sealing code reads as nothing to seal.
SecretsPayload extract_secret_fields(const json& settings) {
  SecretsPayload out;
  if (!settings.is_object()) return out;
  for (auto name : kFieldNames) {
    auto it = settings.find(name);
    if (it != settings.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      out.fields[std::string(name)] = it->get<std::string>();
  }
  if (auto keys = settings.find("post_process_api_keys"); keys != settings.end() && keys->is_object())
    for (const auto& [provider, v] : keys->items())
      if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.api_keys[provider] = v.get<std::string>();
  if (auto accounts = settings.find("google_calendar_accounts"); accounts != settings.end() && accounts->is_array())
    for (const auto& account : *accounts) {
      if (!account.is_object()) continue;
      auto email = account.find("email");
      const std::string key = email != account.end() && email->is_string() ? email->get<std::string>() : "";
      // The map entry is made only when a token is found, so an account without tokens does not
      // make the payload look filled.
      for (auto token : kTokenNames)
        if (auto t = account.find(token);
            t != account.end() && t->is_string() && !t->get_ref<const std::string&>().empty())
          out.google[key][std::string(token)] = t->get<std::string>();
    }
  if (auto servers = settings.find("mcp_servers"); servers != settings.end() && servers->is_array())
    for (std::size_t i = 0; i < servers->size(); ++i) {
      const auto& server = (*servers)[i];
      if (!server.is_object()) continue;
      auto env = server.find("env");
      if (env == server.end() || !env->is_object()) continue;
      for (const auto& [name, value] : env->items())
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
          out.mcp_env[mcp_env_key(i, server)][name] = value.get<std::string>();
    }
  return out;
}

// Locked means the key cannot be reached now, and sealing then leaves the stored value alone. Lost
// means the value cannot be opened with what the store holds, and sealing may replace it. Missing
// or null input gives the default outcome.
UnsealOutcome unseal_secrets(const json* stored, std::string_view slot) {
  using K = UnsealOutcome::Kind;
  UnsealOutcome out;
  if (!stored || stored->is_null()) return out;
  // Without a slot no key can be named. Locked rather than Lost keeps the stored value from being
  // replaced.
  if (slot.empty()) return {.kind = K::Locked};
  if (!stored->is_string()) return {.kind = K::Lost};
  const auto& text = stored->get_ref<const std::string&>();
  if (text.size() < kSealedPrefix.size() || !text.starts_with(kSealedPrefix)) return {.kind = K::Lost};
  // Neither the hex key id nor base64 contains a colon, so the first one after the prefix ends the
  // key id.
  const auto colon = text.find(':', kSealedPrefix.size());
  if (colon == std::string::npos) return {.kind = K::Lost};
  std::string key_id = text.substr(kSealedPrefix.size(), colon - kSealedPrefix.size());
  const std::string_view body = std::string_view(text).substr(colon + 1);

  SecureBytes key;
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.init();
    const std::string name = account_name(slot, key_id);
    // Looked up before the state is checked, so a key read earlier still works after the store has
    // failed.
    if (auto it = c.keys.find(name); it != c.keys.end()) {
      key = it->second;
    } else {
      if (c.state == KeyCache::State::Unavailable) return {.kind = K::Locked};
      auto read = c.backend().read(secrets_service(), name);
      if (!read) {
        // Only a definite "no such entry" counts as lost. Any other error may be temporary, so the
        // value is reported as locked and the store is not tried again.
        if (read.error().no_entry()) return {.kind = K::Lost};
        c.mark_unavailable(read.error().message);
        return {.kind = K::Locked};
      }
      SecureBytes bytes(std::move(*read));
      if (bytes.size() != kKeyBytes) return {.kind = K::Lost};
      // Cached only after the length check, so a cached key always has 32 bytes.
      c.keys[name] = bytes;
      key = std::move(bytes);
    }
  }
  auto decoded = base64_decode(body);
  if (!decoded || decoded->size() < kNonceBytes + kTagBytes) return {.kind = K::Lost};
  auto plain = aes_gcm_open(key.span(), secrets_aad(slot, key_id), *decoded);
  if (!plain) return {.kind = K::Lost};
  auto payload = parse_payload(plain->view());
  if (!payload) return {.kind = K::Lost};
  out.kind = K::Opened;
  out.key_id = std::move(key_id);
  // Handed back so that sealing can use the same key again without another lookup.
  out.key = std::move(key);
  out.payload = std::move(*payload);
  return out;
}

// Returns the key already made for this slot in this process, if it is still cached, so repeated
// sealing does not add an entry to the store each time. Otherwise it makes one and keeps it only
// once the store has proved to hold it.
std::optional<KeyPair> create_secrets_key(std::string_view slot) {
  if (slot.empty()) return std::nullopt;
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.init();
  if (auto id = c.slot_key_ids.find(std::string(slot)); id != c.slot_key_ids.end())
    if (auto k = c.keys.find(account_name(slot, id->second)); k != c.keys.end()) return KeyPair{id->second, k->second};
  if (c.state == KeyCache::State::Unavailable) return std::nullopt;
  std::vector<std::uint8_t> id_bytes(8);
  SecureBytes key(kKeyBytes);
  if (!random_bytes(id_bytes) || !random_bytes({key.data(), key.size()})) return std::nullopt;
  // 8 random bytes give 16 hex digits. Under its new id the key gets its own entry beside older
  // keys, which stay readable.
  const std::string key_id = to_hex(id_bytes);
  const std::string name = account_name(slot, key_id);
  auto& backend = c.backend();
  if (auto stored = backend.store(secrets_service(), name, key.vector()); !stored) {
    c.mark_unavailable(stored.error());
    return std::nullopt;
  }
  // Read back before use: a value sealed with a key that the store did not keep could not be
  // opened after a restart.
  auto back = backend.read(secrets_service(), name);
  if (!back) {
    c.mark_unavailable(back.error().message);
    return std::nullopt;
  }
  SecureBytes read_back(std::move(*back));
  if (!(read_back == key)) {
    c.mark_unavailable("the stored key did not read back unchanged");
    return std::nullopt;
  }
  c.keys[name] = key;
  c.slot_key_ids[std::string(slot)] = key_id;
  return KeyPair{key_id, std::move(key)};
}

// Extracts the payload, seals it if a key can be had, and blanks the settings in every case, so an
// object passed in leaves without its plain credentials. The flags tell what could not be done.
// With hold_unsealed, credentials that were not sealed stay in memory for the slot.
SealFlags seal_secret_fields(json& settings, json& secret_keys, std::string_view slot, bool hold_unsealed) {
  using K = UnsealOutcome::Kind;
  SealFlags flags;
  if (!settings.is_object()) return flags;
  if (!secret_keys.is_object()) secret_keys = json::object();
  const SecretsPayload payload = extract_secret_fields(settings);
  const json* stored = secret_keys.contains("secrets") ? &secret_keys["secrets"] : nullptr;
  const bool has_member = stored != nullptr;
  UnsealOutcome r = unseal_secrets(stored, slot);
  const SealFlags missing_key{.unprotected = !payload.empty(), .locked = has_member, .lost = false};

  bool sealed = false;
  // Changes secret_keys only after the encryption has succeeded, so a failure leaves the stored
  // value as it was.
  auto seal_with = [&](std::string_view key_id, const SecureBytes& key, bool set_aside_old) {
    bool ok = false;
    std::string value = sealed_value(payload, slot, key_id, key, ok);
    if (!ok) return false;
    if (set_aside_old && has_member) {
      json old = secret_keys["secrets"];
      // Collects old values that could not be opened, without duplicates. An existing member that
      // is not an array becomes the first element of one, so its content is kept.
      auto& unreadable = secret_keys["secrets_unreadable"];
      if (unreadable.is_null()) unreadable = json::array();
      if (!unreadable.is_array()) unreadable = json::array({unreadable});
      if (std::find(unreadable.begin(), unreadable.end(), old) == unreadable.end()) unreadable.push_back(old);
    }
    secret_keys["secrets"] = std::move(value);
    return true;
  };

  switch (r.kind) {
    case K::None:
      // With nothing stored and nothing to seal, no key is created.
      if (payload.empty()) break;
      if (auto key = create_secrets_key(slot); key && seal_with(key->key_id, key->key, false))
        sealed = true;
      else
        flags = missing_key;
      break;
    case K::Opened:
      // The opened payload is not merged in: the new value holds just what the settings hold now.
      // Settings must therefore have been filled by open_secret_fields before, or the stored
      // credentials are dropped. An empty payload is sealed too, which is how removed credentials
      // leave the file.
      if (seal_with(r.key_id, r.key, false))
        sealed = true;
      else
        flags = missing_key;
      break;
    case K::Locked:
      // The stored value is not touched, since it may open again after a restart. Credentials
      // entered meanwhile can only be held in memory.
      flags.locked = true;
      flags.unprotected = !payload.empty();
      break;
    case K::Lost:
      // Without new credentials there is no reason to replace the value, so it stays in place and
      // is reported as lost.
      if (payload.empty()) {
        flags.lost = true;
        break;
      }
      // New credentials get a new key, and the unreadable value is set aside before its place is
      // taken.
      if (auto key = create_secrets_key(slot); key && seal_with(key->key_id, key->key, true))
        sealed = true;
      else
        flags = {.unprotected = true, .locked = true, .lost = false};
      break;
  }
  blank_secret_fields(settings);
  // Success clears what was held for the slot, and so does an empty payload. Without hold_unsealed
  // the held entry stays as it is.
  if (hold_unsealed) hold(slot, sealed ? std::nullopt : std::optional<SecretsPayload>(payload));
  return flags;
}

SealFlags open_secret_fields(json& settings, const json* stored, std::string_view slot) {
  using K = UnsealOutcome::Kind;
  SealFlags flags;
  if (!settings.is_object()) return flags;
  // Must be taken before the fill below, or the credentials just opened would count as stored in
  // plain text.
  flags.unprotected = !extract_secret_fields(settings).empty();
  UnsealOutcome r = unseal_secrets(stored, slot);
  if (r.kind == K::Locked) flags.locked = true;
  if (r.kind == K::Lost) flags.lost = true;
  if (r.kind == K::Opened) fill_from_payload(settings, r.payload);
  return flags;
}

// Returns a copy, so the caller can use it without the lock and later pass it to
// restore_held_credentials, where nullopt clears the slot.
std::optional<SecretsPayload> held_credentials(std::string_view slot) {
  std::lock_guard lock(g_held_mutex);
  auto it = g_held.find(std::string(slot));
  if (it == g_held.end()) return std::nullopt;
  return it->second;
}

void restore_held_credentials(std::string_view slot, std::optional<SecretsPayload> held) { hold(slot, std::move(held)); }

// True means that the slot has held credentials, even when every place was already filled and
// nothing changed.
bool fill_held_credentials(json& settings, std::string_view slot) {
  if (!settings.is_object()) return false;
  std::lock_guard lock(g_held_mutex);
  auto it = g_held.find(std::string(slot));
  if (it == g_held.end()) return false;
  fill_from_payload(settings, it->second);
  return true;
}

void set_secret_storage_status(SealFlags flags) {
  std::lock_guard lock(g_status_mutex);
  // The first flag that applies wins: locked and unprotected together give Locked, and the warning
  // below is then not logged.
  g_status = flags.locked        ? SecretStorage::Locked
             : flags.lost        ? SecretStorage::Lost
             : flags.unprotected ? SecretStorage::Unprotected
                                 : SecretStorage::Protected;
  if (g_status == SecretStorage::Unprotected && !g_told_unprotected) {
    g_told_unprotected = true;
    logging::warn(kTarget,
                  "No usable credential store (Secret Service): credentials are kept in memory for this run only "
                  "and must be entered again after a restart");
  }
}

SecretStorage secret_storage_status() {
  std::lock_guard lock(g_status_mutex);
  return g_status;
}

// Tells only that no failure has been seen so far; the store itself is not contacted.
bool credential_store_usable(std::string_view slot) {
  if (slot.empty()) return false;
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.init();
  return c.state != KeyCache::State::Unavailable;
}

// Forgets the cached key first, even when the store is unavailable, so this process cannot go on
// sealing with it. Returns nullopt on success, otherwise the reason.
std::optional<std::string> remove_sealing_key(const std::string& account) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.init();
  if (auto it = c.keys.find(account); it != c.keys.end()) c.keys.erase(it);  // SecureBytes wipes itself
  // Split at the last dot, because a slot may contain dots while the hex key id cannot: "a.b.00ff"
  // is slot "a.b" with key id "00ff".
  const auto dot = account.rfind('.');
  if (dot != std::string::npos) {
    auto made = c.slot_key_ids.find(account.substr(0, dot));
    if (made != c.slot_key_ids.end() && made->second == account.substr(dot + 1)) c.slot_key_ids.erase(made);
  }
  if (c.state == KeyCache::State::Unavailable) return std::string("the credential store is unavailable");
  auto removed = c.backend().remove(secrets_service(), account);
  // An entry that is already gone counts as removed.
  if (!removed && !removed.error().no_entry()) return removed.error().message;
  return std::nullopt;
}

// Leaves cached keys and an Unavailable state as they are. With nullptr, the next use creates the
// Secret Service store.
void set_credential_store(std::shared_ptr<platform::CredentialStore> store) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.store = std::move(store);
}

// The credential store set by set_credential_store stays, so its keys can be read again as after a
// restart.
void reset_for_tests() {
  {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    c.state = KeyCache::State::Uninitialised;
    c.keys.clear();
    c.slot_key_ids.clear();
  }
  {
    std::lock_guard lock(g_held_mutex);
    g_held.clear();
  }
  // Takes the status mutex itself, so it has to run before the lock below; the other way round it
  // would deadlock.
  set_secret_storage_status({});
  std::lock_guard lock(g_status_mutex);
  g_told_unprotected = false;
}

}  // namespace orvalo::settings_secrets
