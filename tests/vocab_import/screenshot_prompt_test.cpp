// The screenshot reader's fixed texts: the prompt's size and shape, and the reply schema built
// as a JSON value with sorted keys giving exactly the fixed compact text.
#include "vocab_import/screenshot_prompt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>


namespace orvalo::vocab_import {
namespace {

TEST(ScreenshotPrompt, SizeLinesAndCharacters) {
  EXPECT_EQ(kVocabScreenshotPrompt.size(), 1991u);
  EXPECT_EQ(std::count(kVocabScreenshotPrompt.begin(), kVocabScreenshotPrompt.end(), '\n'), 13);
  EXPECT_FALSE(kVocabScreenshotPrompt.ends_with('\n'));
  EXPECT_TRUE(kVocabScreenshotPrompt.starts_with("You read a screenshot of the custom dictionary"));
  EXPECT_TRUE(kVocabScreenshotPrompt.ends_with("If there are no entries, return empty lists."));
  // Outside ASCII only the arrow and the multiplication sign, once each.
  std::string rest(kVocabScreenshotPrompt);
  for (std::string_view allowed : {"\u2192", "\u00d7"}) {
    const auto at = rest.find(allowed);
    ASSERT_NE(at, std::string::npos) << allowed;
    rest.erase(at, allowed.size());
  }
  EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(ScreenshotPrompt, ReplySchemaIsTheSortedCompactFormOfItsValue) {
  using nlohmann::json;
  const json str = {{"type", "string"}};
  auto object = [&](std::initializer_list<const char*> fields) {
    json properties = json::object(), required = json::array();
    for (const char* f : fields) {
      properties[f] = str;
      required.push_back(f);
    }
    return json{{"type", "object"}, {"properties", properties}, {"required", required}};
  };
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
