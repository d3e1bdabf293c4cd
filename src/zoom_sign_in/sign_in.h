// Connecting the user's Zoom account (the command connect_zoom): OAuth with PKCE (S256) against
// Zoom, with the maker's web service as the broker that holds Zoom's client secret.
//
//   ORVALO_TRY_VOID(zoom_sign_in::connect_zoom(open_in_browser, emitter));
//
// In order: the configuration and the one-sign-in guard; a new Zoom generation and operation; a
// pre-flight under the operation lock (pending removal, storage upgrade, the labels key, the main
// key of an existing connection); the retained leases checked at the broker under a second hold;
// a fresh verifier and state; the broker's `start` and the checks of its answer; the loopback
// listener, bound before the browser is asked to open Zoom's consent page; the callback wait;
// the broker's `exchange`, whose answer is checked before anything saved is touched; and the store
// under a third hold (the new lease's status, the clean-up of the previous connection, the lease
// retained for imported names, the session, the status cache, the event). The lock is never held
// while the user is in the browser; a disconnect or cloud sign-out meanwhile makes the next
// currency check fail and nothing of the new connection is stored.
//
// Secrets: the verifier, the state, the code and the copied tokens live in wiped memory and are
// never logged.
//
// Threading: blocking for up to the browser wait; run on the blocking pool. At most one sign-in
// runs per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "zoom_broker/broker.h"
#include "zoom_sign_in/callback.h"

namespace orvalo::shell {
class Emitter;
}

namespace orvalo::zoom_sign_in {

// Opens an address in the default browser (the shell's link opener).
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

struct SignInLimits {
  // The listener's port: 21518 unless set (with the test route on, ORVALO_ZOOM_CALLBACK_PORT).
  std::uint16_t port = kCallbackPort;
  // From the moment the browser was asked to open Zoom's page.
  std::chrono::milliseconds browser_wait{180000};
  CallbackLimits callback;
};
SignInLimits sign_in_limits();
void set_sign_in_limits(SignInLimits limits);

// Zoom's consent page: `web_base` + "/oauth/authorize" with response_type, client_id,
// redirect_uri, state, code_challenge and code_challenge_method=S256, in that order, each
// form-urlencoded.
std::string zoom_authorize_address(std::string_view web_base, std::string_view client_id,
                                   std::string_view redirect_uri, std::string_view state,
                                   std::string_view code_challenge);

// The broker's `start` answer for this installation: an attempt id of 16 to 128 token characters,
// the built-in client id and the configured redirect URI byte for byte, and an RFC 3339 expiry t
// (whole seconds; unparsable counts as 0) with now - 300 < t <= now + 900. kVerifyFailed otherwise.
std::expected<void, std::string> check_start_answer(const zoom_broker::StartAnswer& start, std::string_view client_id,
                                                    std::string_view redirect_uri, std::int64_t now_seconds);

// The command connect_zoom. Null on success, else the sentence of the step that failed.
std::expected<void, std::string> connect_zoom(const UrlOpener& open, shell::Emitter* emitter);

}  // namespace orvalo::zoom_sign_in
