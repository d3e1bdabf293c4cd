#include "core/siphash.h"

#include <bit>

#include <fmt/format.h>

namespace orvalo::core {

std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
    v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
  };
  auto word = [&](std::size_t at, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return m;
  };
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    const std::uint64_t m = word(at, 8);
    v3 ^= m, round(), v0 ^= m;
  }
  const std::uint64_t last = word(whole, bytes.size() - whole) | (std::uint64_t{bytes.size() & 0xff} << 56);
  v3 ^= last, round(), v0 ^= last;
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string siphash13_text_key(std::string_view text) {
  std::string stream;
  stream.reserve(text.size() + 1);
  stream.append(text).push_back('\xff');
  return fmt::format("{:016x}", siphash13(stream));
}

}  // namespace orvalo::core
