// Secret Service implementation of the credential store, over libsecret's synchronous API.
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <cstring>
#include <string>
#include <utility>

namespace orvalo::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "com.tesk.orvalo.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         const std::vector<std::uint8_t>& secret) override {
    const std::string s(service), a(account);
    const std::string label = s + " " + a;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                          nullptr, &error, "service", s.c_str(), "account",
                                                          a.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok) return std::unexpected(take_error(error));
    return {};
  }

  std::expected<std::vector<std::uint8_t>, CredentialError> read(std::string_view service,
                                                                  std::string_view account) override {
    auto found = find(service, account);
    if (!found) return std::unexpected(found.error());
    for (GList* l = found->items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) continue;
      SecretValue* value = secret_item_get_secret(item);
      if (!value) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, nullptr, &error))
          return std::unexpected(CredentialError{CredentialError::Kind::Failed, take_error(error)});
        value = secret_item_get_secret(item);
      }
      if (!value) continue;
      gsize length = 0;
      const gchar* data = secret_value_get(value, &length);
      std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data),
                                      reinterpret_cast<const std::uint8_t*>(data) + length);
      secret_value_unref(value);  // libsecret clears its own copy on release
      return bytes;
    }
    return std::unexpected(not_found(*found));
  }

  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override {
    auto found = find(service, account);
    if (!found) return std::unexpected(found.error());
    if (!found->items) return std::unexpected(not_found(*found));
    // Nothing goes unless everything can: a locked item would stay behind a "removed" answer.
    for (GList* l = found->items; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return std::unexpected(locked_error());
    for (GList* l = found->items; l; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
        return std::unexpected(CredentialError{CredentialError::Kind::Failed, take_error(error)});
    }
    return {};
  }

 private:
  // The items of one search with their service connection; releases both.
  struct Found {
    SecretService* service = nullptr;
    GList* items = nullptr;
    Found() = default;
    Found(Found&& o) noexcept : service(std::exchange(o.service, nullptr)), items(std::exchange(o.items, nullptr)) {}
    Found& operator=(Found&&) = delete;
    ~Found() {
      if (items) g_list_free_full(items, g_object_unref);
      if (service) g_object_unref(service);
    }
  };

  static CredentialError locked_error() {
    return CredentialError{CredentialError::Kind::Locked, "the credential store is locked"};
  }

  // Every item of (service, account), locked ones included, after the unlock prompt had its chance.
  static std::expected<Found, CredentialError> find(std::string_view service, std::string_view account) {
    const std::string s(service), a(account);
    Found found;
    GError* error = nullptr;
    found.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!found.service) return std::unexpected(CredentialError{CredentialError::Kind::Failed, take_error(error)});
    GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    found.items = secret_service_search_sync(found.service, schema(), attributes, flags, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(CredentialError{CredentialError::Kind::Failed, take_error(error)});
    return found;
  }

  // Why nothing readable was found: Locked when an item is locked, or when the default collection
  // is (a store may hide what a locked collection holds), else NoEntry.
  static CredentialError not_found(const Found& found) {
    if (found.items) return locked_error();
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(found.service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) return CredentialError{CredentialError::Kind::Failed, take_error(error)};
    const bool locked = collection && secret_collection_get_locked(collection);
    if (collection) g_object_unref(collection);
    if (locked) return locked_error();
    return CredentialError{CredentialError::Kind::NoEntry, "no such entry"};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace orvalo::platform
