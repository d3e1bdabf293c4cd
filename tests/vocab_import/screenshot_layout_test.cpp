// Screen text from recognised lines and back: rows by vertical centre, columns left to right,
// the split into trimmed cells, header cells, and the turn of a table whose written column is
// on the left.
#include "vocab_import/screenshot_layout.h"

#include <gtest/gtest.h>

namespace orvalo::vocab_import {
namespace {

using gemma::RecognizedLine;
using Rows = std::vector<std::vector<std::string>>;

// y is the top edge, so a line's vertical centre is y + height / 2. The fixed 0.2 plays no part in
// the expected results.
RecognizedLine line(std::string text, double x, double y, double height) { return {std::move(text), x, y, 0.2, height}; }

TEST(JoinRecognisedText, RowsByCentreColumnsByX) {
  struct Case {
    const char* what;
    std::vector<RecognizedLine> lines;
    const char* expected;
  };
  // For "the larger height counts" the centres are 0.11 and 0.13. Their distance of 0.02 is over
  // 0.6 x 0.02 = 0.012 but under 0.6 x 0.08 = 0.048, so they join. In the three-line row the
  // centres are 0.12, 0.14 and 0.16: the last is 0.04 from the first, past 0.024, and starts a new
  // row.
  const Case cases[] = {
      {"nothing", {}, ""},
      {"one line, text untouched", {line("  Spoken ", 0.1, 0.1, 0.04)}, "  Spoken "},
      {"same row, right column recognised first",
       {line("Written", 0.6, 0.10, 0.04), line("Spoken", 0.1, 0.10, 0.04)}, "Spoken | Written"},
      {"rows top to bottom", {line("second", 0.1, 0.30, 0.04), line("first", 0.1, 0.10, 0.04)}, "first\nsecond"},
      // Centres 0.12 and 0.1435: 0.0235 < 0.6 x 0.04 = 0.024 joins; 0.0245 does not.
      {"just inside 0.6 x the height", {line("a", 0.1, 0.10, 0.04), line("b", 0.5, 0.1235, 0.04)}, "a | b"},
      {"just outside", {line("a", 0.1, 0.10, 0.04), line("b", 0.5, 0.1245, 0.04)}, "a\nb"},
      {"the larger height counts", {line("a", 0.1, 0.10, 0.02), line("b", 0.5, 0.09, 0.08)}, "a | b"},
      // The third line is close to the second but not to the line that started the row.
      {"a row is measured from its first line",
       {line("a", 0.1, 0.100, 0.04), line("b", 0.4, 0.120, 0.04), line("c", 0.7, 0.140, 0.04)}, "a | b\nc"},
      {"equal centres and equal x keep the recognition's order",
       {line("one", 0.3, 0.1, 0.04), line("two", 0.3, 0.1, 0.04), line("three", 0.1, 0.1, 0.04)},
       "three | one | two"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_recognised_text(c.lines), c.expected) << c.what;
}

TEST(SplitTextRows, LinesAndTrimmedCells) {
  struct Case {
    const char* text;
    Rows expected;
  };
  // The separator is a bar with a space on both sides, so "a |b| c" stays one cell. Every
  // separator opens a cell even if nothing follows it. A final newline ends the last row without
  // adding one, yet a lone newline is one row with an empty cell, and an empty text has no rows.
  // Trimming also takes the no-break space.
  const Case cases[] = {
      {"", {}},
      {"a | b\r\nc", {{"a", "b"}, {"c"}}},
      {"a | b\n", {{"a", "b"}}},
      {"\n", {{""}}},
      {"a\n\nb", {{"a"}, {""}, {"b"}}},
      {" x  |  | y \u00a0", {{"x", "", "y"}}},
      {"a |b| c", {{"a |b| c"}}},
      {"a | ", {{"a", ""}}},
      {"a |  | ", {{"a", "", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_text_rows(c.text), c.expected) << c.text;
}

// A word may match inside a longer cell, and case is ignored. Index 0 is a valid answer, so
// callers must test whether the optional holds a value, not whether the index is nonzero.
TEST(FindHeaderCell, FirstCellContainingAWord) {
  EXPECT_EQ(find_header_cell({"Incorrect spelling", "Heard"}, kWrittenHeaderWords), 0u);
  EXPECT_EQ(find_header_cell({"Word", "WRITE AS"}, kWrittenHeaderWords), 1u);
  EXPECT_EQ(find_header_cell({"Word", "Sounds Like"}, kSpokenHeaderWords), 1u);
  EXPECT_EQ(find_header_cell({"Word", "Meaning"}, kSpokenHeaderWords), std::nullopt);
  EXPECT_EQ(find_header_cell({}, kSpokenHeaderWords), std::nullopt);
}

TEST(TurnReversedTablePairs, OnlyAWrittenColumnOnTheLeftTurnsThePairs) {
  struct Case {
    const char* what;
    const char* screen;
    std::vector<VocabReplacement> in;
    std::vector<VocabReplacement> out;
  };
  // One pair that the tables show and one that they do not. The second has to stay as it is even
  // when the first is turned, since pairs are turned one by one.
  const std::vector<VocabReplacement> read = {{"Kubernetes", "cube and eddies"}, {"Other", "thing"}};
  // The turned case writes "Cube and eddies" on screen and "cube and eddies" in the pair, so cells
  // are compared without regard to case. The title row "Dictionary" is passed over in the search
  // for a header.
  const Case cases[] = {
      {"Written | Spoken: turned", "Dictionary\nWritten | Spoken\nKubernetes | Cube and eddies\nPostgres | post grass",
       read, {{"cube and eddies", "Kubernetes"}, {"Other", "thing"}}},
      {"Spoken | Written: as read", "Spoken | Written\nKubernetes | cube and eddies", read, read},
      {"no header row", "Kubernetes | cube and eddies", read, read},
      {"a later qualifying header is found past a spoken-first one",
       "Heard | Replacement\nReplace with | Sounds like\n Kubernetes  | cube and eddies", read,
       {{"cube and eddies", "Kubernetes"}, {"Other", "thing"}}},
      {"rows too short are passed over", "Written | Spoken\nKubernetes", read, read},
  };
  for (const auto& c : cases) {
    // The function edits the list in place, so each case works on its own copy.
    auto pairs = c.in;
    turn_reversed_table_pairs(c.screen, pairs);
    EXPECT_EQ(pairs, c.out) << c.what;
  }
}

}  // namespace
}  // namespace orvalo::vocab_import
