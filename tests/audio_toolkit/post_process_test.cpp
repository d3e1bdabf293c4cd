/*
 * Runs each step of the dictation clean-up on tables of input and expected text, then the whole
 * chain on texts where one step's output feeds the next. The number tests also cover the word
 * tables, comma grouping and punctuation helpers that the conversion can be checked against. Many
 * rows expect unchanged text, because a rule that fires too eagerly damages ordinary sentences.
 * The last two tests cover the reuse of long text buffers on a thread, first through its effect on
 * results and then directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio_toolkit/post_process/post_process.h"
#include "audio_toolkit/text/regex.h"

namespace orvalo::audio_toolkit::post_process {
namespace {

namespace text = audio_toolkit::text;

struct Case {
  std::string input;
  std::string expected;
};

// Takes a plain function pointer, so each clean-up step with this signature can share the table
// form. EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the message
// names the input, since the line number is the same for all rows.
void expect_all(std::string (*function)(std::string_view), const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(function(c.input), c.expected) << "input: " << c.input;
}

// A run adds up as it is read: "one thousand five hundred" is 1000 + 5 * 100. Whether commas
// appear depends on the wording as well as the size: that one gives "1,500", but "fifteen hundred"
// gives "1500" and "two thousand and five" gives "2005". Two numbers below a hundred can form a
// year, so "nineteen eighty four" is 19 and 84, unless punctuation parts them as in "twenty,
// twenty". A lone "one" stays a word, while "one percent" becomes "1 percent".
TEST(SpokenNumbers, ConvertsWordsToDigits) {
  // Eight times "hundred" after "one" is 10^16, beyond the 2^53 up to which a double holds every
  // whole number, and a default float format could switch to an exponent there. A spoken "point"
  // drops the commas from such a number, so the same size of value appears below both with and
  // without them.
  expect_all(convert_spoken_numbers, {
      // Runs, scales and "and".
      {"twenty one", "21"},
      {"twenty five", "25"},
      {"one hundred and five", "105"},
      {"three hundred twenty three", "323"},
      {"one thousand", "1,000"},
      {"two thousand", "2,000"},
      {"one thousand five hundred", "1,500"},
      {"one thousand nine hundred ninety nine", "1,999"},
      {"one thousand sixty six", "1066"},
      {"a hundred", "100"},
      {"a thousand", "1,000"},
      {"two thousand and five", "2005"},
      {"one two three", "one 2 3"},
      // Years.
      {"nineteen eighty four", "1984"},
      {"twenty twenty", "2020"},
      {"twenty, twenty", "20, 20"},
      {"two thousand twenty four", "2024"},
      {"twenty twenty four", "2024"},
      {"twenty fifteen", "2015"},
      {"fifteen hundred", "1500"},
      {"nineteen hundred", "1900"},
      {"nineteen oh five", "1905"},
      {"nineteen oh", "19 oh"},
      {"in nineteen eighty four.", "in 1984."},
      {"nineteen eighty, four", "1980, 4"},
      // Halves and decimals.
      {"two and a half", "2.5"},
      {"one and a half", "1.5"},
      {"two and half", "2.5"},
      {"three point one four", "3.14"},
      {"five point", "5"},
      {"five point blank", "5 blank"},
      {"zero point five", "0.5"},
      {"three point one, four", "3.1, 4"},  // clause punctuation closes the digits too
      // Lone words.
      {"two cats", "2 cats"},
      {"I need one", "I need one"},
      {"One", "One"},
      {"one percent", "1 percent"},
      {"fifty percent", "50 percent"},
      {"a", "a"},
      {"a dollar", "$1"},
      {"a cat", "a cat"},
      {"two x", "2 x"},
      {"five k", "5,000"},
      // Words the table does not hold stay.
      {"twenty-five", "twenty-five"},
      {"ninety-nine", "ninety-nine"},
      // Clause punctuation closes a run and stays.
      {"three, four", "3, 4"},
      {"six.", "6."},
      {"five!?", "5!?"},
      {"Twenty One", "21"},
      // Pass B on digits.
      {"5k", "5,000"},
      {"5 k", "5,000"},
      {"2.5m", "2,500,000"},
      {"3B", "3,000,000,000"},
      {"5 thousand", "5,000"},
      {"5 million", "5,000,000"},
      {"five million dollars", "$5,000,000"},
      {"25 dollars", "$25"},
      {"1,000 dollar", "$1,000"},
      {"9.99 dollars", "$9.99"},
      {"$5 dollars", "$5"},  // the sign already written is not doubled
      {"it was $1,000 dollars", "it was $1,000"},
      {"five dollars and $5", "$5 and $5"},
      // Past 2^53: plain digits, never an exponent.
      {"one hundred hundred hundred hundred hundred hundred hundred hundred point", "10000000000000000"},
      {"one hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred point five",
       "100000000000000000000.5"},
      {"one hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred",
       "100,000,000,000,000,000,000"},
      {"one hundred hundred hundred hundred hundred hundred hundred hundred hundred", "1,000,000,000,000,000,000"},
      {"100000000000 billion", "100,000,000,000,000,000,000"},
      // White space is normalised to single spaces.
      {"I have\n\n  two   cats\t", "I have 2 cats"},
      {"", ""},
      // "a half" alone is copied; after a number "and a half" still adds 0.5.
      {"a half hour", "a half hour"},
      {"wait a half hour", "wait a half hour"},
      {"three and a half hours", "3.5 hours"},
      // An "and" that the number does not continue after stays in the text.
      {"one and two", "one and 2"},
      {"twenty and thirty", "20 and 30"},
      {"five and a dog", "5 and a dog"},
      {"two and a", "2 and a"},
      // The article before a one-letter unit is no number.
      {"I got a B", "I got a B"},
      {"eight a m", "8 a m"},
      // Non-Latin text next to numbers: Unicode \b, \s and caseless matching.
      {"Привет twenty one", "Привет 21"},
      {"цена 5 k", "цена 5,000"},
      {"5 kм", "5 kм"},
      {"5 millionов", "5 millionов"},
      {"25 dollarsа", "25 dollarsа"},
      {"५ k", "5,000"},
      {"5\u00a0thousand", "5,000"},
      {"5 \u212a", "5 \u212a"},  // the Kelvin sign matches k only by case folding
  });
}

// The scale words "hundred" and "thousand" have no value here, as they multiply what came before
// instead of standing for a number. "a" counts as 1 so that "a hundred" works, although the
// conversion above leaves "a cat" alone. The row with the Greek tau looks like "twenty" but has
// other bytes and must not match.
TEST(SpokenNumbers, CardinalWordTable) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"a", 1},       {"A", 1},           {"zero", 0},    {"one", 1},          {"nine", 9},
      {"Ten", 10},    {"NINETEEN", 19},   {"twenty", 20}, {"ninety", 90},      {"twenty-five", std::nullopt},
      {"hundred", std::nullopt},          {"thousand", std::nullopt},          {"", std::nullopt},
      {"один", std::nullopt},             {"ΤWENTY", std::nullopt},  // Greek capital tau
  };
  for (const auto& [word, value] : cases) EXPECT_EQ(cardinal_word_value(word), value) << word;
}

// The table knows single ordinal words only: "twenty-first" is refused here and is put together
// from its parts by compound_ordinals. A plural such as "firsts" or a cardinal such as "one" gives
// no value either.
TEST(SpokenNumbers, OrdinalWordTable) {
  struct Row {
    std::string word;
    int value;
    std::string suffix;
  };
  const std::vector<Row> rows = {{"first", 1, "st"},    {"Second", 2, "nd"},       {"THIRD", 3, "rd"},
                                 {"fourth", 4, "th"},   {"twelfth", 12, "th"},     {"twentieth", 20, "th"},
                                 {"ninetieth", 90, "th"}, {"hundredth", 100, "th"}, {"thousandth", 1000, "th"}};
  for (const auto& row : rows) {
    auto ordinal = ordinal_word_value(row.word);
    // A fatal check, because the lines below dereference the result.
    ASSERT_TRUE(ordinal) << row.word;
    EXPECT_EQ(ordinal->value, row.value) << row.word;
    EXPECT_EQ(ordinal->suffix, row.suffix) << row.word;
  }
  for (std::string word : {"twenty-first", "one", "firsts", ""}) EXPECT_FALSE(ordinal_word_value(word)) << word;
}

// The sign takes no part in the grouping, so -999 gets no comma after the minus. The smallest
// 64-bit value is listed because its magnitude, 9,223,372,036,854,775,808, does not fit the signed
// type and cannot be had by simply negating it.
TEST(SpokenNumbers, FormatWithCommas) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {123456789012, "123,456,789,012"},
      {-1234567, "-1,234,567"},
      {-999, "-999"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_with_commas(value), expected) << value;
}

// The two helpers look at the word independently: for "?!" trimming leaves nothing, while the
// trailing run is the whole word. For a quoted "a" both quotes are trimmed but only the closing
// one counts as trailing.
TEST(SpokenNumbers, PunctuationHelpers) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // word, trimmed at both ends, trailing run
      {"five!?", "five", "!?"},
      {"(five),", "five", "),"},
      {"?!", "", "?!"},
      {"five", "five", ""},
      {"¿qué?", "¿qué", "?"},  // the inverted mark is not ASCII
      {"\"a\"", "a", "\""},
      {"~x~", "x", "~"},
      {"", "", ""},
  };
  for (const auto& [word, trimmed, trailing] : cases) {
    EXPECT_EQ(trim_ascii_punctuation(word), trimmed) << word;
    EXPECT_EQ(trailing_punctuation(word), trailing) << word;
  }
}

// A tens word and an ordinal below ten are added and the suffix comes from the second word:
// "Thirty Second" is 30 + 2 with "nd". A hyphen or a space may part them. The match must end at a
// word boundary, which a plural s or a Cyrillic letter glued to the end prevents.
TEST(RuleBasedCleanUp, CompoundOrdinals) {
  expect_all(compound_ordinals, {
      {"twenty-first", "21st"},
      {"Twenty-First", "21st"},
      {"Thirty Second", "32nd"},
      {"forty third", "43rd"},
      {"fifty fourth", "54th"},
      {"ninety-ninth", "99th"},
      {"the twenty first of March", "the 21st of March"},
      {"twenty firsts", "twenty firsts"},
      {"twenty firstый", "twenty firstый"},
      {"Двадцать twenty first", "Двадцать 21st"},
  });
}

// An ordinal alone is too ambiguous to change, so the context decides. After "the" it is converted
// when "of", a month, punctuation or the end of the text follows, which leaves "the first time" as
// it is. A digit before it also serves, as in "2 fifth". "May fifth" has neither and stays.
TEST(RuleBasedCleanUp, OrdinalsInDates) {
  expect_all(date_ordinals, {
      {"the fifth of May", "the 5th of May"},
      {"on the third.", "on the 3rd."},
      {"May the fifth", "May the 5th"},
      {"the twentieth June", "the 20th June"},
      {"the fifth", "the 5th"},
      {"2 fifth", "2 5th"},
      {"fifth", "fifth"},
      {"fifth of May", "fifth of May"},
      {"the first time", "the first time"},
      {"May fifth", "May fifth"},
      {"fifth avenue", "fifth avenue"},
      {"is the second, right", "is the 2nd, right"},
      {"on second thought", "on second thought"},
      {"of the tenth sept", "of the 10th sept"},
      {"the\nfifth\n\nof May", "the 5th of May"},
  });
}

// Only hours of the twelve-hour clock are joined, so "13 pm" stays. The full stop closing "p.m."
// may also end the sentence: it is dropped when a lower-case word follows, as in "at 3pm
// tomorrow", and kept before a capital or at the end of the text. "2 amazing kids" shows that "am"
// must be a whole word.
TEST(RuleBasedCleanUp, ClockTimesWithAmPm) {
  expect_all(clock_times_am_pm, {
      {"3 30 pm", "3:30pm"},
      {"3.30 P.M", "3:30pm"},
      {"3 pm", "3pm"},
      {"11 45 AM", "11:45am"},
      {"13 pm", "13 pm"},
      {"3 p.m.", "3pm."},
      {"at 3 p.m. tomorrow", "at 3pm tomorrow"},
      {"at 3 p.m. Then", "at 3pm. Then"},
      {"at 3 p.m.", "at 3pm."},
      {"8 a m", "8am"},
      {"12am", "12am"},
      {"2 amazing kids", "2 amazing kids"},
      // A Cyrillic lower-case word after the full stop lets it go; a letter glued to "pm" is no
      // word boundary.
      {"в 3 p.m. завтра", "в 3pm завтра"},
      {"в 3 p.m. Завтра", "в 3pm. Завтра"},
      {"3 pmа", "3 pmа"},
  });
}

// Without am or pm, two numbers after a preposition are only probably a time. A following word or
// sign that makes the second number an amount, such as "people", "dollars", "$" or "k", blocks the
// change, even when it stands in brackets. Other words, like "sharp", do not.
TEST(RuleBasedCleanUp, ClockTimesAfterPreposition) {
  expect_all(clock_times_after_preposition, {
      {"at 3 30", "at 3:30"},
      {"meet by 9 45.", "meet by 9:45."},
      {"around 3 30 people", "around 3 30 people"},
      {"at 3 30 dollars", "at 3 30 dollars"},
      {"at 3 30 $", "at 3 30 $"},
      {"at 3 30 $5", "at 3 30 $5"},
      {"until 10 15 (people)", "until 10 15 (people)"},
      {"At 12 05 sharp", "At 12:05 sharp"},
      {"at 3 30 k", "at 3 30 k"},
      {"at 13 30", "at 13 30"},
      {"at 3 30 минут", "at 3:30 минут"},
      {"at 3 30мин", "at 3 30мин"},
  });
}

// Both ends must carry the same sign: "$5 to $10" is a range, but "$5 to 10" is left alone. After
// "rose" the words describe a change from one value to another, so they stay too, whatever the
// case of the verb. Thousands commas, decimals and non-Latin digits are part of the number.
TEST(RuleBasedCleanUp, NumericRanges) {
  expect_all(numeric_ranges, {
      {"5 to 10", "5 - 10"},
      {"from $5 to $10", "from $5 - $10"},
      {"5% to 10%", "5% - 10%"},
      {"$5 to 10", "$5 to 10"},
      {"5% to 10", "5% to 10"},
      {"rose 5 to 10", "rose 5 to 10"},
      {"Rose 5 to 10", "Rose 5 to 10"},
      {"5 to 10 percent", "5 - 10 percent"},
      {"1,000 to 2,500.5", "1,000 - 2,500.5"},
      {"рост 5 to 10", "рост 5 - 10"},
      {"от ५ to १०", "от ५ - १०"},
      {"5\u00a0to 10", "5 - 10"},
  });
}

TEST(RuleBasedCleanUp, SpokenWebAddresses) {
  expect_all(spoken_web_addresses, {
      {"example dot com", "https://example.com"},
      {"go to example dot com slash pricing", "go to https://example.com/pricing"},
      {"https colon slash slash example dot com", "https://example.com"},
      {"http colon slash slash example dot org", "http://example.org"},
      {"www dot example dot com", "https://www.example.com"},
      {"example dot COM", "https://example.COM"},
      {"report dot pdf", "report dot pdf"},
      {"notes dot txt", "notes dot txt"},
      {"example.com", "example.com"},
      {"example . io", "https://example.io"},
      // The spoken separators are replaced as whole words only.
      {"dotnet dot com", "https://dotnet.com"},
      {"github dot com slash me slash dotfiles", "https://github.com/me/dotfiles"},
      {"slashdot dot org", "https://slashdot.org"},
      {"сайт example dot com", "сайт https://example.com"},
  });
}

// These rows depend on the order of the steps. "at three thirty pm" must first become "at 3 30 pm"
// before the clock rule can match, and "five to ten" needs digits before the range rule. In "at 3
// 30 dollars" the amount word keeps the clock rule away, so the money rule takes the 30 and gives
// "at 3 $30".
TEST(RuleBasedCleanUp, WholeChain) {
  expect_all(post_process_text, {
      {"", ""},
      {"  \n\t ", ""},
      {"hello\nworld", "hello world"},
      {"Twenty-First", "21st"},
      {"the twenty first of March", "the 21st of March"},
      {"the fifth", "the 5th"},
      {"fifth", "fifth"},
      {"2 fifth", "2 5th"},
      {"3 p.m.", "3pm."},
      {"11 45 AM", "11:45am"},
      {"13 pm", "13 pm"},
      {"at 3 30 $", "at 3 30 $"},
      {"at 3 30", "at 3:30"},
      {"at 3 30 dollars", "at 3 $30"},
      {"5 to 10 percent", "5 - 10 percent"},
      {"$5 to $10", "$5 - $10"},
      {"www dot example dot com", "https://www.example.com"},
      {"example dot COM", "https://example.COM"},
      {"notes dot txt", "notes dot txt"},
      {"at three thirty pm", "at 3:30pm"},
      {"meet me at eight a m tomorrow", "meet me at 8am tomorrow"},
      {"from five to ten people", "from 5 - 10 people"},
      {"on the twenty first of march at three thirty pm we meet, visit example dot com",
       "on the 21st of march at 3:30pm we meet, visit https://example.com"},
      {"It costs five million dollars\nand two and a half percent", "It costs $5,000,000 and 2.5 percent"},
  });
}

// A long dictation goes through buffers that earlier steps and earlier dictations gave up: what
// they held never shows. Its result is its sentences' results (each short enough to be cleaned
// in buffers of its own) joined, whatever ran before.
TEST(RuleBasedCleanUp, LongTextsAreCleanedTheSameWhateverRanBefore) {
  // Each sentence ends in a full stop, so that cleaning them one by one gives the same text as
  // cleaning them joined.
  const std::vector<std::string> sentences = {
      "on the twenty first of march at three thirty pm we meet.", "it costs five million dollars.",
      "from five to ten people visit example dot com."};
  // With `cleaned` false this builds the raw dictation, with true the expected result from
  // sentences cleaned one at a time. The single space between them is also what the clean-up
  // leaves, so the two forms can be compared directly.
  auto long_text = [&](std::size_t repeats, bool cleaned) {
    std::string out;
    for (std::size_t i = 0; i < repeats; ++i) {
      for (const auto& sentence : sentences) {
        if (!out.empty()) out += ' ';
        out += cleaned ? post_process_text(sentence) : sentence;
      }
    }
    return out;
  };
  const std::string first = long_text(400, false), other = long_text(150, false);
  // Guards the test itself: if the threshold grew past this text, the buffers would no longer be
  // reused and the comparisons below would prove nothing.
  ASSERT_GT(first.size(), 2 * text::kLongText);
  const std::string expected = long_text(400, true), expected_other = long_text(150, true);
  // The lengths alternate, so the shorter text runs after a longer one; characters left in a
  // reused buffer would show up as a difference in one of these four results.
  EXPECT_EQ(post_process_text(first), expected);
  EXPECT_EQ(post_process_text(other), expected_other);  // leaves its buffers behind
  EXPECT_EQ(post_process_text(first), expected);
  EXPECT_EQ(post_process_text(other), expected_other);
}

TEST(TextBuffers, OnlyLongTextsGetASpareAndItComesBackEmpty) {
  // Each buffer taken here is a temporary that is destroyed at the end of the condition, so every
  // pass removes one spare. The loop ends because a request with no spare left yields a string of
  // small capacity, not one reserved to the size asked for.
  while (text::take_text_buffer(text::kLongText).capacity() >= text::kLongText) {
  }  // what earlier tests on this thread left
  std::string big(4 * text::kLongText, 'x');
  // Read before the move, after which the capacity of `big` is unspecified.
  const auto room = big.capacity();
  text::return_text_buffer(std::move(big));
  // A short text never gets the long buffer: a short result would keep it alive.
  const std::string small = text::take_text_buffer(100);
  EXPECT_LT(small.capacity(), text::kLongText);
  std::string spare = text::take_text_buffer(2 * text::kLongText);
  EXPECT_TRUE(spare.empty());
  // Capacity, not content, shows that this is the buffer returned above: a new string would not
  // have room for so much.
  EXPECT_GE(spare.capacity(), room);
  // Short buffers are not kept at all.
  std::string little(100, 'y');
  text::return_text_buffer(std::move(little));
  // `spare` still owns the long buffer, so this request for a long one finds nothing to reuse.
  EXPECT_LT(text::take_text_buffer(2 * text::kLongText).capacity(), text::kLongText);
}

}  // namespace
}  // namespace orvalo::audio_toolkit::post_process
