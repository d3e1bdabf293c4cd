// The fixed texts of reading vocabularies from screenshots: the system prompt the on-device model
// gets with each screenshot and the JSON schema its reply must follow (compact, keys sorted).
// Constant data; safe from any thread.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvalo::vocab_import {

// 1991 bytes of UTF-8 in 14 lines, no final line feed.
extern const std::string_view kVocabScreenshotPrompt;
// The reply schema exactly as the chat request carries it.
extern const std::string_view kVocabReplySchema;
// The same schema as a JSON value.
const nlohmann::json& vocab_reply_schema();

}  // namespace orvalo::vocab_import
