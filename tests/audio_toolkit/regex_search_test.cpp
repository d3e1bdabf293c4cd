// Regex searches: every match in order, the first match's groups, and the search bounds, under
// which a search that runs out of steps finds nothing.
#include "audio_toolkit/text/regex.h"

#include <gtest/gtest.h>

namespace orvalo::audio_toolkit::text {
namespace {

TEST(RegexSearch, VisitsMatchesInOrderUntilToldToStop) {
  const Regex word = Regex::constant(R"((\w)(\w*))");
  std::vector<std::string> seen;
  word.for_each_match("one two  three", [&](const RegexMatch& m) {
    seen.emplace_back(m.group(0));
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  const auto groups = Regex::constant(R"(a(x)?(b))").first_match("zzab");
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], "ab");
  EXPECT_EQ(groups[1], "");
  EXPECT_EQ(groups[2], "b");
  EXPECT_TRUE(Regex::constant("q").first_match("abc").empty());
}

TEST(RegexSearch, ABoundReachedCountsAsNoMatch) {
  const std::string far = "<!--" + std::string(100000, 'a') + "-->";
  const Regex unbounded = Regex::constant(R"((?s)<!--.*?-->)");
  const Regex bounded = Regex::constant(R"((?s)<!--.*?-->)", RegexLimits{.match_limit = 1000});
  EXPECT_EQ(unbounded.replace_all(far, " "), " ");
  EXPECT_EQ(bounded.replace_all(far, " "), far);
  EXPECT_FALSE(bounded.is_match(far));
  EXPECT_EQ(bounded.replace_all("<!--x--> y", " "), "  y");  // short searches are unaffected
}

}  // namespace
}  // namespace orvalo::audio_toolkit::text
