/*
 * Checks how a session token is read and how the current session is held. The claims decoder takes
 * the second dot-separated segment and accepts only strict, unpadded base64url. The expiry check
 * treats a token whose expiry it cannot read as Fresh, while the subject reader also accepts a
 * padded payload, so one token can yield a subject but no claims. The slot hands out copies, so a
 * session already taken does not change when a later one is set.
 */
#include "cloud_auth/session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "jwt.h"

namespace orvalo::cloud_auth {
namespace {

using nlohmann::json;
using test::base64url;
using test::make_token;

TEST(JwtClaims, PayloadIsTheSegmentAfterTheFirstDot) {
  const std::string payload = base64url(R"({"exp":5,"sub":"u"})");
  EXPECT_EQ(decode_jwt_claims("h." + payload), json::parse(R"({"exp":5,"sub":"u"})"));  // one dot: to the end
  EXPECT_EQ(decode_jwt_claims("h." + payload + ".sig.more"), json::parse(R"({"exp":5,"sub":"u"})"));
  EXPECT_EQ(decode_jwt_claims("h." + base64url("[1,2]")), json::parse("[1,2]"));  // any JSON value
  EXPECT_FALSE(decode_jwt_claims("no-dots-at-all"));
  EXPECT_FALSE(decode_jwt_claims("h." + base64url("not json")));
  EXPECT_FALSE(decode_jwt_claims("h.*bad*.s"));
}

TEST(JwtClaims, Base64urlIsStrict) {
  // Three characters carry 18 bits: two bytes and two spare bits. The final k is 36 (100100) and
  // leaves 00, while the l in aGl is 37 (100101) and leaves 01, so that one is refused.
  EXPECT_EQ(base64url_decode("aGk"), "hi");
  EXPECT_EQ(base64url_decode("-_8"), std::string("\xfb\xff", 2));
  EXPECT_FALSE(base64url_decode("aGk="));  // padding anywhere fails
  EXPECT_FALSE(base64url_decode("aG=k"));
  EXPECT_FALSE(base64url_decode("aGl"));  // non-zero spare bits
  EXPECT_FALSE(base64url_decode("a"));    // a lone sextet holds no byte
  EXPECT_FALSE(base64url_decode("a+b/"));
  EXPECT_EQ(base64url_decode(""), "");
}

TEST(TokenExpiry, BoundariesAndUnreadableExp) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    std::string token;
    TokenFreshness expected;
  };
  // Both edges are inclusive: exp equal to now is already Expired, and exactly 60 seconds left is
  // still ExpiringSoon. A negative exp counts as unreadable, not as long past.
  const Case cases[] = {
      {make_token({{"exp", now}}), TokenFreshness::Expired},
      {make_token({{"exp", now - 1}}), TokenFreshness::Expired},
      {make_token({{"exp", now + 60}}), TokenFreshness::ExpiringSoon},
      {make_token({{"exp", now + 61}}), TokenFreshness::Fresh},
      {make_token({{"exp", 1.7e9}}), TokenFreshness::Fresh},  // a fraction counts as missing
      {make_token({{"exp", -5}}), TokenFreshness::Fresh},
      {make_token({{"exp", "1"}}), TokenFreshness::Fresh},
      {make_token({{"sub", "u"}}), TokenFreshness::Fresh},
      {"h." + base64url("[1]"), TokenFreshness::Fresh},
      {"garbage", TokenFreshness::Fresh},
  };
  for (const auto& c : cases) EXPECT_EQ(token_expiry(c.token, now), c.expected) << c.token;
  EXPECT_EQ(freshness_name(TokenFreshness::ExpiringSoon), "ExpiringSoon");
}

TEST(TokenSubject, PaddedPayloadGivesASubjectButNoClaims) {
  const std::string padded = make_token({{"sub", "u1"}, {"exp", 1}}, /*pad=*/true);
  ASSERT_NE(padded.find('='), std::string::npos);
  EXPECT_EQ(token_subject(padded), "u1");
  EXPECT_FALSE(decode_jwt_claims(padded));
  // An exp of 1 is long past at 1000, yet the answer is Fresh because the padding keeps the claims
  // from being decoded.
  EXPECT_EQ(token_expiry(padded, 1'000), TokenFreshness::Fresh);

  EXPECT_EQ(token_subject(make_token({{"sub", "abc"}})), "abc");
  EXPECT_FALSE(token_subject(make_token({{"sub", ""}})));
  EXPECT_FALSE(token_subject(make_token({{"sub", 42}})));
  EXPECT_FALSE(token_subject(make_token({{"exp", 1}})));
  EXPECT_FALSE(token_subject("nodot"));
}

TEST(SessionSlot, HandsOutCopies) {
  SessionSlot slot;
  EXPECT_FALSE(slot.current());
  slot.set(AuthSession{"t1", "d1"});
  auto copy = slot.current();
  slot.set(AuthSession{"t2", "d1"});
  EXPECT_EQ(copy->access_token, "t1");
  EXPECT_EQ(slot.current()->access_token, "t2");
  slot.set(std::nullopt);
  EXPECT_FALSE(slot.current());
}

}  // namespace
}  // namespace orvalo::cloud_auth
