/*
 * Gives a Zoom command a snapshot of the account, session and generation it began with, and
 * compares that snapshot with the live values later. The counter, the lock and its wait limit are
 * function-local statics shared by the whole process. Locking and checking are separate steps:
 * time passes while a command waits for the lock, so it has to check again once it holds it.
 */
#include "zoom/operation.h"

#include <nlohmann/json.hpp>

#include <atomic>

#include "accounts/bootstrap.h"
#include "cloud_auth/cloud_auth.h"
#include "core/paths.h"
#include "shell/emitter.h"
#include "zoom/messages.h"

namespace orvalo::zoom {
namespace {

namespace fs = std::filesystem;

// Being a function-local static, it is initialised on first use, thread-safely and without
// depending on the start-up order of other files.
std::atomic<std::uint64_t>& generation_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::timed_mutex& operation_lock() {
  static std::timed_mutex lock;
  return lock;
}

// Held as a plain millisecond count so that it can be atomic; each lock call reads it once, so a
// change affects only later waits.
std::atomic<std::int64_t>& lock_wait_ms() {
  static std::atomic<std::int64_t> wait{kZoomLockWait.count()};
  return wait;
}

}  // namespace

// With neither folder found, `folder` stays empty and the result is the bare file name, which
// zoom_account_folder turns down.
fs::path zoom_credentials_path() {
  fs::path folder;
  if (auto data = accounts::app_data_folder()) {
    folder = std::move(*data);
  } else if (auto support = core::app_support_dir()) {
    folder = std::move(*support);
  }
  return folder / kCredentialsFileName;
}

fs::path zoom_file_beside(const fs::path& credentials_path, std::string_view name) {
  fs::path beside = credentials_path;
  // Swaps only the last component: "/a/zoom-credentials.json" with "history.db" gives
  // "/a/history.db".
  beside.replace_filename(fs::path(std::string(name)));
  return beside;
}

std::expected<fs::path, std::string> zoom_account_folder(const fs::path& credentials_path) {
  fs::path parent = credentials_path.parent_path();
  if (parent.empty()) return std::unexpected(std::string(message::kInvalidAccountPath));
  return parent;
}

std::uint64_t zoom_generation() { return generation_counter().load(std::memory_order_seq_cst); }

std::uint64_t increment_zoom_generation() {
  // fetch_add answers the old value, hence the + 1: a counter at 4 becomes 5 and 5 is returned.
  return generation_counter().fetch_add(1, std::memory_order_seq_cst) + 1;
}

ZoomOperation::ZoomOperation(fs::path credentials_path, std::string_view access_token, std::string device_id,
                             std::uint64_t generation)
    : credentials_path_(std::move(credentials_path)),
      access_token_(std::vector<std::uint8_t>(access_token.begin(), access_token.end())),
      device_id_(std::move(device_id)),
      generation_(generation) {}

std::expected<ZoomOperation, std::string> begin_zoom_operation(const fs::path& credentials_path) {
  auto session = cloud_auth::current_session();
  if (!session) return std::unexpected(std::string(message::kSignInFirst));
  ZoomOperation op(credentials_path, session->access_token, session->device_id, zoom_generation());
  // The operation has its own copy by now, so the session's copy can be wiped.
  settings_secrets::cleanse(session->access_token);
  if (auto current = ensure_zoom_operation_current(op); !current) return std::unexpected(std::move(current).error());
  return op;
}

std::expected<void, std::string> ensure_zoom_operation_current(const ZoomOperation& op) {
  auto session = cloud_auth::current_session();
  // Computed before the wipe below, since it looks at the token. Only the token's presence is
  // tested, not its text, so a refreshed token for the same device still counts as current.
  const bool same_session = session && !session->access_token.empty() && session->device_id == op.device_id();
  if (session) settings_secrets::cleanse(session->access_token);
  if (!same_session || zoom_credentials_path() != op.credentials_path() || zoom_generation() != op.generation())
    return std::unexpected(std::string(message::kChanged));
  return {};
}

std::expected<ZoomOperationGuard, std::string> lock_zoom_operation() {
  // Deferred so that the wait can be timed. The mutex is not recursive: a thread already holding a
  // guard must not call this again.
  ZoomOperationGuard guard(operation_lock(), std::defer_lock);
  if (!guard.try_lock_for(std::chrono::milliseconds(lock_wait_ms().load())))
    return std::unexpected(std::string(message::kLockBusy));
  return guard;
}

void set_zoom_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms().store(wait.count()); }

void emit_zoom_changed(shell::Emitter* emitter, bool meetings) {
  if (!emitter) return;
  emitter->emit("zoom-connection-changed", nlohmann::json());
  if (meetings) emitter->emit("meetings-updated", nlohmann::json());
}

}  // namespace orvalo::zoom
