// SipHash-1-3 with zero keys against values from an independent implementation (CPython's bytes
// hash with PYTHONHASHSEED=0 is the same function), across the 8-byte block boundary.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/siphash.h"

namespace orvalo::core {
namespace {

TEST(SipHash13, MatchesAnIndependentImplementation) {
  struct Case {
    std::string_view bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},   // one whole block
      {"abcdefghi", 0xf89b34a3d11eb6e5ULL},  // a block and one byte
      {"ya29.test-token", 0xdf40f1014d99de45ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(siphash13(c.bytes), c.hash) << c.bytes;
}

TEST(SipHash13, TextKeyAppendsTheTerminatorAndPads) {
  EXPECT_EQ(siphash13_text_key("ya29.test-token"), "2b834da965790594");
  EXPECT_EQ(siphash13_text_key("ya29.test-token"), fmt::format("{:016x}", siphash13("ya29.test-token\xff")));
  EXPECT_NE(siphash13_text_key("ya29.test-token"), siphash13_text_key("ya29.test-tokem"));
  for (std::string_view t : {"", "x", "a longer token of forty-one characters...."})
    EXPECT_EQ(siphash13_text_key(t).size(), 16u) << t;
}

}  // namespace
}  // namespace orvalo::core
