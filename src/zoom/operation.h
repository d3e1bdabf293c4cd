// The frame every Zoom command runs in: where the account's Zoom files live, the operation
// context that remembers which account, session and connection generation a command began with,
// the process-wide operation lock, and the event that tells the interface Zoom state changed.
//
//   auto op = ORVALO_TRY(zoom::begin_zoom_operation(zoom::zoom_credentials_path()));
//   auto guard = ORVALO_TRY(zoom::lock_zoom_operation());     // at most 5 s, else kLockBusy
//   ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));  // after every wait, before every write
//   ... read or change Zoom files, keys, the Zoom columns of history.db ...
//   zoom::emit_zoom_changed(emitter, /*meetings=*/false);
//
// A Zoom sign-in, a Zoom disconnect and the cloud sign-out increment the generation; every command
// begun before then fails its next currency check with kChanged before it writes anything.
//
// Threading: every function is safe from any thread. The operation lock is a timed mutex whose
// guard may be held across network waits (the commands run on the blocking pool); the generation
// is a sequentially consistent atomic counter.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "settings_secrets/crypto.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::zoom {

inline constexpr std::string_view kCredentialsFileName = "zoom-credentials.json";

// <account folder>/zoom-credentials.json: the active account's data folder, else the application
// support folder; a bare file name (no parent) when neither can be found.
std::filesystem::path zoom_credentials_path();
// The file `name` beside the credentials file.
std::filesystem::path zoom_file_beside(const std::filesystem::path& credentials_path, std::string_view name);
// The folder holding the credentials file, or kInvalidAccountPath when the path has no parent.
std::expected<std::filesystem::path, std::string> zoom_account_folder(const std::filesystem::path& credentials_path);

// The process-wide connection generation (starts at 0, never reset) and its increment, which
// answers the new value.
std::uint64_t zoom_generation();
std::uint64_t increment_zoom_generation();

// One command's context: the credentials path, a copy of the cloud session (the token in wiped
// memory) and the generation at its start. Move-only.
class ZoomOperation {
 public:
  ZoomOperation(std::filesystem::path credentials_path, std::string_view access_token, std::string device_id,
                std::uint64_t generation);
  ZoomOperation(ZoomOperation&&) = default;
  ZoomOperation& operator=(ZoomOperation&&) = default;

  const std::filesystem::path& credentials_path() const { return credentials_path_; }
  std::string_view access_token() const { return access_token_.view(); }
  const std::string& device_id() const { return device_id_; }
  std::uint64_t generation() const { return generation_; }

 private:
  std::filesystem::path credentials_path_;
  settings_secrets::SecureBytes access_token_;
  std::string device_id_;
  std::uint64_t generation_ = 0;
};

// A new context for `credentials_path`, checked at once; kSignInFirst without a cloud session.
std::expected<ZoomOperation, std::string> begin_zoom_operation(const std::filesystem::path& credentials_path);
// Nothing when a session exists with a token and the operation's device id, the credentials path
// is still the operation's and the generation has not moved; otherwise kChanged.
std::expected<void, std::string> ensure_zoom_operation_current(const ZoomOperation& op);

// Holds the Zoom operation lock until it goes.
using ZoomOperationGuard = std::unique_lock<std::timed_mutex>;
// Waits for the lock up to the configured wait (5 s) on the monotonic clock; kLockBusy after it.
std::expected<ZoomOperationGuard, std::string> lock_zoom_operation();
// The longest wait for the lock (tests shorten it); 5 s unless set.
void set_zoom_lock_wait(std::chrono::milliseconds wait);
inline constexpr std::chrono::milliseconds kZoomLockWait{5000};

// Sends "zoom-connection-changed" (null) to every window, then "meetings-updated" (null) when
// `meetings` is set. Nothing without an emitter.
void emit_zoom_changed(shell::Emitter* emitter, bool meetings);

}  // namespace orvalo::zoom
