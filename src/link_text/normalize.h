// Clean-up of text taken from elsewhere (text files, PDF pages, web pages) into readable
// paragraphs: hard-wrapped lines are joined, white space is collapsed, and what PDF pages leave
// behind (page numbers, running headers and footers) is removed. White space means the Unicode
// White_Space property. Pure functions over UTF-8 text, safe from any thread.
//
//   std::string text = normalize_extracted_text(clean_pdf_text(extracted));
//   std::string head = truncate_chars(text, 100000);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvalo::link_text {

// Carriage returns removed, each line's white space collapsed, the lines of one paragraph
// joined with single spaces and runs of empty lines reduced to one; not trimmed.
std::string normalize_extracted_text(std::string_view text);

// `text` without page-marker lines, without short lines that occur three or more times (running
// headers and footers) and with at most two empty lines in a row kept between lines.
std::string clean_pdf_text(std::string_view text);

// The first `n` characters (Unicode scalar values) of `text`, or all of it when not longer.
std::string truncate_chars(std::string_view text, std::size_t n);

// Whether the trimmed line `t` reads as a page number ("12", "- 12 -", "Page iv", "3 of 10").
bool is_page_marker(std::string_view t);
// Whether `word` is a roman numeral of 2 to 12 ASCII letters, all one case ("iv", "XII").
bool is_roman_numeral(std::string_view word);

}  // namespace orvalo::link_text
