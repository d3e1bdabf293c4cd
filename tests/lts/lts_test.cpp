// Letter-to-sound rules: the worked words, the table's shape, normalisation, stress placement and
// the index builder's refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lts/lts.h"

namespace orvalo::lts {
namespace {

TEST(LetterToSound, WorkedWordsComeOutExactly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"able", "ˈeɪbəl"}, {"table", "tˈeɪbəl"}, {"phone", "fˈoʊn"}, {"knight", "nˈaɪt"}, {"café", "kˈeɪf"},
      // a few more through the context elements: '%' (suffix), '&' and '@' (sibilant, long u), '#'
      {"the", "ðˈə"},  {"chew", "ʧˈu"},     {"rude", "ɹˈud"},   {"ship", "ʃˈɪp"},  {"nation", "nˈeɪʃən"},
      {"churches", "ʧˈɚʧɪz"}, {"judges", "ʤˈʌdʤɪz"}, {"boxes", "bˈoʊksɪz"},
  };
  for (const auto& [word, phonemes] : cases) EXPECT_EQ(letter_to_sound(word), phonemes) << word;
}

TEST(LetterToSound, TheTableHas309RulesGroupedByLetter) {
  EXPECT_EQ(LTS_RULES.size(), 309u);
  const std::map<char, std::size_t> counts = {
      {'a', 33}, {'b', 6},  {'c', 11}, {'d', 10}, {'e', 35}, {'f', 2},  {'g', 10}, {'h', 6},  {'i', 28}, {'j', 1},
      {'k', 2},  {'l', 5},  {'m', 2},  {'n', 8},  {'o', 48}, {'p', 5},  {'q', 3},  {'r', 2},  {'s', 23}, {'t', 26},
      {'u', 15}, {'v', 2},  {'w', 12}, {'x', 1},  {'y', 11}, {'z', 1},  {'\'', 1}};
  const auto& index = lts_index();
  std::map<char, std::size_t> got;
  for (const auto& [letter, rules] : index) got[letter] = rules.size();
  EXPECT_EQ(got, counts);
  // Table order inside a group: the catch-all of each letter comes last.
  EXPECT_EQ(index.at('a').back().phonemes, "æ");
  EXPECT_EQ(index.at('a').front().match, "a");
  EXPECT_EQ(index.at('a').front().right, " ");
}

TEST(LetterToSound, WordsWithoutLettersGiveOneSpace) {
  for (const char* word : {"", "123", "'", "--", "æø"}) EXPECT_EQ(letter_to_sound(word), " ") << word;
}

TEST(LetterToSound, CaseAccentsAndForeignLettersAreNormalised) {
  EXPECT_EQ(letter_to_sound("KNIGHT"), letter_to_sound("knight"));
  EXPECT_EQ(letter_to_sound("Phone"), letter_to_sound("phone"));
  EXPECT_EQ(letter_to_sound("CAFÉ"), "kˈeɪf");  // Unicode lower case, then the base letter
  EXPECT_EQ(normalise("Ærø-Ñandú 42's"), "rnandu's");
  EXPECT_EQ(letter_to_sound("æble"), letter_to_sound("ble"));
  EXPECT_EQ(normalise("àáâãäåçèéêëìíîïñòóôõöùúûü"), "aaaaaaceeeeiiiinooooouuuu");
}

TEST(LetterToSound, StressGoesBeforeTheFirstFullVowelOrElseTheFirstVowel) {
  // "ə" alone: it takes the mark.
  EXPECT_EQ(letter_to_sound("a"), "ˈə");
  // No vowel at all: no mark ("[x]=ks").
  EXPECT_EQ(letter_to_sound("x"), "ks");
  EXPECT_EQ(letter_to_sound("xx"), "ksks");
  // A schwa before a full vowel: the full vowel takes the mark ("[again]=əɡɛn").
  EXPECT_EQ(letter_to_sound("again"), "əɡˈɛn");
}

TEST(LetterToSound, AMalformedTableStopsTheIndexBuild) {
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> tables = {
      {{"[a]=x", "a]=y"}, "rule has no ["},
      {{"[a]=x", "[ab=y"}, "rule has no ]"},
      {{"[a]=x", "[a]y"}, "rule has no ="},
      {{"=[a]y"}, "rule has no ="},  // the last "=" must follow the "]"
  };
  for (const auto& [rules, error] : tables) {
    auto index = build_index(rules);
    ASSERT_FALSE(index.has_value()) << error;
    EXPECT_EQ(index.error(), error);
  }
  auto fine = build_index(std::vector<std::string_view>{" [k]n=", "[k]=k", "[n]=n"});
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(letter_to_sound("knack", *fine), "nk");  // letters without a rule are dropped
}

TEST(LetterToSound, RuleParsingSplitsAtTheFirstBracketsAndTheLastEquals) {
  auto rule = parse_rule("#:[e]d =");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->left, "#:");
  EXPECT_EQ(rule->match, "e");
  EXPECT_EQ(rule->right, "d ");
  EXPECT_EQ(rule->phonemes, "");
}

}  // namespace
}  // namespace orvalo::lts
