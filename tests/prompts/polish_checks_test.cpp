/*
 * Exercises the checks made on a language model's polish of dictated text. An answer is first
 * freed of wrapping such as code fences, introductions and quotes, then compared with the raw
 * dictation through its significant words to decide whether it can be accepted. Two smaller
 * helpers classify punctuation and tell whether text ends in an unfinished clause. The tests are
 * mostly tables of input and expected result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompts/polish_checks.h"

namespace orvalo::prompts {
namespace {

// `count` significant words drawn in turn from the first `distinct` of a fixed word list.
std::string words(std::size_t distinct, std::size_t count) {
  // Built once, on the first call. It holds 26 * 2 = 52 different words, "waa", "wab", "wba" and
  // so on, each three letters long so that it counts as significant.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (char a = 'a'; a <= 'z'; ++a) {
      for (char b = 'a'; b <= 'b'; ++b) out.push_back(std::string("w") + a + b);
    }
    return out;
  }();
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    // Cycles through the first words, so words(10, 29) has 29 words but 10 distinct ones.
    // `distinct` must lie between 1 and 52 whenever `count` is not zero, or the index is invalid.
    out += list[i % distinct];
  }
  return out;
}

// Wrapping is removed only where it is clearly wrapping. An introduction goes when the text
// follows on a new line, but stays when both share one line. Outer quotes go as a pair, yet remain
// when the text has further quotes inside, and a lone quote is kept. The last case needs two steps
// in order: the fence comes off first, which exposes the quotes.
TEST(PolishChecks, StripLlmPreamble) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  \n\t ", ""},
      {"```text\nHello there.\n```", "Hello there."},
      {"```\nHi\n```", "Hi"},
      {"```markdown\nOne\nTwo\n```\ntrailing words", "One\nTwo"},
      {"```python print```", "```python print```"},
      {"```\nno closing fence", "no closing fence"},
      {"Here's the cleaned text:\nHi Sam.", "Hi Sam."},
      {"  Here is the corrected version:  \n\n  Hi Sam.  ", "Hi Sam."},
      {"HERE IS THE CLEANED text\nOk.", "Ok."},
      {"Cleaned text:\nHello", "Hello"},
      {"Sure, here you go:\nHi Sam.", "Hi Sam."},
      {"Sure, see you at 5.", "Sure, see you at 5."},
      {"Here's the cleaned text: Hi Sam.", "Here's the cleaned text: Hi Sam."},
      {"Here’s the cleaned text:\nHi", "Here’s the cleaned text:\nHi"},  // the straight apostrophe only
      {"First line\nSecond line", "First line\nSecond line"},
      {"\"Hello there.\"", "Hello there."},
      {"\"  Hello there. \"", "Hello there."},
      {"\"Hi,\" she said \"ok\"", "\"Hi,\" she said \"ok\""},
      {"\"\"", ""},
      {"\"", "\""},
      {"```\n\"Quoted answer\"\n```", "Quoted answer"},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(strip_llm_preamble(answer), expected) << answer;
}

TEST(PolishChecks, SignificantWords) {
  // "ok" and "42" are dropped as too short while "123" is kept. Lower-casing has to reach beyond
  // ASCII, as the Cyrillic and accented words show.
  EXPECT_EQ(polish_words("Hello, WORLD! it's \"ok\" (fine) 42 123 Привет… ÉTÉ"),
            (std::vector<std::string>{"hello", "world", "it's", "fine", "123", "привет", "été"}));
  // Repeated words are kept here, so a caller that needs distinct words has to reduce them itself.
  EXPECT_EQ(polish_words("the the THE"), (std::vector<std::string>{"the", "the", "the"}));
  EXPECT_TRUE(polish_words("ok so I do - !!").empty());
}

// Overlap is the share of the polished words that were also spoken: two of five passes, one of
// three fails. Length is the polished word count, repetitions included, over the distinct raw
// words: 29 / 10 = 2.9 passes and 30 / 10 = 3 fails. The lower limit of 0.5 applies from 21
// distinct raw words, so 10 / 21 is refused while 5 / 20 passes.
TEST(PolishChecks, PolishResultAcceptable) {
  struct Case {
    std::string raw;
    std::string polished;
    bool accepted;
  };
  // When the raw text holds a correction cue, the polish must neither keep a phrase such as "no
  // wait" nor offer both choices with a new "or". An "or" that was already spoken may stay, as in
  // "Tea or juice."
  const std::vector<Case> cases = {
      // Emptiness.
      {"hello there", "", false},
      {"hello there", "  \n ", false},
      {"hello there", "Hi.", false},  // no significant word left of a dictation that had some
      // An answer instead of a polish fails the overlap.
      {"what's the weather", "What's the weather?", true},
      {"what's the weather", "It's currently 72 degrees and sunny with a light breeze in the city.", false},
      {"alpha bravo charlie", "Alpha bravo xray yankee zulu.", true},   // overlap 2/5 = 0.4
      {"alpha bravo charlie", "Alpha xray yankee.", false},             // overlap 1/3
      // Length ratio against the distinct spoken words.
      {words(10, 10), words(10, 25), true},
      {words(10, 10), words(10, 29), true},
      {words(10, 10), words(10, 30), false},  // ratio exactly 3
      {words(10, 10), words(10, 31), false},
      {words(30, 30), words(30, 14), false},
      {words(30, 30), words(30, 15), true},   // ratio exactly 0.5
      {words(20, 20), words(20, 5), true},    // at most 20 distinct words may shrink freely
      {words(21, 21), words(21, 10), false},
      {words(10, 40), words(10, 25), true},   // repetitions in the raw text do not count
      // Nothing significant on either side.
      {"ok so I do", "OK so I do.", true},
      {"ok so I do", "OK so I do today.", false},
      // Self-corrections.
      {"send it to Anna no wait to Ben", "Send it to Anna or Ben.", false},
      {"send it to Anna no wait to Ben", "Send it to Ben.", true},
      {"send it to Anna no wait to Ben", "Send it to Anna, no wait to Ben.", false},
      {"no problem, see you", "No problem, see you", true},
      {"no problem, see you", "No problem or see you", false},
      {"send it Tuesday I mean Wednesday", "Send it Tuesday I mean Wednesday.", false},
      {"send it Tuesday I mean Wednesday", "Send it Wednesday.", true},
      {"call Bob scratch that call Alice", "Call Bob scratch that call Alice.", false},
      {"tea or coffee no wait juice", "Tea or juice.", true},
      {"sorry about the delay", "Sorry about the delay, or not.", false},
      {"Tea OR coffee NO juice", "Tea or juice.", true},  // cues compared in lower case
      // No cue: an added "or" is fine.
      {"tea coffee juice", "Tea or coffee or juice.", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(polish_result_acceptable(c.raw, c.polished), c.accepted) << c.raw << " -> " << c.polished;
  }
}

TEST(PolishChecks, ClosingPunctuation) {
  for (char32_t c : {U'!', U'\'', U')', U',', U'.', U':', U';', U'?', U']', U'}'}) {
    // The cast prints the code point as a number, since C++20 does not allow a char32_t to be
    // written to a char stream.
    EXPECT_TRUE(is_closing_punctuation(c)) << static_cast<int>(c);
  }
  for (char32_t c : {U'(', U'"', U'a', U'-', U' ', U'[', U'{', U'\u3002', U'\uff0c', U'\u2019'}) {
    EXPECT_FALSE(is_closing_punctuation(c)) << static_cast<int>(c);
  }
}

// Trailing blanks, a no-break space and a single newline are skipped before the last character is
// examined. A blank line ends the clause even after a comma, with either style of line ending. The
// full-width comma does not count as open.
TEST(PolishChecks, EndsWithOpenClause) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Dear team,", true},
      {"Note:   ", true},
      {"first; ", true},
      {"list:\n", true},
      {"so,\u00a0", true},
      {"Done.", false},
      {"Dear team,\n\n", false},
      {"Dear team,\r\n\r\n", false},
      {"", false},
      {"   ", false},
      {"word", false},
      {"full width\uff0c", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ends_with_open_clause(text), expected) << text;
}

}  // namespace
}  // namespace orvalo::prompts
