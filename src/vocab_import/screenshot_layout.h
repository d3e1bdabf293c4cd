// The layout side of reading vocabularies from screenshots: recognised lines put back into screen
// rows and columns ("cell | cell", one row a line), that text split into rows of cells again,
// header cells found by their words, and the pairs of a table whose written column comes first
// turned round.
//
//   std::string screen = vocab_import::join_recognised_text(lines);
//   vocab_import::turn_reversed_table_pairs(screen, parsed.replacements);
//
// Pure functions, safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gemma/text_recognition.h"
#include "vocab_import/types.h"

namespace orvalo::vocab_import {

inline constexpr std::string_view kCellSeparator = " | ";
inline constexpr std::array<std::string_view, 6> kWrittenHeaderWords = {"written", "replacement", "replace with",
                                                                       "correct", "write as", "output"};
inline constexpr std::array<std::string_view, 6> kSpokenHeaderWords = {"spoken", "heard", "said",
                                                                      "original", "sounds like", "input"};

// The lines as screen rows, top to bottom (by vertical centre; a line joins the row started last
// when its centre is closer to that row's first line than 0.6 x the larger height), each row's
// lines left to right joined by " | ", rows joined by line feeds. No lines: "".
std::string join_recognised_text(const std::vector<gemma::RecognizedLine>& lines);
// The rows of such text (a final line feed ends the last line, a CR before a LF is dropped), each
// split at " | " into cells trimmed of White_Space, empty cells kept.
std::vector<std::vector<std::string>> split_text_rows(std::string_view text);
// The index of the first cell whose lower-cased text contains one of `words`; none otherwise.
std::optional<std::size_t> find_header_cell(const std::vector<std::string>& row, std::span<const std::string_view> words);
// When the screen text holds a table whose written-side header comes before its spoken-side
// header, each correction whose `from` is in the written column and `to` in the spoken column
// (compared by lower-cased key) is turned round. Otherwise nothing changes.
void turn_reversed_table_pairs(std::string_view screen_text, std::vector<VocabReplacement>& replacements);

}  // namespace orvalo::vocab_import
