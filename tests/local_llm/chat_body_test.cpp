/*
 * Compares the JSON text that chat_request_body makes from a ChatParams with whole expected
 * strings, so the order of members and the form of numbers count as much as the values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "local_llm/chat.h"

namespace orvalo::local_llm {
namespace {

TEST(ChatBody, MembersSortedTemperatureWidenedImagesBeforeText) {
  ChatMessage with_images = ChatMessage::user("what is this?");
  with_images.images = {"data:image/png;base64,AAA", "data:image/jpeg;base64,BBB"};
  const ChatParams params{.messages = {ChatMessage::system("be brief"), with_images},
                          .timeout = std::chrono::seconds(5),
                          .temperature = 0.2f,
                          .max_tokens = 64};
  // A message without images has a plain string as content; one with images has an array of parts.
  // 0.2f has no exact binary form, so widened to double it prints as 0.20000000298023224. The
  // timeout does not appear in the body.
  EXPECT_EQ(chat_request_body(params, nullptr),
            R"({"max_tokens":64,"messages":[{"content":"be brief","role":"system"},{"content":[)"
            R"({"image_url":{"url":"data:image/png;base64,AAA"},"type":"image_url"},)"
            R"({"image_url":{"url":"data:image/jpeg;base64,BBB"},"type":"image_url"},)"
            R"({"text":"what is this?","type":"text"}],"role":"user"}],"model":"orvalo-local","stream":false,)"
            R"("temperature":0.20000000298023224})");
}

TEST(ChatBody, SchemaGoesIntoResponseFormatOnlyWhenGiven) {
  const ChatParams params{.messages = {ChatMessage::user("hi")}, .temperature = 1.0f, .max_tokens = 1};
  // "b" is written before "a" here and comes out after it, since nlohmann::json keeps object
  // members sorted by key.
  const auto schema = nlohmann::json::parse(R"({"type":"object","properties":{"b":{},"a":{}}})");
  EXPECT_EQ(chat_request_body(params, &schema),
            R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":"orvalo-local",)"
            R"("response_format":{"json_schema":{"name":"reply","schema":{"properties":{"a":{},"b":{}},"type":"object"}},)"
            R"("type":"json_schema"},"stream":false,"temperature":1.0})");
  EXPECT_EQ(chat_request_body(params, nullptr).find("response_format"), std::string::npos);
}

TEST(ChatBody, TemperatureThatIsNotFiniteIsNull) {
  // JSON has no form for NaN or infinity, and null keeps the body parseable.
  for (float t : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    // 4294967295 is the largest unsigned 32-bit value; passed through a signed 32-bit type it
    // would print as -1.
    const ChatParams params{.messages = {}, .temperature = t, .max_tokens = 4294967295u};
    EXPECT_EQ(chat_request_body(params, nullptr),
              R"({"max_tokens":4294967295,"messages":[],"model":"orvalo-local","stream":false,"temperature":null})");
  }
}

}  // namespace
}  // namespace orvalo::local_llm
