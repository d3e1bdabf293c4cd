// The screenshot reader's fixed texts: the prompt's size and shape, and the reply schema built
// as a JSON value with sorted keys giving exactly the fixed compact text.
#include "vocab_import/screenshot_prompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>


namespace orvalo::vocab_import {
namespace {

// Every byte gives exactly two lowercase digits. Without the zero padding a byte such as 0x0a
// would shrink to "a" and the digest would no longer be 64 characters.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Both texts against the digests of their published form: any changed byte shows.
TEST(ScreenshotPrompt, FixedTextsMatchTheirDigests) {
  const std::vector<std::tuple<std::string_view, std::size_t, std::string>> table = {
      {kVocabScreenshotPrompt, 1991, "ff2c246c25aa620751e684b4c40b73c7782d8669e6e69f26cf8c8dfd08d79f1b"},
      {kVocabReplySchema, 438, "4d8ad32293afd6b0f1168c25b6022407721b6f933b873fbbe63a419a3b274d3c"},
  };
  for (const auto& [text, size, digest] : table) {
    // The size is checked apart from the digest, so a failure shows whether the length changed or
    // only the content.
    EXPECT_EQ(text.size(), size);
    EXPECT_EQ(sha256_hex(text), digest) << text.substr(0, 40);
  }
}

TEST(ScreenshotPrompt, SizeLinesAndCharacters) {
  EXPECT_EQ(kVocabScreenshotPrompt.size(), 1991u);
  // Thirteen newlines and none at the end make fourteen lines.
  EXPECT_EQ(std::count(kVocabScreenshotPrompt.begin(), kVocabScreenshotPrompt.end(), '\n'), 13);
  EXPECT_FALSE(kVocabScreenshotPrompt.ends_with('\n'));
  EXPECT_TRUE(kVocabScreenshotPrompt.starts_with("You read a screenshot of the custom dictionary"));
  EXPECT_TRUE(kVocabScreenshotPrompt.ends_with("If there are no entries, return empty lists."));
  // Outside ASCII only the arrow and the multiplication sign, once each.
  std::string rest(kVocabScreenshotPrompt);
  // Only the first occurrence of each sign is removed. A second one would leave bytes of 0x80 and
  // above behind and fail the last check.
  for (std::string_view allowed : {"\u2192", "\u00d7"}) {
    const auto at = rest.find(allowed);
    // Must stop the test here, because erasing at npos would throw.
    ASSERT_NE(at, std::string::npos) << allowed;
    rest.erase(at, allowed.size());
  }
  // Without the cast, a platform with signed char would see bytes above 0x7F as negative and let
  // them pass as ASCII.
  EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(ScreenshotPrompt, ReplySchemaIsTheSortedCompactFormOfItsValue) {
  using nlohmann::json;
  const json str = {{"type", "string"}};
  // Every named field is a string and every one is required, in the order given; the order matters
  // because arrays are not sorted.
  auto object = [&](std::initializer_list<const char*> fields) {
    json properties = json::object(), required = json::array();
    for (const char* f : fields) {
      properties[f] = str;
      required.push_back(f);
    }
    return json{{"type", "object"}, {"properties", properties}, {"required", required}};
  };
  // The keys may be written in any order: nlohmann::json keeps object keys sorted, so dump() puts
  // "properties" before "required" before "type", with no spaces. A schema text with another key
  // order would not match, even with equal meaning.
  const json built = {
      {"type", "object"},
      {"properties",
       {{"words", {{"type", "array"}, {"items", str}}},
        {"replacements", {{"type", "array"}, {"items", object({"from", "to"})}}},
        {"snippets", {{"type", "array"}, {"items", object({"trigger", "expansion"})}}}}},
      {"required", {"words", "replacements", "snippets"}},
  };
  EXPECT_EQ(built.dump(), kVocabReplySchema);
  EXPECT_EQ(vocab_reply_schema(), built);
  EXPECT_EQ(kVocabReplySchema.size(), 438u);
}

}  // namespace
}  // namespace orvalo::vocab_import
