// Records that read from the array of their values as well, and values passed through after a
// strict parse.
#include "core/json/positional_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvalo::core::json {
namespace toy_positional {

struct Pair {
  std::string first;
  std::optional<std::string> second;
  std::string third = "default";
  nlohmann::json extra;
};
ORVALO_RECORD(Pair, "", ORVALO_FIELD(first), ORVALO_FIELD(second), ORVALO_FIELD(third, kOptional),
              ORVALO_FIELD(extra, kOptional));

}  // namespace toy_positional

template <>
struct Codec<toy_positional::Pair> : PositionalRecordCodec<toy_positional::Pair> {};

namespace {

using toy_positional::Pair;

std::string outcome(std::string_view text) {
  nlohmann::json v;
  if (auto st = detail::parse_strict(text, v); !st) return "parse: " + st.error().message;
  auto p = decode<Pair>(v);
  if (!p) return p.error().message;
  return p->first + "|" + p->second.value_or("<none>") + "|" + p->third + "|" + p->extra.dump();
}

TEST(PositionalRecord, ObjectAndArrayForms) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  const Case cases[] = {
      {R"({"first":"a","second":"b","third":"c"})", "a|b|c|null"},
      {R"({"first":"a"})", "a|<none>|default|null"},
      {R"({"first":"a","first":"b"})", "duplicate field `first`"},
      {R"(["a","b","c",{"k":1}])", R"(a|b|c|{"k":1})"},
      {R"(["a",null])", "a|<none>|default|null"},
      {R"(["a"])", "invalid length 1, expected struct Pair with 4 elements"},
      {R"([])", "invalid length 0, expected struct Pair with 4 elements"},
      {R"(["a","b","c",1,2])", "invalid length 5, expected fewer elements in array"},
      {R"([1,"b"])", "invalid type: integer `1`, expected a string"},
      {R"("a")", "invalid type: string \"a\", expected struct Pair"},
      {R"({"first":"a"} x)", "parse: "},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(c.text);
    if (std::string_view(c.outcome).ends_with(": ")) EXPECT_TRUE(got.starts_with(c.outcome)) << c.text << " -> " << got;
    else EXPECT_EQ(got, c.outcome) << c.text;
  }
}

TEST(PositionalRecord, PassedThroughValuesDropTheEarlierOfRepeatedKeys) {
  // A repeated key inside a pass-through value is not a record's duplicate: the later value wins,
  // as a plain parse gives it, and no trace of the earlier one is left.
  EXPECT_EQ(outcome(R"({"first":"a","extra":{"k":1,"k":2,"n":[{"x":1,"x":3}]}})"), R"(a|<none>|default|{"k":2,"n":[{"x":3}]})");
}

}  // namespace
}  // namespace orvalo::core::json
