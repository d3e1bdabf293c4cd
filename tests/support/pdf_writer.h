// A small PDF writer for tests and benchmarks: pages of plain lines in a standard font, with a
// correct cross-reference table, so the real PDF extractor reads them back.
//
//   std::string pdf = testing::text_pdf({{"Page one, first line", "second line"}, {"Page two"}});
#pragma once

#include <string>
#include <vector>

namespace orvalo::testing {

// A PDF whose pages each show their lines top to bottom (ASCII text; '(', ')' and '\' escaped).
std::string text_pdf(const std::vector<std::vector<std::string>>& pages);

}  // namespace orvalo::testing
