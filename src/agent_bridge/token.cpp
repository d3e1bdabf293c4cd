#include "agent_bridge/token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "logging/panic.h"

namespace orvalo::agent_bridge {
namespace {

bool fill_from_system(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::string generate_loopback_token() {
  std::array<std::uint8_t, kLoopbackTokenLength / 2> bytes{};
  if (!fill_from_system(bytes.data(), bytes.size()) && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    logging::panic("no secure random source for the loopback token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(kLoopbackTokenLength);
  for (std::uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  return token;
}

bool tokens_match(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size()) return false;
  if (presented.empty()) return true;
  return CRYPTO_memcmp(presented.data(), expected.data(), presented.size()) == 0;
}

}  // namespace orvalo::agent_bridge
