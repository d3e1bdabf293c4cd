// The version a WebDriver session reports for the application.
#include <gtest/gtest.h>

#include "shell/automation.h"

namespace orvalo::shell {
namespace {

TEST(AutomationVersion, LeadingNumbersOfTheVersionText) {
  struct Case {
    const char* version;
    VersionTriplet expected;
  };
  // Reading stops at the first part without a leading number and the rest stays 0, so "1.x.3"
  // gives 1, 0, 0. A first number too large to hold gives all zeros.
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"0.9.14", {0, 9, 14}},
      {"2.10", {2, 10, 0}},
      {"7", {7, 0, 0}},
      {"1.4.2-beta", {1, 4, 2}},
      {"1.x.3", {1, 0, 0}},
      {"", {0, 0, 0}},
      {"v1.2.3", {0, 0, 0}},
      {"1.2.3.4", {1, 2, 3}},
      {"99999999999.1.1", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_triplet(c.version), c.expected) << c.version;
}

}  // namespace
}  // namespace orvalo::shell
