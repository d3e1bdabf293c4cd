// The browser's reading of an application/x-www-form-urlencoded query.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "network/url.h"

namespace orvalo::network {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, PairsAsABrowserReadsThem) {
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"flag", {{"flag", ""}}},
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a+b=c+d%20e", {{"a b", "c d e"}}},
      {"x=%2B%26%3D", {{"x", "+&="}}},
      {"x=%zz%4", {{"x", "%zz%4"}}},
      {"x=%C3%A9", {{"x", "\xC3\xA9"}}},
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_form_urlencoded(text), expected) << text;
}

}  // namespace
}  // namespace orvalo::network
