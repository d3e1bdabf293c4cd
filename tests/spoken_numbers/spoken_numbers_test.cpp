// Spoken numbers: the worked examples and the edge cases word by word, and the iterator's views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spoken_numbers/spoken_numbers.h"

namespace orvalo::spoken_numbers {
namespace {

struct Case {
  const char* written;
  const char* spoken;
};

TEST(SpokenNumbers, WordsAreSpokenAsTheRulesSay) {
  const std::vector<Case> cases = {
      // worked examples
      {"$5", "five dollars"},
      {"$1", "one dollar"},
      {"$1.00", "one dollar"},
      {"$1.50", "one dollar and fifty cents"},
      {"€0.99", "ninety-nine cents"},
      {"£2.01", "two pounds and one penny"},
      {"¥1.5", "one point five yen"},
      {"$1.234", "one point two three four dollars"},
      {"$3M", "three million dollars"},
      {"-$5", "minus five dollars"},
      {"-5%", "minus five percent"},
      {"2.5k", "two point five thousand"},
      {"3.14", "three point one four"},
      {"0.5", "zero point five"},
      {"7:05pm", "seven oh five PM"},
      {"12:00", "twelve"},
      {"0:30", "zero thirty"},
      {"7pm", "seven PM"},
      {"a.m.", "AM."},
      {"21st", "twenty-first"},
      {"1.2.3", "one point two point three"},
      {"($5),", "(five dollars),"},
      {"42,", "42,"},
      {"1,000", "1,000"},
      {"-5", "-5"},
      {"+5", "+5"},
      // magnitudes
      {"5m", "5m"},
      {"5b", "5b"},
      {"5M", "five million"},
      {"5B", "five billion"},
      {"5bn", "five billion"},
      {"5K", "five thousand"},
      {"5k", "five thousand"},
      {"5kk", "5kk"},
      // times
      {"24:00", "24:00"},
      {"7:5", "7:5"},
      {"7:pm", "seven PM"},
      {"pm", "pm"},
      {"15pm", "fifteen PM"},
      {"7:09AM", "seven oh nine AM"},
      // ordinals: the suffix is not checked against the number
      {"1ST", "first"},
      {"3th", "third"},
      {"2nd", "second"},
      // dotted numbers and decimals
      {"192.168.0.1", "one hundred ninety-two point one hundred sixty-eight point zero point one"},
      {"1.2", "one point two"},
      // amounts that are not amounts
      {"$-5", "$-5"},
      {"5-10", "5-10"},
      {"$", "$"},
      {"$1.", "one dollar."},
      {"1.x", "1.x"},
      // punctuation only, words without digits, a.m / p.m in any case
      {"--", "--"},
      {"...", "..."},
      {"hello,", "hello,"},
      {"P.M.", "PM."},
      {"(a.M)", "(AM)"},
      {"“$2”", "“two dollars”"},
      // cents and units
      {"$0.05", "five cents"},
      {"$0.01", "one cent"},
      {"$2.5", "two dollars and fifty cents"},
      {"£1.01", "one pound and one penny"},
      {"€1", "one euro"},
      {"¥100", "one hundred yen"},
      {"$1k", "one thousand dollars"},
      {"50%", "fifty percent"},
      {"$1,234.56", "one thousand two hundred thirty-four dollars and fifty-six cents"},
      {"−3", "−3"},
      {"−3%", "minus three percent"},
      // left open: zero of a currency reads as zero of its major unit
      {"$0.00", "zero dollars"},
      {"-$0.00", "minus zero dollars"},
      // integers past 64 bits, and numbers ICU would write as digits
      {"99999999999999999999th", "99999999999999999999th"},
      {"$99999999999999999999", "$99999999999999999999"},
      {"1.99999999999999999999.3", "1.99999999999999999999.3"},
      {"$1000000000000000000", "$1000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(spoken_form(c.written), c.spoken) << c.written;
}

TEST(SpokenNumbers, ItemsKeepEachWordAsWrittenBesideItsSpokenForm) {
  const std::string text = "  It was $5\u00a0at\t7pm ok. 42 ";
  const auto items = spoken_items(text);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& item : items) {
    got.emplace_back(std::string(item.word), item.spoken);
    // A view into the text, not a copy.
    EXPECT_GE(item.word.data(), text.data());
    EXPECT_LE(item.word.data() + item.word.size(), text.data() + text.size());
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"It", "It"}, {"was", "was"}, {"$5", "five dollars"}, {"at", "at"}, {"7pm", "seven PM"}, {"ok.", "ok."}, {"42", "42"}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(spoken_items("").empty());
  EXPECT_TRUE(spoken_items(" \n\t ").empty());
  // "7" and "pm" written apart are two plain words.
  const auto apart = spoken_items("7 pm");
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].spoken, "7");
  EXPECT_EQ(apart[1].spoken, "pm");
}

TEST(SpokenNumbers, DigitAndNumberWords) {
  EXPECT_EQ(digit_words("1.05a9"), "one zero five nine");
  EXPECT_EQ(digit_words("no digits"), "");
  EXPECT_EQ(cardinal_words(0), "zero");
  EXPECT_EQ(cardinal_words(1234), "one thousand two hundred thirty-four");
  EXPECT_EQ(ordinal_words(12), "twelfth");
  EXPECT_EQ(ordinal_words(20), "twentieth");
  EXPECT_EQ(cardinal_words(999'999'999'999'999'999), "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion "
                                                     "nine hundred ninety-nine billion nine hundred ninety-nine million nine "
                                                     "hundred ninety-nine thousand nine hundred ninety-nine");
  // From 10^18 up the converter answers with digits: no answer.
  EXPECT_EQ(cardinal_words(1'000'000'000'000'000'000), std::nullopt);
  EXPECT_EQ(ordinal_words(INT64_MAX), std::nullopt);
}

}  // namespace
}  // namespace orvalo::spoken_numbers
