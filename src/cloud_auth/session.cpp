/*
 * Reads claims from the access token and guards the shared copy of the session. A token's middle
 * segment goes through base64url_decode and then a JSON parse; token_expiry and token_subject each
 * pick one claim from the result. A segment that cannot be decoded comes back as nullopt, which
 * token_expiry turns into Fresh. The header and signature segments are not examined.
 */
#include "cloud_auth/session.h"

#include <nlohmann/json.hpp>

namespace orvalo::cloud_auth {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The payload segment: after the first "." up to the next "." or the end; nullopt without a ".".
std::optional<std::string_view> payload_segment(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto rest = token.substr(first + 1);
  const auto second = rest.find('.');
  return second == std::string_view::npos ? rest : rest.substr(0, second);
}

// A syntax error arrives as a discarded value instead of an exception. The text "null" is valid
// JSON, so it gives a JSON null and not nullopt.
std::optional<nlohmann::json> parse_json(const std::string& bytes) {
  auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view freshness_name(TokenFreshness freshness) {
  switch (freshness) {
    case TokenFreshness::Fresh:
      return "Fresh";
    case TokenFreshness::ExpiringSoon:
      return "ExpiringSoon";
    case TokenFreshness::Expired:
      return "Expired";
  }
  return "";
}

void SessionSlot::set(std::optional<AuthSession> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

std::optional<AuthSession> SessionSlot::current() const {
  std::lock_guard lock(mutex_);
  return session_;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // Four characters carry three bytes. A single character left over holds 6 bits, too few for a
  // byte, so a length such as 5 is refused.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  // "TWE" gives 19, 22 and 4: 18 bits, so the bytes "Ma" and two spare zero bits. "TWF" ends in 5,
  // whose spare bits are 01, and is refused.
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    // Older bits fall off the top of acc; at most the low 12 are still needed at this point.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Spare bits of the last character must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<nlohmann::json> decode_jwt_claims(std::string_view token) {
  auto segment = payload_segment(token);
  if (!segment) return std::nullopt;
  auto bytes = base64url_decode(*segment);
  if (!bytes) return std::nullopt;
  return parse_json(*bytes);
}

TokenFreshness token_expiry(std::string_view token, std::int64_t now) {
  auto claims = decode_jwt_claims(token);
  if (!claims || !claims->is_object()) return TokenFreshness::Fresh;
  auto it = claims->find("exp");
  if (it == claims->end()) return TokenFreshness::Fresh;
  std::uint64_t exp = 0;
  // The parser stores non-negative integers as unsigned but "-0" as signed, hence the second
  // branch. An integer too large for 64 bits becomes floating point and counts as missing.
  if (it->is_number_unsigned()) {
    exp = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    exp = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return TokenFreshness::Fresh;  // a fraction, a negative number or another type counts as missing
  }
  // With now = 1000, an exp of 1000 is Expired, 1060 is ExpiringSoon and 1061 is Fresh. A negative
  // clock counts as 0, and n + 60 cannot overflow because n came from a signed value.
  const std::uint64_t n = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  if (exp <= n) return TokenFreshness::Expired;
  if (exp <= n + 60) return TokenFreshness::ExpiringSoon;
  return TokenFreshness::Fresh;
}

std::optional<std::string> token_subject(std::string_view token) {
  auto segment = payload_segment(token);
  if (!segment) return std::nullopt;
  // Padding goes before the strict decoder sees the text, so "TWE=" is read as "TWE".
  auto s = *segment;
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  auto bytes = base64url_decode(s);
  if (!bytes) return std::nullopt;
  auto claims = parse_json(*bytes);
  if (!claims || !claims->is_object()) return std::nullopt;
  auto it = claims->find("sub");
  if (it == claims->end() || !it->is_string()) return std::nullopt;
  auto sub = it->get<std::string>();
  if (sub.empty()) return std::nullopt;
  return sub;
}

}  // namespace orvalo::cloud_auth
