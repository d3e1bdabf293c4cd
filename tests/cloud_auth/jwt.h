// Test tokens: "header.payload.signature" with a base64url payload of the given claims.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace orvalo::cloud_auth::test {

// Three bytes become 24 bits, cut into four 6-bit indexes. One leftover byte gives two characters
// and two give three; `=` fills the group to four only when `pad` is set. So "a" becomes "YQ", or
// "YQ==" when padded.
inline std::string base64url(const std::string& bytes, bool pad = false) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Adding 2 to `i`, rather than subtracting 2 from the size, keeps the unsigned arithmetic from
  // wrapping on inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    if (pad) out += "=";
  }
  return out;
}

// Tokens differ only in their claims part; the signature part is fixed and not computed from them.
inline std::string make_token(const nlohmann::json& claims, bool pad = false) {
  return "eyJhbGciOiJIUzI1NiJ9." + base64url(claims.dump(), pad) + ".c2ln";
}

}  // namespace orvalo::cloud_auth::test
