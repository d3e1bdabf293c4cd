/*
 * Encrypts and decrypts byte buffers with AES-256-GCM, converts bytes to and from text, and
 * supplies random bytes. A sealed buffer carries its own nonce and tag, so opening it needs only
 * the key and the same associated data. Failures are returned as nullopt or false. The replaceable
 * random source is the one piece of shared state that changes, and a mutex guards it.
 */
#include "settings_secrets/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace orvalo::settings_secrets {

// Taking the argument by value lets one operator serve copy and move, and makes self-assignment
// harmless. The old bytes are wiped first because the vector assignment would release them as they
// are.
SecureBytes& SecureBytes::operator=(SecureBytes other) noexcept {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_ = std::move(other.bytes_);
  return *this;
}

SecureBytes::~SecureBytes() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

void cleanse(std::string& text) {
  // The whole allocation, not only the bytes in use: a text that shrank keeps old bytes beyond its size.
  OPENSSL_cleanse(text.data(), text.capacity());
}

namespace {
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }
}  // namespace

// The caller must pass a nonce not used before with this key: a repeated nonce breaks both the
// secrecy and the authentication of GCM.
std::optional<std::vector<std::uint8_t>> aes_gcm_seal(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> nonce, std::string_view aad,
                                                      std::span<const std::uint8_t> plaintext) {
  if (key.size() != kKeyBytes || nonce.size() != kNonceBytes) return std::nullopt;
  auto ctx = new_ctx();
  if (!ctx) return std::nullopt;
  // For example, 5 plaintext bytes give 12 + 5 + 16 = 33 bytes.
  std::vector<std::uint8_t> out(kNonceBytes + plaintext.size() + kTagBytes);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  int len = 0;
  // The order matters: the cipher first, then the nonce length, and only then the key and the
  // nonce, which is read with that length.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    return std::nullopt;
  // A null output pointer marks the input as associated data: the tag covers it, but it is not
  // part of the output.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                        static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  std::uint8_t* ct = out.data() + kNonceBytes;
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), ct, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
      return std::nullopt;
    written = len;
  }
  // GCM adds no padding, so this writes no bytes. It completes the tag, which can be fetched only
  // afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), ct + written, &len) != 1) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          out.data() + kNonceBytes + plaintext.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<SecureBytes> aes_gcm_open(std::span<const std::uint8_t> key, std::string_view aad,
                                        std::span<const std::uint8_t> sealed) {
  if (key.size() != kKeyBytes || sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  auto ctx = new_ctx();
  if (!ctx) return std::nullopt;
  // Cannot wrap, because of the length check above: a 28-byte input gives 0, an empty plaintext.
  const std::size_t ct_len = sealed.size() - kNonceBytes - kTagBytes;
  // Holds decrypted bytes before the tag is checked, so every early return below also wipes them.
  SecureBytes plain(ct_len);
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), sealed.data()) != 1)
    return std::nullopt;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                        static_cast<int>(aad.size())) != 1)
    return std::nullopt;
  int written = 0;
  if (ct_len > 0) {
    if (EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data() + kNonceBytes, static_cast<int>(ct_len)) != 1)
      return std::nullopt;
    written = len;
  }
  std::uint8_t tag[kTagBytes];
  std::copy(sealed.end() - kTagBytes, sealed.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1) return std::nullopt;
  std::uint8_t tail[16];
  // The tag is compared here, so nothing in plain may be used before this succeeds. The tail
  // buffer gives the call a valid pointer when no room is left in plain.
  if (EVP_DecryptFinal_ex(ctx.get(), written < static_cast<int>(ct_len) ? plain.data() + written : tail, &len) != 1)
    return std::nullopt;
  return plain;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// "=" also gives -1, so padding anywhere but at the end of the last group is rejected.
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Two output characters per 12 input bits, from a table made once: a 25 MB attachment is
  // encoded at memory speed rather than one appended character at a time.
  static const auto pairs = [] {
    std::array<std::array<char, 2>, 4096> table{};
    for (std::size_t v = 0; v < table.size(); ++v) table[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
    return table;
  }();
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  const std::size_t size = (whole + (rest ? 1 : 0)) * 4;
  std::string out;
  // The size is our own, not the callback's argument: this library's version may pass the
  // capacity it allocated there.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    const std::uint8_t* in = bytes.data();
    for (std::size_t g = 0; g < whole; ++g, in += 3, p += 4) {
      // "Man" is 0x4D616E: the upper 12 bits 0x4D6 give "TW", the lower 0x16E give "Fu".
      const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
      std::memcpy(p, pairs[v >> 12].data(), 2);
      std::memcpy(p + 2, pairs[v & 4095].data(), 2);
    }
    if (rest > 0) {
      // One or two bytes remain, and the missing ones count as zero: the single byte 0x4D becomes
      // "TQ==".
      const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
      p[0] = kAlphabet[(v >> 18) & 63];
      p[1] = kAlphabet[(v >> 12) & 63];
      p[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      p[3] = '=';
    }
    return size;
  });
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Empty text passes and decodes to an empty vector.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);  // never reallocates, so no partial copy is left behind
  // What was decoded before a failure may be key material: wiped before it is released.
  struct WipeUnlessKept {
    std::vector<std::uint8_t>& bytes;
    bool kept = false;
    ~WipeUnlessKept() {
      if (!kept && bytes.capacity() > 0) OPENSSL_cleanse(bytes.data(), bytes.capacity());
    }
  } wipe{out};
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    int v[4];
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = decode_char(text[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    // Canonical form: the bits the padding leaves unused are zero.
    if (pad == 1 && (v[2] & 0x3)) return std::nullopt;
    // "TQ==" passes, since Q is 16 and its low four bits are zero. "TR==" would give the same
    // byte, but R is 17, so it is rejected.
    if (pad == 2 && (v[1] & 0xF)) return std::nullopt;
  }
  // Must come after the last failure return: the guard's destructor runs after the return value is
  // made and would otherwise wipe the result.
  wipe.kept = true;
  return out;
}

namespace {
std::mutex g_random_mutex;
RandomSource g_random;
}  // namespace

bool random_bytes(std::span<std::uint8_t> out) {
  {
    // A replacement source runs with the lock held, so it must not call random_bytes or
    // set_random_source itself.
    std::lock_guard lock(g_random_mutex);
    if (g_random) return g_random(out);
  }
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

void set_random_source(RandomSource source) {
  std::lock_guard lock(g_random_mutex);
  g_random = std::move(source);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace orvalo::settings_secrets
