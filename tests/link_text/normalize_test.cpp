// Normalisation of extracted text, the PDF clean-up and character truncation, as tables of cases.
#include "link_text/normalize.h"

#include <gtest/gtest.h>

namespace orvalo::link_text {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(NormalizeExtractedText, JoinsWrappedLinesAndKeepsParagraphs) {
  const Case cases[] = {
      {"crlf and empty lines", "Hello\r\nworld\n\n\n\nNext", "Hello world\n\nNext"},
      {"full stop ends a line", "It ended.\nthen more", "It ended.\nthen more"},
      {"capital starts a line", "first part\nSecond part", "first part\nSecond part"},
      {"hyphen starts a line", "items\n- one", "items\n- one"},
      {"heading stays apart", "intro text\n2024 ANNUAL REPORT", "intro text\n2024 ANNUAL REPORT"},
      {"wrapped sentence", "total of\n42 apples", "total of 42 apples"},
      {"spaces collapsed, final line feed", "  one   two  \n", "one two"},
      {"leading and trailing empty lines", "\n\n a \n\n", "a"},
      {"lowercase accented start joins", "the caf\xC3\xA9\n\xC3\xA9t\xC3\xA9 long", "the caf\xC3\xA9 \xC3\xA9t\xC3\xA9 long"},
      {"closing quote ends", "he said \xE2\x80\x9Chi\xE2\x80\x9D\nand left", "he said \xE2\x80\x9Chi\xE2\x80\x9D\nand left"},
      {"bullet starts", "list\n\xE2\x80\xA2 item", "list\n\xE2\x80\xA2 item"},
      {"no-break space is white space", "a\xC2\xA0\xC2\xA0" "b", "a b"},
      {"only white space", " \t \n \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_extracted_text(c.input), c.expected) << c.name;
  // A line of 60 bytes or more is no heading even when its letters are all capitals, yet it
  // starts with a capital, so it still begins a new line; a digit start joins.
  EXPECT_EQ(normalize_extracted_text("see\n" + std::string(60, 'B')), "see\n" + std::string(60, 'B'));
  EXPECT_EQ(normalize_extracted_text("see\n1 " + std::string(60, 'B')), "see 1 " + std::string(60, 'B'));
  EXPECT_EQ(normalize_extracted_text("see\n1 BIG"), "see\n1 BIG");  // a short all-capitals line
}

// The heading bound is 60 bytes, counted in bytes (not characters): a line of 59 stays apart, a
// line of 60 joins the sentence before it.
TEST(NormalizeExtractedText, HeadingBoundIsSixtyBytes) {
  std::string e_acute_28;  // 28 x "É", 56 bytes
  for (int i = 0; i < 28; ++i) e_acute_28 += "\xC3\x89";
  const struct {
    std::string line;
    bool apart;
  } cases[] = {
      {"1 " + std::string(57, 'B'), true},  // 59 bytes
      {"1 " + std::string(58, 'B'), false},  // 60 bytes
      {"1 " + e_acute_28 + "B", true},       // 59 bytes, 31 characters
      {"1 " + e_acute_28 + "BB", false},     // 60 bytes, 32 characters
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.line.size(), c.apart ? 59u : 60u);
    EXPECT_EQ(normalize_extracted_text("see\n" + c.line), (c.apart ? "see\n" : "see ") + c.line) << c.line;
  }
}

TEST(PdfCleanup, PageMarkers) {
  const struct {
    const char* line;
    bool marker;
  } cases[] = {
      {"- 12 -", true},      {"Page 3", true},       {"PAGE iv", true},   {"3 of 10", true},
      {"Page 3 of 10", true}, {"12", true},          {"\xE2\x80\x94 7 \xE2\x80\x94", true},
      {"iv", true},          {"XII", true},          {"MM", true},        {"page XII", true},
      {"Page", false},       {"v", false},           {"i", false},        {"X", false},
      {"Chapter 12", false}, {"12345", false},       {"Iv", false},       {"IIII", false},
      {"3 of ten", false},   {"page 3 of 10 more", false}, {"---", false}, {"MMMM", false},
      {"Page iv of 10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_marker(c.line), c.marker) << c.line;
}

TEST(PdfCleanup, RomanNumerals) {
  const struct {
    const char* word;
    bool roman;
  } cases[] = {{"iv", true},   {"XII", true},  {"MM", true},   {"mcmxcix", true}, {"i", false},
               {"X", false},   {"xIi", false}, {"IC", false},  {"VV", false},     {"MMMCMXCIX", true},
               {"ab", false},  {"MMMMCMXCIX", false}};
  for (const auto& c : cases) EXPECT_EQ(is_roman_numeral(c.word), c.roman) << c.word;
}

TEST(PdfCleanup, DropsMarkersAndRunningHeadersOnly) {
  const Case cases[] = {
      {"markers dropped, others kept", "- 12 -\nPage\nv\nChapter 12\nPage 3 of 10",
       "Page\nv\nChapter 12"},
      {"header three times dropped",
       "ACME REPORT\nFirst page text\nACME REPORT\nSecond page text\nACME REPORT\nThird",
       "First page text\nSecond page text\nThird"},
      {"header twice kept", "ACME REPORT\nOne\nACME REPORT\nTwo", "ACME REPORT\nOne\nACME REPORT\nTwo"},
      {"repeated sentence kept", "Read this.\nA\nRead this.\nB\nRead this.", "Read this.\nA\nRead this.\nB\nRead this."},
      {"empty lines kept up to two", "a\n\nb\n\n\nc\n\n\n\n\nd", "a\n\nb\n\n\nc\n\nd"},
      {"empty lines at the ends dropped", "\n\n12\n\nBody\n\n3\n\n", "Body"},
      {"kept lines untrimmed", "  indented  \nnext", "  indented  \nnext"},
      {"dropped lines leave the blank count", "a\n\n7\n\nb", "a\n\n\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_pdf_text(c.input), c.expected) << c.name;
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  EXPECT_EQ(truncate_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(truncate_chars("h\xC3\xA9llo", 5), "h\xC3\xA9llo");
  EXPECT_EQ(truncate_chars("h\xC3\xA9llo", 50), "h\xC3\xA9llo");
  EXPECT_EQ(truncate_chars("abc", 0), "");
  EXPECT_EQ(truncate_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace orvalo::link_text
