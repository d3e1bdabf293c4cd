// A small PDF writer for tests and benchmarks: pages of plain lines in a standard font, with a
// correct cross-reference table, so the real PDF extractor reads them back.
//
//   std::string pdf = testing::text_pdf({{"Page one, first line", "second line"}, {"Page two"}});
//   std::string scan = testing::image_pdf(64, 32, std::string(64 * 32, '\x80'));
//   std::string scanned = testing::scanned_pdf_of_png(read_file("table.png"), 2);
#pragma once

#include <string>
#include <vector>

namespace orvalo::testing {

// A PDF whose pages each show their lines top to bottom (ASCII text; '(', ')' and '\' escaped).
std::string text_pdf(const std::vector<std::vector<std::string>>& pages);

// A one-page PDF that shows only a `width` x `height` grey image (8-bit samples, row after row)
// and no text: what a scanned page is to a text extractor.
std::string image_pdf(int width, int height, const std::string& grey_samples);

// A PDF of `pages` pages, each showing only the picture of an 8-bit grey, non-interlaced PNG file
// (`png`, its bytes) across the top of a letter page: a scan of that picture, without any text.
// The PNG's compressed rows are carried over as they are (PDF reads PNG's row filters).
std::string scanned_pdf_of_png(const std::string& png, int pages);

// A PDF of these objects (numbered from 1, the first the catalog), with its cross-reference table.
std::string pdf_of_objects(const std::vector<std::string>& objects);

}  // namespace orvalo::testing
