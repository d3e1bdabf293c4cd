// Secret Service implementation of the credential store, over libsecret's synchronous API. Every
// call of one operation shares a cancellable that a watchdog cancels at the operation's deadline.
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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

// "300 ms", "120 s".
std::string duration_words(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// The deadline of one operation: cancellable() goes to each of its calls and is cancelled once
// `limit` has passed. The sync calls run their own main loop, so the watchdog is a thread.
class OperationDeadline {
 public:
  explicit OperationDeadline(std::chrono::milliseconds limit)
      : limit_(limit), cancellable_(g_cancellable_new()), watchdog_([this] { watch(); }) {}
  OperationDeadline(const OperationDeadline&) = delete;
  OperationDeadline& operator=(const OperationDeadline&) = delete;
  ~OperationDeadline() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }

  GCancellable* cancellable() const { return cancellable_; }

  // The error text of a failed call: the store's own, or that it ran out of time.
  std::string take_error(GError* error) const {
    std::string text = error && error->message ? error->message : "unknown Secret Service error";
    if (error) g_error_free(error);
    return expired_.load() ? expired_text() : text;
  }

  CredentialError failure(GError* error) const {
    return CredentialError{CredentialError::Kind::Failed, take_error(error)};
  }

  // Locked, saying so; an unlock prompt that ran out of time says that instead.
  CredentialError locked() const {
    return CredentialError{CredentialError::Kind::Locked,
                           expired_.load() ? expired_text() : "the credential store is locked"};
  }

 private:
  std::string expired_text() const {
    return "the credential store did not answer within " + duration_words(limit_) +
           " (is the keyring locked and waiting for its password?)";
  }

  void watch() {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, limit_, [this] { return finished_; })) return;
    expired_.store(true);
    g_cancellable_cancel(cancellable_);
  }

  const std::chrono::milliseconds limit_;
  GCancellable* const cancellable_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::atomic<bool> expired_{false};
  std::thread watchdog_;  // last: starts once the rest is in place
};

}  // namespace

std::string credential_label(std::string_view service, std::string_view account) {
  // The items the application keeps, by the service part after its identifier.
  constexpr std::string_view kPrefix = "com.tesk.orvalo.";
  static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"settings-secrets-v1", "key of the saved credentials (API keys and sign-ins)"},
      {"e2e-v1", "history sync keys"},
      {"zoom-v1", "key of the Zoom connection"},
      {"zoom-labels-v1", "key of the Zoom participant names"},
  };
  if (service.starts_with(kPrefix)) {
    const std::string_view rest = service.substr(kPrefix.size());
    for (const auto& [name, words] : kKnown) {
      if (rest == name) return "Orvalo: " + std::string(words);
    }
  }
  (void)account;  // an id of the item, not for people to read
  return "Orvalo: " + std::string(service);
}

namespace {

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds deadline) : deadline_(deadline) {}

  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         const std::vector<std::uint8_t>& secret) override {
    const std::string s(service), a(account);
    const std::string label = credential_label(service, account);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    const OperationDeadline deadline(deadline_);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                          deadline.cancellable(), &error, "service", s.c_str(),
                                                          "account", a.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok) return std::unexpected(deadline.take_error(error));
    return {};
  }

  std::expected<std::vector<std::uint8_t>, CredentialError> read(std::string_view service,
                                                                  std::string_view account) override {
    const OperationDeadline deadline(deadline_);
    auto found = find(service, account, deadline);
    if (!found) return std::unexpected(found.error());
    for (GList* l = found->items; l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) continue;
      SecretValue* value = secret_item_get_secret(item);
      if (!value) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error))
          return std::unexpected(deadline.failure(error));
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
    return std::unexpected(not_found(*found, deadline));
  }

  std::expected<void, CredentialError> remove(std::string_view service, std::string_view account) override {
    const OperationDeadline deadline(deadline_);
    auto found = find(service, account, deadline);
    if (!found) return std::unexpected(found.error());
    if (!found->items) return std::unexpected(not_found(*found, deadline));
    // Nothing goes unless everything can: a locked item would stay behind a "removed" answer.
    for (GList* l = found->items; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return std::unexpected(deadline.locked());
    for (GList* l = found->items; l; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), deadline.cancellable(), &error))
        return std::unexpected(deadline.failure(error));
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

  // Every item of (service, account), locked ones included, after the unlock prompt had its chance.
  static std::expected<Found, CredentialError> find(std::string_view service, std::string_view account,
                                                    const OperationDeadline& deadline) {
    const std::string s(service), a(account);
    Found found;
    GError* error = nullptr;
    found.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error);
    if (!found.service) return std::unexpected(deadline.failure(error));
    GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    found.items =
        secret_service_search_sync(found.service, schema(), attributes, flags, deadline.cancellable(), &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(deadline.failure(error));
    return found;
  }

  // Why nothing readable was found: Locked when an item is locked, or when the default collection
  // is (a store may hide what a locked collection holds), else NoEntry.
  static CredentialError not_found(const Found& found, const OperationDeadline& deadline) {
    if (found.items) return deadline.locked();
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        found.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
    if (error) return deadline.failure(error);
    const bool locked = collection && secret_collection_get_locked(collection);
    if (collection) g_object_unref(collection);
    if (locked) return deadline.locked();
    return CredentialError{CredentialError::Kind::NoEntry, "no such entry"};
  }

  const std::chrono::milliseconds deadline_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds deadline) {
  return std::make_unique<SecretServiceStore>(deadline);
}

}  // namespace orvalo::platform
