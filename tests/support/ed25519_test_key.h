// A fresh Ed25519 key pair standing in for the maker's signing key: tests sign status answers with
// it and hand the public half (hex) to the client under test.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalo::testing {

inline std::string to_hex(const unsigned char* data, std::size_t n, bool upper = false) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

struct Ed25519TestKey {
  EVP_PKEY* key = nullptr;
  Ed25519TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~Ed25519TestKey() { EVP_PKEY_free(key); }
  Ed25519TestKey(const Ed25519TestKey&) = delete;
  Ed25519TestKey& operator=(const Ed25519TestKey&) = delete;

  std::string public_hex() const {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &len);
    return to_hex(raw, len);
  }
  // The signature of `message`, in hex (upper-case digits when asked).
  std::string sign(std::string_view message, bool upper = false) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return to_hex(sig, len, upper);
  }
};

}  // namespace orvalo::testing
