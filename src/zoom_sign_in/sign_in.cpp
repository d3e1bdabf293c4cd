/*
 * Carries one Zoom sign-in from the configuration to a stored session, as a straight run of steps
 * in connect_zoom where the first failure returns its sentence. The helpers that touch saved data
 * each take the Zoom operation lock for their own duration, so it is free during the browser wait
 * and the exchange. Because the lock is let go between steps, the operation's currency is checked
 * again after each hold begins and after the slow calls. Two pieces of state are shared by the
 * whole process: the limits, guarded by a mutex, and the flag that admits one sign-in at a time.
 */
#include "zoom_sign_in/sign_in.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "cloud_auth/endpoints.h"
#include "core/expected.h"
#include "core/http.h"
#include "core/rfc3339.h"
#include "core/strings.h"
#include "core/test_hooks.h"
#include "oauth_server/pending.h"
#include "settings_secrets/crypto.h"
#include "zoom/credentials.h"
#include "zoom/messages.h"
#include "zoom/operation.h"
#include "zoom/removal.h"
#include "zoom/sealing.h"
#include "zoom_broker/connection.h"
#include "zoom_broker/messages.h"
#include "zoom_broker/status.h"
#include "zoom_sign_in/messages.h"

namespace orvalo::zoom_sign_in {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The lower bound is exclusive and the upper inclusive: with now = 1000, expiries 701 to 1900
// pass, while 700 and 1901 fail.
constexpr std::int64_t kStartNotBefore = 300;  // seconds before now the attempt may already have expired
constexpr std::int64_t kStartNotAfter = 900;   // seconds after now the attempt may still run

std::unexpected<std::string> fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

SignInLimits initial_limits() {
  SignInLimits limits;
  const char* hooks = std::getenv(core::kTestHooksEnv);
  if (hooks && std::string_view(hooks) == "1") {
    if (const char* port = std::getenv("ORVALO_ZOOM_CALLBACK_PORT"); port && *port) {
      char* end = nullptr;
      const long value = std::strtol(port, &end, 10);
      // The whole text must be a number in port range. "21518x" stops before its end, "abc" gives
      // 0 and "70000" is too large; each leaves the default port in place.
      if (*end == '\0' && value > 0 && value <= 65535) limits.port = static_cast<std::uint16_t>(value);
    }
  }
  return limits;
}

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
// Use the reference only while holding limits_mutex. The environment is read once, at the first
// call, so changing the variables later has no effect.
SignInLimits& limits_slot() {
  static SignInLimits limits = initial_limits();
  return limits;
}

std::atomic<bool>& sign_in_open() {
  static std::atomic<bool> open{false};
  return open;
}

// Clears the sign-in guard however the sign-in ends.
struct GuardRelease {
  // Must be constructed only by the call that set the flag; a refused second call that built one
  // would clear the flag under the sign-in still running.
  ~GuardRelease() { sign_in_open().store(false); }
};

// A secret text, wiped when it goes.
struct Secret {
  std::string text;
  explicit Secret(std::string t) : text(std::move(t)) {}
  // Not copyable, so a secret can't gain a second holder by accident; pass it on by reference or
  // through text.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { settings_secrets::cleanse(text); }
};

bool valid_text_path(const fs::path& path) { return core::is_valid_utf8(path.native()); }

// With the error_code overload a failed lookup gives false instead of throwing.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Step 3: pending removal, storage upgrade, the labels key, and the main key of a saved connection.
std::expected<void, std::string> preflight(const zoom::ZoomOperation& op) {
  const fs::path& path = op.credentials_path();
  auto guard = ORVALO_TRY(zoom::lock_zoom_operation());
  // Checked after the lock is taken, so the writes below happen under the same hold as the check.
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  if (zoom::zoom_removal_pending(path)) ORVALO_TRY_VOID(zoom::finish_pending_zoom_removal(path));
  ORVALO_TRY_VOID(zoom::upgrade_zoom_storage(path));
  ORVALO_TRY_VOID(zoom::check_zoom_labels_key(path));
  // A first connection has no credentials file and needs no key yet. If the file exists without
  // its key, the sign-in stops here, before the browser opens.
  if (file_exists(path)) {
    if (!valid_text_path(path)) return fail(zoom::message::kInvalidAccountPath);
    const fs::path folder = ORVALO_TRY(zoom::zoom_account_folder(path));
    if (!ORVALO_TRY(zoom::zoom_key_exists(folder))) return fail(message::kKeyMissing);
  }
  return {};
}

// Step 4: the leases kept for imported names must still be live at the broker.
std::expected<void, std::string> check_retained_leases(const zoom::ZoomOperation& op, shell::Emitter* emitter) {
  auto guard = ORVALO_TRY(zoom::lock_zoom_operation());
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  const auto leases = ORVALO_TRY(zoom::read_zoom_removal_watches(op.credentials_path()));
  // The guard lives until the call has returned, so the lock is still held while the broker is
  // asked.
  return zoom_broker::verify_zoom_leases(op, leases, emitter);
}

// Step 12: the new lease's status, the clean-up, the retained lease, the session, the cache.
std::expected<void, std::string> store_connection(const zoom::ZoomOperation& op, const zoom::ZoomTokenSet& tokens,
                                                  const zoom::Lease& lease, shell::Emitter* emitter) {
  const fs::path& path = op.credentials_path();
  auto guard = ORVALO_TRY(zoom::lock_zoom_operation());
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  const auto status =
      ORVALO_TRY(zoom_broker::broker_status(op.access_token(), lease, zoom_broker::broker_limits().request_timeout));
  // Only Revoked stops the store; any other status that the broker reports goes on.
  if (status.status == zoom_broker::LeaseState::Revoked) return fail(message::kRevokedAtStore);
  // The request above can last up to request_timeout, so currency is checked once more, directly
  // before the first step that clears saved data.
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  (void)ORVALO_TRY(zoom::clear_zoom_connection_data(path));
  if (ORVALO_TRY(zoom::imported_zoom_names_exist(path))) ORVALO_TRY_VOID(zoom::retain_zoom_lease(path, lease));
  ORVALO_TRY_VOID(zoom::save_zoom_session(path, tokens, lease));
  ORVALO_TRY_VOID(zoom_broker::set_zoom_status_cache(op, zoom_broker::CachedStatus::Active));
  // Sent last, so listeners hear of the change only once the session and the status have been
  // saved.
  zoom::emit_zoom_changed(emitter, false);
  return {};
}

}  // namespace

SignInLimits sign_in_limits() {
  std::lock_guard lock(limits_mutex());
  return limits_slot();
}

// A running sign-in keeps the copy it took at its start; new limits apply from the next
// connect_zoom.
void set_sign_in_limits(SignInLimits limits) {
  std::lock_guard lock(limits_mutex());
  limits_slot() = limits;
}

std::string zoom_authorize_address(std::string_view web_base, std::string_view client_id,
                                   std::string_view redirect_uri, std::string_view state,
                                   std::string_view code_challenge) {
  std::string query = core::http::form_urlencode({{"response_type", "code"},
                                                  {"client_id", std::string(client_id)},
                                                  {"redirect_uri", std::string(redirect_uri)},
                                                  {"state", std::string(state)},
                                                  {"code_challenge", std::string(code_challenge)},
                                                  {"code_challenge_method", "S256"}});
  std::string address = std::string(web_base) + "/oauth/authorize?" + query;
  // The query holds the state. So does the returned address, which the caller has to wipe itself.
  settings_secrets::cleanse(query);
  return address;
}

std::expected<void, std::string> check_start_answer(const zoom_broker::StartAnswer& start, std::string_view client_id,
                                                    std::string_view redirect_uri, std::int64_t now_seconds) {
  const auto expires_ms = core::parse_rfc3339(start.expires_at);
  // Rounds down to whole seconds, also below zero: 1500 ms gives 1, and -1500 ms gives -1 - 1 =
  // -2, where plain division would give -1.
  const std::int64_t expires = expires_ms ? *expires_ms / 1000 - (*expires_ms % 1000 < 0 ? 1 : 0) : 0;
  const bool ok = zoom::is_token_text(start.attempt_id) && start.client_id == client_id &&
                  start.redirect_uri == redirect_uri && expires > now_seconds - kStartNotBefore &&
                  expires <= now_seconds + kStartNotAfter;
  if (!ok) return fail(zoom_broker::message::kVerifyFailed);
  return {};
}

std::expected<void, std::string> connect_zoom(const UrlOpener& open, shell::Emitter* emitter) {
  // 1. Configuration and the guard.
  const std::string client_id = ORVALO_TRY(zoom_broker::zoom_app_client_id());
  // Setting and testing are one atomic step, so of two simultaneous calls only one gets past.
  if (sign_in_open().exchange(true)) return fail(message::kAlreadyOpen);
  GuardRelease release;
  const SignInLimits limits = sign_in_limits();
  const auto config = cloud_auth::cloud_config();

  // 2. A new operation: every Zoom operation begun before this one stops before it writes.
  zoom::increment_zoom_generation();
  // Begun after the generation is raised; in the other order this sign-in would be among the
  // operations that stop.
  const auto op = ORVALO_TRY(zoom::begin_zoom_operation(zoom::zoom_credentials_path()));

  // 3 and 4, each under a short hold of the operation lock.
  ORVALO_TRY_VOID(preflight(op));
  ORVALO_TRY_VOID(check_retained_leases(op, emitter));

  // 5. The attempt's secrets.
  const Secret verifier(ORVALO_TRY(zoom::random_token()));
  const Secret state(ORVALO_TRY(zoom::random_token()));
  // Only the challenge goes to the broker's start and into the browser address; the verifier
  // itself is first sent with the exchange.
  const std::string challenge = oauth_server::pkce_challenge(verifier.text);

  // 6. The attempt at the broker.
  const auto start = ORVALO_TRY(zoom_broker::broker_start(op.access_token(), challenge));
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  ORVALO_TRY_VOID(check_start_answer(start, client_id, config.zoom_redirect_uri, now));

  // 7 to 10. The listener before the browser; the wait starts once the browser was asked.
  auto listener = ORVALO_TRY(ZoomCallbackListener::open(limits.port));
  const Secret address(
      zoom_authorize_address(config.zoom_web_base, client_id, config.zoom_redirect_uri, state.text, challenge));
  // An empty opener gives the same sentence instead of throwing, and the opener's own error text
  // is dropped.
  if (!open || !open(address.text)) return fail(message::kBrowserFailed);
  const auto deadline = SteadyClock::now() + limits.browser_wait;
  const auto code = ORVALO_TRY(listener.wait_for_code(state.text, deadline, limits.callback));
  listener.close();

  // 11. The exchange; its answer is checked before anything saved is touched.
  ORVALO_TRY_VOID(zoom::ensure_zoom_operation_current(op));
  const auto exchanged =
      ORVALO_TRY(zoom_broker::broker_exchange(op.access_token(), start.attempt_id, code.view(), verifier.text));
  // Wipes these token copies on every way out, including the refusal below; they stay alive until
  // store_connection has returned.
  struct WipedTokens {
    zoom::ZoomTokenSet set;
    ~WipedTokens() {
      settings_secrets::cleanse(set.access_token);
      settings_secrets::cleanse(set.refresh_token);
    }
  } tokens{{exchanged.access_token, exchanged.refresh_token, exchanged.expires_in}};
  const zoom::Lease lease{exchanged.install_id, exchanged.generation};
  // Has to come before store_connection, which clears the previous connection's data; an
  // unacceptable answer returns with that data still in place.
  if (!zoom::zoom_session_acceptable(tokens.set, lease)) return fail(zoom::message::kInvalidSession);

  // 12. The store.
  return store_connection(op, tokens.set, lease, emitter);
}

}  // namespace orvalo::zoom_sign_in
