// Fitting a dictation to the text around the caret: every rule, with the examples the behaviour is
// defined by and the scripts and symbols that differ from plain ASCII.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "actions/cursor_fit.h"

namespace orvalo::actions {
namespace {

struct FitCase {
  const char* name;
  std::optional<std::string> before;  // none: no field context was captured
  std::string after;
  std::string text;
  std::string expected;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

std::optional<text_field_context::TextFieldContext> field(const FitCase& c) {
  if (!c.before) return std::nullopt;
  return text_field_context::TextFieldContext{*c.before, c.after, ""};
}

const FitCase kCases[] = {
    // Open clause before the caret.
    {"GreetingLowersAndKeepsThePeriod", "Dear team,", "", "Thanks for the update.", " thanks for the update."},
    {"ClauseContinuesIntoLowerCaseText", "We met on Monday,", "and then left", "Then we talked.", " then we talked "},
    {"PronounIKeepsItsCapital", "Well,", "", "I think so.", " I think so."},
    {"ContractionOfIKeepsItsCapital", "Well,", "", "\"I'm, sure\" yes", " \"I'm, sure\" yes"},
    {"OtherWordStartingWithIIsLowered", "Well,", "", "It works.", " it works."},
    {"GreekCapitalAfterOpenClause", "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03c3\u03b5 \u03cc\u03bb\u03bf\u03c5\u03c2,", "",
     "\u0395\u03c5\u03c7\u03b1\u03c1\u03b9\u03c3\u03c4\u03ce \u03c0\u03bf\u03bb\u03cd.",
     " \u03b5\u03c5\u03c7\u03b1\u03c1\u03b9\u03c3\u03c4\u03ce \u03c0\u03bf\u03bb\u03cd."},
    // U+0130 lower-cases to two characters (i and a combining dot above).
    {"CapitalWithMultiCharacterLowerCase", "Note:", "", "\u0130stanbul is big", " i\u0307stanbul is big"},
    {"NumberBeforeTheEndKeepsItsPeriod", "Prices rose;", "and fell", "By 2.", " by 2. "},
    {"UpperCaseAfterTheCaretKeepsTheEnd", "We met on Monday,", "Later", "Then we talked.", " then we talked. "},
    {"BlankLineBeforeIsNoOpenClause", "Dear team,\n\n", "", "Thanks.", "Thanks."},
    // The word the caret stands after, repeated.
    {"RepeatedWordIsRemoved", "I said hello", "", "hello there", " there"},
    {"RepeatedWordIgnoresAsciiCase", "I said Hello", "", "HELLO there", " there"},
    {"DifferentWordStays", "I said hello", "", "help there", "help there"},
    // No space when the caret is inside a word or after an opening bracket.
    {"InsideAWordNoSpace", "Hello", "", "world", "world"},
    {"AfterOpeningBracketNoSpace", "see (", "", "the notes", "the notes"},
    {"SentenceLikeBeforeGetsASpace", "We met today, and then", "", "we left", " we left"},
    {"CompleteSentenceAfterSentenceLikeText", "We met today, and then", "", "We left the room.", "We left the room."},
    {"EllipsisBeforeNoSpace", "Well...", "", "maybe", "maybe"},
    {"UnicodeEllipsisBeforeNoSpace", "Well\u2026", "", "maybe", "maybe"},
    {"ClosingPunctuationNeedsNoSpace", "Sure thing, I will", "", ". Done", ". Done"},
    {"WhiteSpaceBeforeNoSpace", "Hello ", "", "  world", "world"},
    {"EmptyTextStaysEmpty", "Hello, there", "", "", ""},
    // CJK letters are letters: a CJK word before the caret is a word being continued.
    {"CjkTextAfterCjkWord", "\u6211\u4eec\u4eca\u5929", "", "\u8ba8\u8bba\u8ba1\u5212", "\u8ba8\u8bba\u8ba1\u5212"},
    // An emoji is neither letter nor digit.
    {"EmojiBeforeTheCaret", "Great job \U0001F389", "", "see you", " see you"},
    {"EmojiAsTheText", "Thanks so much, see you soon", "", "\U0001F389", " \U0001F389"},
    // The space behind the text.
    {"WordAfterTheCaretGetsASpace", "", "world", "hello", "hello "},
    {"ClosingMarkAfterTheCaretTakesNone", "", ", then", "hello   ", "hello"},
    {"SpaceAfterTheCaretTakesNone", "", " world", "hello ", "hello"},
    {"OpeningBracketAtTheEndStaysAsIs", "", "x", "call (", "call ("},
    // A leading ", " goes with or without a field.
    {"LeadingCommaWithoutContext", std::nullopt, "", ", and more", "and more"},
    {"NoContextLeavesTheTextAlone", std::nullopt, "", "Then we talked.", "Then we talked."},
    {"LeadingCommaWithContext", "Hello", "", ", and more", "and more"},
};

class FitToCursorContext : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToCursorContext, Fits) {
  const FitCase& c = GetParam();
  EXPECT_EQ(fit_to_cursor_context(c.text, field(c)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitToCursorContext, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvalo::actions
