// The cryptography of sealed settings secrets: AES-256-GCM (12-byte nonce, 16-byte tag),
// canonical base64 (standard alphabet, "=" padding) and the system random source, all on
// OpenSSL. Key material and plaintexts live in SecureBytes, which zeroes itself on release.
//
// Thread-safety: all functions are safe from any thread; set_random_source is for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvalo::settings_secrets {

// A byte buffer that is overwritten with zeros (OPENSSL_cleanse) before its memory is released.
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(std::size_t n) : bytes_(n) {}
  explicit SecureBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SecureBytes(const SecureBytes& other) : bytes_(other.bytes_) {}
  SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecureBytes& operator=(SecureBytes other) noexcept;
  ~SecureBytes();
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  const std::vector<std::uint8_t>& vector() const { return bytes_; }
  friend bool operator==(const SecureBytes& a, const SecureBytes& b) { return a.bytes_ == b.bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Zeroes a string's whole buffer (its capacity) in place (OPENSSL_cleanse).
void cleanse(std::string& text);

inline constexpr std::size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;

// nonce || ciphertext || tag. Fails (nullopt) only when OpenSSL does.
std::optional<std::vector<std::uint8_t>> aes_gcm_seal(std::span<const std::uint8_t> key,
                                                      std::span<const std::uint8_t> nonce,
                                                      std::string_view aad, std::span<const std::uint8_t> plaintext);
// Opens nonce || ciphertext || tag; nullopt when it is shorter than 28 bytes or the tag does not verify.
std::optional<SecureBytes> aes_gcm_open(std::span<const std::uint8_t> key, std::string_view aad,
                                        std::span<const std::uint8_t> sealed);

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict decoding: standard alphabet, length a multiple of 4, canonical padding and unused bits zero.
// On failure the bytes decoded so far are wiped before release.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Fills `out` from the random source; false when the source fails.
bool random_bytes(std::span<std::uint8_t> out);
// Replaces the random source (tests: failure injection, fixed nonces); nullptr restores RAND_bytes.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
void set_random_source(RandomSource source);

std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace orvalo::settings_secrets
