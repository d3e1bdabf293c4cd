// Text that names something is blank when it holds only white space; a broken UTF-8 sequence is
// something, never white space.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/strings.h"

namespace orvalo::core {
namespace {

TEST(CoreStrings, NonBlankIsTextWithMoreThanWhiteSpace) {
  const struct {
    const char* what;
    std::optional<std::string> in;
    bool kept;
  } cases[] = {
      {"no text", std::nullopt, false},
      {"empty", "", false},
      {"ASCII white space", " \t\r\n", false},
      {"Unicode white space", "\u00a0\u3000\u2028\u0085", false},
      {"a letter among spaces", "\u00a0a\u00a0", true},
      {"a byte-order mark", "\ufeff", true},
      {"a cut lead byte before a space", "\xc2\x20", true},
      {"a cut ideographic space", "\xe3\x80", true},
      {"an overlong space", "\xc0\xa0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(non_blank(c.in), c.kept ? c.in : std::nullopt);
  }
}

}  // namespace
}  // namespace orvalo::core
