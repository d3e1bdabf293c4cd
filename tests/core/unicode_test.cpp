// Lower-casing, trimming and splitting at Unicode white space, ill-formed bytes kept as they are.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace orvalo::core {
namespace {

std::string utf8(char32_t c) {
  std::string out(4, '\0');
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(out.data()), n, 4, static_cast<UChar32>(c), error);
  if (error) ADD_FAILURE() << "code point " << static_cast<std::uint32_t>(c) << " has no UTF-8 form";
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(CoreUnicode, LowerTrimSplit) {
  EXPECT_EQ(unicode_lower("Ann@X.COM"), "ann@x.com");
  EXPECT_EQ(unicode_lower("ÉVA@ÖRN.SE"), "éva@örn.se");
  EXPECT_EQ(unicode_lower("\xff" "AB"), "\xff" "ab");  // an ill-formed byte stays

  EXPECT_EQ(unicode_trim(" \t\u00a0\u3000a b\u2028\n"), "a b");
  EXPECT_EQ(unicode_trim("\u00a0\u00a0"), "");
  EXPECT_EQ(unicode_trim("\xff "), "\xff");

  EXPECT_EQ(unicode_split("a  b\u00a0c\u2003d\n"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_EQ(unicode_split("  \t "), std::vector<std::string_view>{});
  EXPECT_EQ(unicode_split("x\xc2y z"), (std::vector<std::string_view>{"x\xc2y", "z"}));  // a cut sequence is no space
}

TEST(CoreUnicode, TrimTable) {
  struct Case {
    const char* what;
    std::string in, both, start, end;
  };
  const std::vector<Case> cases = {
      {"ASCII spaces", "  Clients  ", "Clients", "Clients  ", "  Clients"},
      {"ASCII controls", "\t\n\v\f\rx\r\n", "x", "x\r\n", "\t\n\v\f\rx"},
      {"no-break spaces", "\u00a0Clients\u00a0", "Clients", "Clients\u00a0", "\u00a0Clients"},
      {"ideographic space", "\u3000会議\u3000", "会議", "会議\u3000", "\u3000会議"},
      {"the rest of the property", "\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fy\u2007\u2009",
       "y", "y\u2007\u2009", "\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205fy"},
      {"inner spaces kept", " a \u00a0 b\u3000c ", "a \u00a0 b\u3000c", "a \u00a0 b\u3000c ", " a \u00a0 b\u3000c"},
      {"empty", "", "", "", ""},
      {"only white space", " \u00a0\t\u3000\u2028", "", "", ""},
      {"zero-width and byte-order marks are kept", "\ufeff\u200bx\u200d\u2060", "\ufeff\u200bx\u200d\u2060",
       "\ufeff\u200bx\u200d\u2060", "\ufeff\u200bx\u200d\u2060"},
      {"information separators are no space", "\x1cx\x1f", "\x1cx\x1f", "\x1cx\x1f", "\x1cx\x1f"},
      {"a stray byte is kept", "\xff \xa0", "\xff \xa0", "\xff \xa0", "\xff \xa0"},
      {"a no-break space cut short is kept", " \xc2", "\xc2", "\xc2", " \xc2"},
      {"an ideographic space cut short is kept", "\xe3\x80 x", "\xe3\x80 x", "\xe3\x80 x", "\xe3\x80 x"},
      {"overlong forms of a space are kept", "\xc0\xa0x\xe0\x80\xa0", "\xc0\xa0x\xe0\x80\xa0", "\xc0\xa0x\xe0\x80\xa0",
       "\xc0\xa0x\xe0\x80\xa0"},
      {"a broken lead before a space", "x\xe3\u00a0", "x\xe3", "x\xe3\u00a0", "x\xe3"},
      {"a continuation byte before a wide space", "x\x80\u3000", "x\x80", "x\x80\u3000", "x\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unicode_trim(c.in), c.both);
    EXPECT_EQ(unicode_trim_start(c.in), c.start);
    EXPECT_EQ(unicode_trim_end(c.in), c.end);
  }
}

// Every code point is white space for the trim exactly when Unicode's White_Space property says so.
TEST(CoreUnicode, WhiteSpaceIsExactlyTheProperty) {
  std::size_t spaces = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string one = utf8(c);
    const bool property = u_isUWhiteSpace(static_cast<UChar32>(c));
    const std::string inner = "a" + one + "b";
    ASSERT_EQ(unicode_trim(inner + one), property ? inner : inner + one) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(unicode_trim(one).empty(), property) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(unicode_space_at("x" + one, 1), property ? one.size() : 0) << std::hex << static_cast<std::uint32_t>(c);
    spaces += property;
  }
  EXPECT_EQ(spaces, 25u);
}

// The trim from the end against a plain forward decoding, on random mixes of spaces, letters and
// broken or truncated sequences.
TEST(CoreUnicode, TrimEndSameAsTheForwardScan) {
  const auto plain = [](std::string_view text) {
    std::size_t end = 0;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
      UChar32 cp = 0;
      U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), cp);
      if (cp < 0 || !u_isUWhiteSpace(cp)) end = static_cast<std::size_t>(i);
    }
    return text.substr(0, end);
  };
  const std::vector<std::string> pieces = {" ", "\t", "\n", "\r\n", "\x0b", "\x1c", "a", "Z", ".",
                                           "\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\xa8", "é", "\xe2\x82",
                                           "\xc2", "\xe3", "\xff", "\x80", "日本", "\xe1\x9a\x80", "\xc2\x85"};
  std::mt19937 rng(11);
  for (int n = 0; n < 20000; ++n) {
    std::string t;
    const int count = static_cast<int>(rng() % 8);
    for (int k = 0; k < count; ++k) t += pieces[rng() % pieces.size()];
    ASSERT_EQ(unicode_trim_end(t), plain(t)) << "'" << t << "'";
  }
}

}  // namespace
}  // namespace orvalo::core
