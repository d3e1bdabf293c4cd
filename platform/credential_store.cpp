// Secret Service implementation of the credential store, over libsecret's synchronous API.
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <cstring>
#include <string>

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
    const std::string s(service), a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                            "account", a.c_str(), nullptr);
    if (error) return std::unexpected(CredentialError{CredentialError::Kind::Failed, take_error(error)});
    if (!value) return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no such entry"});
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data),
                                    reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);  // libsecret clears its own copy on release
    return bytes;
  }

  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) return std::unexpected(CredentialError{CredentialError::Kind::Failed, take_error(error)});
    if (!removed) return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "no such entry"});
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace orvalo::platform
