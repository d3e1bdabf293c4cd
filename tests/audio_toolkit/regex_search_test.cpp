// Regex searches: every match in order, the first match's groups, and the search bounds, under
// which a search that runs out of steps finds nothing.
#include "audio_toolkit/text/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A search inside another's callback on the same thread, and a pattern with more groups than a
// thread's kept match data holds, each see their own groups.
TEST(RegexSearch, NestedSearchesAndManyGroupsKeepTheirOwnGroups) {
  const Regex pair = Regex::constant(R"((\w+)=(\w+))");
  const Regex vowel = Regex::constant("([aeiou])");
  const std::string out = pair.replace_all("ab=ce ef=gu", [&](const RegexMatch& m, std::string& o) {
    o += vowel.replace_all(m.group(2), "<$1>");  // searches while the outer search is at work
    o += ':';
    o += m.group(1);  // the outer match is still its own
  });
  EXPECT_EQ(out, "c<e>:ab g<u>:ef");

  std::string pattern, subject, expected;
  for (int k = 0; k < 40; ++k) {
    pattern += "(.)";
    subject += static_cast<char>('a' + k % 26);
  }
  const Regex many = Regex::constant(pattern);
  std::vector<std::string> groups;
  many.for_each_match(subject, [&](const RegexMatch& m) {
    for (int g = 1; g <= 40; ++g) groups.emplace_back(m.group(g));
    return false;
  });
  ASSERT_EQ(groups.size(), 40u);
  EXPECT_EQ(groups[0], "a");
  EXPECT_EQ(groups[39], std::string(1, static_cast<char>('a' + 39 % 26)));
  EXPECT_EQ(many.replace_all(subject + "!", "$9"), "i!");
}

}  // namespace
}  // namespace orvalo::audio_toolkit::text
