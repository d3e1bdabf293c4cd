// The loopback end of the Zoom sign-in: the one-shot listener on 127.0.0.1 that the maker's web
// page sends the browser on to after Zoom's consent, the reading of the callback request it gets,
// and the two pages it answers with.
//
//   auto listener = ORVALO_TRY(zoom_sign_in::ZoomCallbackListener::open(21518));   // before the browser
//   auto code = ORVALO_TRY(listener.wait_for_code(state, deadline, limits));        // wiped when it goes
//
// The listener serves its connections side by side on the caller's thread (at most
// kMaxCallbackConnections open; one more closes the oldest): within its own head wait each
// connection's request head is read (reads of at most 1,024 bytes until a blank line, 8,192 bytes
// or the peer's close), the received page (200) answers a callback that carries the attempt's
// state and one code, else the retry page (400), and then the connection is closed. A connection
// that sends nothing delays no other. Only a code, a
// callback that says the user canceled, an accept error or the deadline end the wait; a malformed,
// slow or wrongly stated request leaves it waiting for the next one.
//
// Nothing received (the head, the state, the code) is logged; the head and every copy of the code
// and state live in wiped memory.
//
// Threading: a listener belongs to the thread that waits on it; the functions are safe from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "settings_secrets/crypto.h"

namespace orvalo::zoom_sign_in {

using settings_secrets::SecureBytes;

inline constexpr std::string_view kCallbackHost = "127.0.0.1";
inline constexpr std::uint16_t kCallbackPort = 21518;
inline constexpr std::string_view kCallbackPath = "/zoom/callback";
inline constexpr std::size_t kMaxHeadBytes = 8192;
inline constexpr std::size_t kHeadReadChunk = 1024;
inline constexpr std::size_t kMaxCodeCharacters = 4096;
inline constexpr std::size_t kMaxCallbackConnections = 16;

enum class CallbackKind { Code, Canceled, Refused };

// What one callback request amounts to. `reason` is the sentence of a refusal (or kCanceled).
struct CallbackResult {
  CallbackKind kind = CallbackKind::Refused;
  SecureBytes code;  // CallbackKind::Code only
  std::string_view reason;
};

// Reads one request head as the listener received it, for the attempt's `state`: UTF-8; the first
// line's first word "GET" and second word a target that, after "http://127.0.0.1", is a URL with
// the path "/zoom/callback"; its query read as form pairs; then, in this order, exactly one
// "state" equal to `state` (kInvalidCallback / kStateMismatch), any "error" (kCanceled), exactly
// one "code" of 1 to 4,096 characters (kInvalidCallback).
CallbackResult read_zoom_callback(std::string_view head, std::string_view state);

// The page for a received code (true) or the retry page (false).
std::string zoom_callback_page(bool received);
// The whole answer: "HTTP/1.1 200 OK" or "HTTP/1.1 400 Bad Request", the fixed headers, the page.
std::string zoom_callback_answer(bool received);

struct CallbackLimits {
  std::chrono::milliseconds head_wait{3000};   // from the accept to the whole request head
  std::chrono::milliseconds write_wait{2000};  // the answer page
};

class ZoomCallbackListener {
 public:
  // Binds 127.0.0.1:`port` once, without retry (0: a free port, for tests); kCallbackUnavailable.
  static std::expected<ZoomCallbackListener, std::string> open(std::uint16_t port);

  ZoomCallbackListener(ZoomCallbackListener&&) noexcept;
  ZoomCallbackListener& operator=(ZoomCallbackListener&&) noexcept;
  ~ZoomCallbackListener();

  std::uint16_t port() const;
  // Serves callbacks until one carries a code (the answer), one says the user canceled
  // (kCanceled, after its page), accepting fails (kAcceptFailed) or `deadline` passes (kTimedOut).
  std::expected<SecureBytes, std::string> wait_for_code(std::string_view state,
                                                        std::chrono::steady_clock::time_point deadline,
                                                        CallbackLimits limits);
  // Stops listening; the port is free again.
  void close();

 private:
  struct Impl;
  explicit ZoomCallbackListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvalo::zoom_sign_in
