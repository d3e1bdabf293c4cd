// The temporary key of the real-time speech service: the cloud worker mints one for the signed-in
// user on every call (POST "/soniox-token?ttl=3600", no body, 15 s an attempt, under the meetings
// label); nothing is cached, so each session attempt of each stream asks for its own.
//
//   auto key = mint_stream_key(runtime.blocking_executor()).get();   // the stream's task waits
//   if (!key) { log(key.error()); wait_and_retry(); }                // the error is one text
//   config["api_key"] = key->api_key;                                // model/expires_at may be absent
//
// The api_key is a credential: no error text and no printout of a MintedKey holds it (debug_text
// and operator<< show "<redacted>"; the decoder's message keeps no value of the answer). The call
// logs nothing itself. The request blocks, so it runs on the blocking pool it is given; several
// may run at once and share only the HTTP client and the read-only sign-in session.
#pragma once

#include <chrono>
#include <expected>
#include <future>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_auth/cloud_auth.h"
#include "core/json/codec.h"
#include "runtime/runtime.h"

namespace orvalo::managers::meeting_stream {

inline constexpr std::chrono::seconds kStreamKeyTimeout{15};
inline constexpr std::string_view kStreamKeyPath = "/soniox-token?ttl=3600";

// The worker's answer. Unknown keys are ignored; model and expires_at read null as absent.
struct MintedKey {
  std::string api_key;                    // the temporary key (a credential)
  std::optional<std::string> model;       // the speech model to ask for
  std::optional<std::string> expires_at;  // RFC 3339; authoritative when present

  bool operator==(const MintedKey&) const = default;
};
ORVALO_RECORD(MintedKey, "",
              ORVALO_FIELD(api_key),
              ORVALO_FIELD(model),
              ORVALO_FIELD(expires_at));

// "MintedKey { api_key: <redacted>, model: \"x\", expires_at: None }": never the key itself.
std::string debug_text(const MintedKey& key);
std::ostream& operator<<(std::ostream& out, const MintedKey& key);

// Decodes a 2xx answer body strictly (a repeated key, a wrong type, a missing api_key fail). The
// failure is the decoder's message without any value quoted from the body.
std::expected<MintedKey, std::string> decode_minted_key(std::string_view body);

using MintResult = std::expected<MintedKey, std::string>;

// Asks for one key on `blocking`: the key, or the routine's error text ("requires sign-in (no auth
// session)", "not sent: ...", "network error: ..."), "soniox-token returned 500 Internal Server
// Error" for a refusal (the body is not read), or the decoder's message.
// `auth` must outlive the task (the process-wide routine does).
std::future<MintResult> mint_stream_key(runtime::TaskExecutor& blocking,
                                        cloud_auth::CloudAuth& auth = cloud_auth::CloudAuth::global());

// The same request on the calling thread (the body of the task above).
MintResult mint_stream_key_now(cloud_auth::CloudAuth& auth);

}  // namespace orvalo::managers::meeting_stream
