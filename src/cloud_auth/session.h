// The sign-in session the web interface hands the core (access token and device id), and the two
// claims of the access token the core reads: `exp`, to refresh a token before it lapses, and
// `sub`, to refuse a session of another account than the one this process runs for.
//
// The core never signs in by itself: the web interface calls set_auth_session after every launch
// and after every refresh, and clear_auth_session when the user signs out.
//
// SessionSlot is safe from any thread; its mutex is held only to copy or assign, so a caller always
// works on its own copy and a replaced session never changes a request already under way.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvalo::cloud_auth {

struct AuthSession {
  std::string access_token;  // a JSON Web Token from the maker's cloud, sent as the bearer token
  std::string device_id;     // sent in the X-Orvalo-Device-ID header
  bool operator==(const AuthSession&) const = default;
};

// How close a token is to its expiry; the names appear in log lines.
enum class TokenFreshness { Fresh, ExpiringSoon, Expired };
std::string_view freshness_name(TokenFreshness freshness);

// One optional session behind a mutex.
class SessionSlot {
 public:
  void set(std::optional<AuthSession> session);
  std::optional<AuthSession> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<AuthSession> session_;
};

// The claims in the token's middle segment (strict unpadded base64url, then any JSON value), or
// nullopt when there is no payload segment or it does not decode.
std::optional<nlohmann::json> decode_jwt_claims(std::string_view token);

// Fresh unless `exp` is a non-negative integer: Expired when exp <= now, ExpiringSoon when
// exp <= now + 60. `now` is whole Unix seconds.
TokenFreshness token_expiry(std::string_view token, std::int64_t now);

// The token's `sub` when it is a non-empty string. Trailing "=" of the payload are tolerated here
// (unlike decode_jwt_claims).
std::optional<std::string> token_subject(std::string_view token);

// Strict base64url without padding; nullopt on any "=", a stray character or non-zero spare bits.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace orvalo::cloud_auth
