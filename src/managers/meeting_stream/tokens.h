// The messages of the real-time speech service: one JSON text frame (TokenMsg) with its tokens
// (SonioxToken) or an error, read strictly, and the small rules the live stream applies to them.
//
//   auto msg = decode_token_msg(frame);                 // unreadable: the decoder's message
//   if (!msg) { log(msg.error()); skip; }
//   auto code = decode_error_code(msg->error_code);     // "401", "400.0", "true", ...
//   if (is_terminal_stream_error(msg->error_type, code)) end_the_stream();
//   for (const auto& t : msg->tokens) if (t.is_final) use(t.text, stream_speaker_number(t));
//
// Every key may be missing and unknown keys are ignored; a key given twice or a value of another
// JSON type than declared makes the whole frame unreadable (only error_code and speaker take any
// value). Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.h"

namespace orvalo::managers::meeting_stream {

struct SonioxToken {
  std::string text;  // required; "<end>" and "<fin>" are control markers
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool is_final = false;
  std::optional<nlohmann::json> speaker;  // any value; null reads as none

  bool operator==(const SonioxToken&) const = default;
};
ORVALO_RECORD(SonioxToken, "",
              ORVALO_FIELD(text),
              ORVALO_FIELD(start_ms, core::json::kOptional),
              ORVALO_FIELD(end_ms, core::json::kOptional),
              ORVALO_FIELD(is_final, core::json::kOptional),
              ORVALO_FIELD(speaker));

struct TokenMsg {
  std::vector<SonioxToken> tokens;  // null is unreadable
  bool finished = false;            // null is unreadable
  std::optional<nlohmann::json> error_code;  // any value, read by decode_error_code
  std::optional<std::string> error_type;
  std::optional<std::string> error_message;  // only logged
  std::optional<std::string> request_id;     // only logged

  bool operator==(const TokenMsg&) const = default;
};
ORVALO_RECORD(TokenMsg, "",
              ORVALO_FIELD(tokens, core::json::kOptional),
              ORVALO_FIELD(finished, core::json::kOptional),
              ORVALO_FIELD(error_code),
              ORVALO_FIELD(error_type),
              ORVALO_FIELD(error_message),
              ORVALO_FIELD(request_id));

// One text frame, strictly; the decoder's message when the frame is unreadable.
std::expected<TokenMsg, std::string> decode_token_msg(std::string_view frame);

// The error code as text: none for null or missing; a string as it is; an integer's decimal digits;
// a fractional number's shortest form, which keeps its fraction ("400.0"); true, false, an array
// or an object as compact JSON.
std::optional<std::string> decode_error_code(const std::optional<nlohmann::json>& code);

// True for the error types that end a stream for good ("unauthenticated", "invalid_request",
// "model_not_available", the three budget types, "permission_denied") and the codes "400", "401",
// "402", compared exactly; false for anything else, missing values included.
bool is_terminal_stream_error(const std::optional<std::string>& error_type,
                              const std::optional<std::string>& error_code);

// The token's speaker as a number: a JSON integer in the signed 64-bit range, or a text of an
// optional sign and ASCII digits in that range; none for anything else.
std::optional<std::int64_t> stream_speaker_number(const SonioxToken& token);

}  // namespace orvalo::managers::meeting_stream
