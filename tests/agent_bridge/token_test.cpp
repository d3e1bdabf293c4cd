#include "agent_bridge/token.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvalo::agent_bridge {
namespace {

TEST(LoopbackToken, IsSixtyFourLowerCaseHexCharacters) {
  for (int i = 0; i < 50; ++i) {
    const std::string token = generate_loopback_token();
    ASSERT_EQ(token.size(), 64u);
    for (char c : token) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << token;
  }
}

TEST(LoopbackToken, TokensMadeOneAfterTheOtherDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(generate_loopback_token()).second);
  // Every hex digit turns up across a few tokens: the bytes are not a fixed pattern.
  std::set<char> digits;
  for (const auto& t : seen) digits.insert(t.begin(), t.end());
  EXPECT_EQ(digits.size(), 16u);
}

TEST(LoopbackToken, MatchesOnlyTheSameBytes) {
  const std::string token = generate_loopback_token();
  std::string last_off = token;
  last_off.back() = last_off.back() == 'a' ? 'b' : 'a';
  std::string first_off = token;
  first_off.front() = first_off.front() == '0' ? '1' : '0';
  struct Case {
    std::string presented;
    bool match;
  } cases[] = {
      {token, true},
      {last_off, false},
      {first_off, false},
      {token.substr(0, 63), false},
      {token + "0", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens_match(c.presented, token), c.match) << c.presented;
  EXPECT_TRUE(tokens_match("", ""));
}

}  // namespace
}  // namespace orvalo::agent_bridge
