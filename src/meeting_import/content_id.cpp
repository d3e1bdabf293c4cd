/*
 * Hashes a list of texts into a short, repeatable id, carrying the outcome of every OpenSSL step
 * in one flag so that a failed step skips the later ones.
 */
#include "meeting_import/content_id.h"

#include <openssl/evp.h>

#include <memory>

namespace orvalo::meeting_import {

std::string content_id(std::string_view prefix, std::initializer_list<std::string_view> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  for (std::string_view part : parts) {
    // The length prefix keeps part boundaries in the digest: {"ab", "c"} is hashed as "2:ab1:c",
    // {"a", "bc"} as "1:a2:bc".
    const std::string size = std::to_string(part.size()) + ":";
    ok = ok && EVP_DigestUpdate(ctx.get(), size.data(), size.size()) == 1 &&
         EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  }
  ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1 && length >= 8;
  std::string id(prefix);
  id += '-';
  if (!ok) return id + "0000000000000000";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < 8; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 15];
  }
  return id;
}

}  // namespace orvalo::meeting_import
