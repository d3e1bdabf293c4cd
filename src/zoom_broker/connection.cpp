#include "zoom_broker/connection.h"

#include <atomic>
#include <optional>
#include <system_error>

#include "cloud_auth/cloud_auth.h"
#include "core/expected.h"
#include "core/clock.h"
#include "settings_secrets/crypto.h"
#include "zoom/messages.h"
#include "zoom/removal.h"
#include "zoom_broker/broker.h"
#include "zoom_broker/messages.h"
#include "zoom_broker/status.h"

namespace orvalo::zoom_broker {
namespace {

namespace fs = std::filesystem;
using zoom::Lease;

std::atomic<core::Clock*>& clock_slot() {
  static std::atomic<core::Clock*> clock{nullptr};
  return clock;
}

core::Clock& broker_clock() {
  core::Clock* clock = clock_slot().load();
  return clock ? *clock : core::Clock::system();
}

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The lease check's ending for a revoked lease: everything of the folder goes.
std::expected<void, std::string> handle_revoked(const zoom::ZoomOperation& op, shell::Emitter* emitter) {
  (void)set_zoom_status_cache(op, CachedStatus::Unverified);
  ORVALO_TRY_VOID(zoom::mark_zoom_removal_pending(op.credentials_path()));
  auto removed = zoom::finish_pending_zoom_removal(op.credentials_path());
  zoom::emit_zoom_changed(emitter, true);
  if (!removed) return removed;
  return fail(message::kRevoked);
}

}  // namespace

void set_zoom_broker_clock(core::Clock* clock) { clock_slot().store(clock); }

std::expected<void, std::string> verify_zoom_leases(const zoom::ZoomOperation& op, const std::vector<Lease>& leases,
                                                    shell::Emitter* emitter) {
  if (leases.empty()) return {};
  core::Clock& clock = broker_clock();
  const auto deadline = clock.monotonic() + broker_limits().lease_check_limit;
  auto timed_out = [&]() -> std::expected<void, std::string> {
    (void)set_zoom_status_cache(op, CachedStatus::Unverified);
    zoom::emit_zoom_changed(emitter, false);
    return fail(message::kVerifyFailed);
  };
  std::optional<std::string> kept;
  for (const auto& lease : leases) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic());
    if (remaining.count() <= 0) return timed_out();
    auto answer = broker_status(op.access_token(), lease, remaining);
    if (clock.monotonic() >= deadline) return timed_out();
    ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
    if (!answer) {
      if (!kept) kept = std::move(answer).error();
      continue;
    }
    if (answer->status == LeaseState::Revoked) return handle_revoked(op, emitter);
  }
  if (!kept) return {};
  (void)set_zoom_status_cache(op, *kept == message::kNeedsAuthorization ? CachedStatus::NeedsReconnect
                                                                         : CachedStatus::Unverified);
  zoom::emit_zoom_changed(emitter, false);
  return std::unexpected(std::move(*kept));
}

std::expected<void, std::string> verify_saved_zoom_connection(const zoom::ZoomOperation& op, shell::Emitter* emitter) {
  const fs::path& path = op.credentials_path();
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  ORVALO_TRY_VOID(set_zoom_status_cache(op, CachedStatus::Unverified));
  if (zoom::zoom_removal_pending(path)) {
    ORVALO_TRY_VOID(zoom::finish_pending_zoom_removal(path));
    zoom::emit_zoom_changed(emitter, true);
    return fail(message::kRemoved);
  }
  auto credentials = ORVALO_TRY(zoom::load_zoom_credentials(path));
  if (!credentials.lease || !zoom::lease_well_formed(*credentials.lease)) {
    (void)set_zoom_status_cache(op, CachedStatus::NeedsReconnect);
    zoom::emit_zoom_changed(emitter, false);
    return fail(message::kNeedsAuthorization);
  }
  const Lease checked = *credentials.lease;
  auto leases = ORVALO_TRY(zoom::read_zoom_removal_watches(path));
  bool listed = false;
  for (const auto& lease : leases) listed = listed || lease == checked;
  if (!listed) leases.push_back(checked);
  ORVALO_TRY_VOID(verify_zoom_leases(op, leases, emitter));
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  auto again = ORVALO_TRY(zoom::load_zoom_credentials(path));
  if (!again.lease || *again.lease != checked) return fail(message::kConnectionChanged);
  return set_zoom_status_cache(op, CachedStatus::Active);
}

std::expected<zoom::ZoomStatus, std::string> validate_zoom_connection(shell::Emitter* emitter) {
  const fs::path path = zoom::zoom_credentials_path();
  auto op = ORVALO_TRY(zoom::begin_zoom_operation(path));
  auto guard = ORVALO_TRY(zoom::lock_zoom_operation());
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  if (zoom::zoom_removal_pending(path)) {
    ORVALO_TRY_VOID(zoom::finish_pending_zoom_removal(path));
    (void)set_zoom_status_cache(op, CachedStatus::Unverified);
    zoom::emit_zoom_changed(emitter, true);
  }
  ORVALO_TRY_VOID(set_zoom_status_cache(op, CachedStatus::Unverified));
  std::expected<void, std::string> checked;
  if (path_exists(path)) {
    checked = zoom::upgrade_zoom_storage(path);
    if (checked) checked = verify_saved_zoom_connection(op, emitter);
  } else {
    ORVALO_TRY_VOID(zoom::check_zoom_labels_key(path));
    auto leases = ORVALO_TRY(zoom::read_zoom_removal_watches(path));
    checked = verify_zoom_leases(op, leases, emitter);
  }
  zoom::emit_zoom_changed(emitter, false);
  if (!checked) return std::unexpected(std::move(checked).error());
  return zoom_connection_status();
}

std::expected<void, std::string> disconnect_zoom(shell::Emitter* emitter) {
  const fs::path remembered = zoom::zoom_credentials_path();
  zoom::increment_zoom_generation();
  auto guard = ORVALO_TRY(zoom::lock_zoom_operation());
  if (zoom::zoom_credentials_path() != remembered) return fail(message::kAccountChanged);

  std::vector<Lease> leases;
  settings_secrets::SecureBytes token;
  if (auto session = cloud_auth::current_session()) {
    token = settings_secrets::SecureBytes(
        std::vector<std::uint8_t>(session->access_token.begin(), session->access_token.end()));
    settings_secrets::cleanse(session->access_token);
    if (auto watched = zoom::read_zoom_removal_watches(remembered)) leases = std::move(*watched);
    if (auto credentials = zoom::load_zoom_credentials(remembered); credentials && credentials->lease) {
      bool listed = false;
      for (const auto& lease : leases) listed = listed || lease == *credentials->lease;
      if (!listed) leases.push_back(*credentials->lease);
    }
  }

  bool names_remain = false;
  if (zoom::zoom_removal_pending(remembered)) {
    ORVALO_TRY_VOID(zoom::finish_pending_zoom_removal(remembered));
  } else {
    names_remain = ORVALO_TRY(zoom::clear_zoom_connection_data(remembered));
  }
  clear_zoom_status_cache();
  zoom::emit_zoom_changed(emitter, true);
  if (names_remain) leases.clear();
  guard.unlock();

  const auto limit = broker_limits().release_limit;
  for (const auto& lease : leases) (void)broker_disconnect(token.view(), lease, limit);
  return {};
}

}  // namespace orvalo::zoom_broker
