// The page's JSON and script text in ASCII alone: characters past ASCII as \u escapes (surrogate
// pairs past U+FFFF), ill-formed bytes as U+FFFD, and what the page reads back unchanged.
#include "shell/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace orvalo::shell {
namespace {

bool all_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

TEST(AsciiJson, EscapesEveryCharacterPastAscii) {
  const struct {
    std::string json;
    std::string ascii;
  } cases[] = {
      {R"({"t":"plain \"quoted\" \\ \n"})", R"({"t":"plain \"quoted\" \\ \n"})"},
      {"{\"t\":\"caf\xC3\xA9\"}", R"({"t":"caf\u00e9"})"},
      {"\"\xE6\xBC\xA2\xE5\xAD\x97\"", R"("\u6f22\u5b57")"},
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {"\"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\"", R"("a\u2028b\u2029c")"},
      {"\"\xEF\xBF\xBF\"", R"("\uffff")"},
      {"\"\xF4\x8F\xBF\xBF\"", R"("\udbff\udfff")"},
      // Ill-formed: a stray byte, a cut sequence, an overlong form, a surrogate, past U+10FFFF.
      {"\"\xFF\"", R"("\ufffd")"},
      {"\"\xE6\xBC\"", R"("\ufffd\ufffd")"},
      {"\"\xC0\xAF\"", R"("\ufffd\ufffd")"},
      {"\"\xED\xA0\x80\"", R"("\ufffd\ufffd\ufffd")"},
      {"\"\xF4\x90\x80\x80\"", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\"\xE6\xBC", R"("\ufffd\ufffd)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ascii_json(c.json), c.ascii);
  }
}

// What the page parses out of the escaped text is what the core wrote, and the escaped text is
// ASCII; the same for a string literal made of any text.
TEST(AsciiJson, ThePageReadsWhatTheCoreWrote) {
  const std::string awkward = std::string("</script> a\xE2\x80\xA8" "b \"q\" back\\slash\t\n\x01\x7F caf\xC3\xA9 ") +
                              "\xE6\xBC\xA2 \xF0\x9F\x98\x80 ${x} `t`";
  const nlohmann::json value = {{"text", awkward}, {"list", {awkward, 1, 2.5, nullptr, true}}, {awkward, "as a key"}};
  const std::string ascii = ascii_json(value.dump());
  EXPECT_TRUE(all_ascii(ascii)) << ascii;
  EXPECT_EQ(nlohmann::json::parse(ascii), value);

  for (const std::string& text : {awkward, std::string(), std::string("\"\\"), std::string(1, '\0') + "x"}) {
    const std::string literal = js_string_literal(text);
    EXPECT_TRUE(all_ascii(literal)) << literal;
    ASSERT_GE(literal.size(), 2u);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    // A double-quoted literal of these escapes is JSON too.
    EXPECT_EQ(nlohmann::json::parse(literal), text) << literal;
  }
  EXPECT_EQ(js_string_literal("\xFF"), R"("\ufffd")");
}

}  // namespace
}  // namespace orvalo::shell
