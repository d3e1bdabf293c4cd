// Lower-casing, trimming and splitting at Unicode white space, ill-formed bytes kept as they are.
#include <gtest/gtest.h>

#include "core/unicode.h"

namespace orvalo::core {
namespace {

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

}  // namespace
}  // namespace orvalo::core
