#include "zoom_broker/status.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "cloud_auth/cloud_auth.h"
#include "cloud_auth/endpoints.h"
#include "settings_secrets/crypto.h"
#include "zoom_broker/messages.h"

namespace orvalo::zoom_broker {
namespace {

namespace fs = std::filesystem;

struct Entry {
  fs::path credentials_path;
  std::uint64_t generation = 0;
  CachedStatus value = CachedStatus::Unverified;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::optional<Entry>& cache_slot() {
  static std::optional<Entry> entry;
  return entry;
}

bool blank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

}  // namespace

std::expected<void, std::string> set_zoom_status_cache(const zoom::ZoomOperation& op, CachedStatus value) {
  if (auto current = zoom::ensure_zoom_operation_current(op); !current) return current;
  std::lock_guard lock(cache_mutex());
  cache_slot() = Entry{op.credentials_path(), op.generation(), value};
  return {};
}

void clear_zoom_status_cache() {
  std::lock_guard lock(cache_mutex());
  cache_slot().reset();
}

bool zoom_connect_configured() { return !blank(cloud_auth::cloud_config().zoom_app_client_id); }

std::expected<std::string, std::string> zoom_app_client_id() {
  std::string id = cloud_auth::cloud_config().zoom_app_client_id;
  if (blank(id)) return std::unexpected(std::string(message::kNotConfigured));
  return id;
}

zoom::ZoomStatus zoom_connection_status() {
  zoom::ZoomStatus status;
  status.configured = zoom_connect_configured();
  const fs::path path = zoom::zoom_credentials_path();
  std::error_code ec;
  status.saved = status.configured && fs::exists(path, ec);
  bool signed_in = false;
  if (auto session = cloud_auth::current_session()) {
    signed_in = true;
    settings_secrets::cleanse(session->access_token);
  }
  std::optional<CachedStatus> value;
  {
    std::lock_guard lock(cache_mutex());
    const auto& entry = cache_slot();
    if (entry && signed_in && entry->credentials_path == path &&
        entry->generation == zoom::zoom_generation())
      value = entry->value;
  }
  status.connected = status.saved && value == CachedStatus::Active;
  status.needs_reconnect = status.saved && value == CachedStatus::NeedsReconnect;
  return status;
}

void reset_zoom_session() {
  zoom::increment_zoom_generation();
  clear_zoom_status_cache();
}

}  // namespace orvalo::zoom_broker
