// The strict reading of the real-time speech service's frames, the terminal-error rule and the
// speaker numbers, as tables of frames and values.
#include "managers/meeting_stream/tokens.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvalo::managers::meeting_stream {
namespace {

// Each row is decoded on its own and nothing but has_value() is compared, so the table fixes which
// frames are accepted, not what they turn into. Unknown keys pass, and null passes for speaker and
// the error fields, but it spoils the frame for tokens, finished, start_ms and is_final. An end_ms
// of 9223372036854775807 is the largest signed 64-bit value and passes; one more is refused, not
// rounded.
TEST(TokenFrames, ReadableAndUnreadableFrames) {
  struct Case {
    const char* frame;
    bool readable;
  };
  const Case cases[] = {
      {R"({})", true},
      {R"({"tokens":[{"text":"a"}],"unknown":[1,{"x":null}]})", true},
      {R"({"tokens":[{"text":"a","start_ms":-20,"end_ms":9223372036854775807}]})", true},
      {R"({"tokens":[{"text":"a","speaker":null,"is_final":true,"confidence":0.5}]})", true},
      {R"({"error_type":null,"error_message":null,"request_id":null,"error_code":null})", true},
      {R"({"tokens":[{"start_ms":1}]})", false},                       // no text
      {R"({"tokens":[{"text":"a","start_ms":1.5}]})", false},
      {R"({"tokens":[{"text":"a","start_ms":null}]})", false},
      {R"({"tokens":[{"text":"a","end_ms":9223372036854775808}]})", false},
      {R"({"tokens":[{"text":"a","start_ms":"1"}]})", false},
      {R"({"tokens":[{"text":"a","is_final":null}]})", false},
      {R"({"tokens":[{"text":"a","text":"b"}]})", false},              // a key twice in a token
      {R"({"tokens":[{"text":"a"},{"text":5}]})", false},              // one bad token spoils the frame
      {R"({"tokens":null})", false},
      {R"({"finished":null})", false},
      {R"({"finished":1})", false},
      {R"({"finished":true,"finished":true})", false},                 // a key twice in the frame
      {R"({"error_type":401})", false},
      {R"({"request_id":["r"]})", false},
      {R"([])", false},
      {R"({"tokens":[]} x)", false},
  };
  for (const auto& c : cases) {
    auto msg = decode_token_msg(c.frame);
    // The conditional asks for error() only when there is no frame, since a decoded one holds no
    // error to print.
    EXPECT_EQ(msg.has_value(), c.readable) << c.frame << " -> " << (msg ? "read" : msg.error());
  }
}

// An empty object is a readable frame made of defaults, and a token that gives only its text gets
// start_ms 0 and is_final false. The asserts come before the dereferences because an unread frame
// has no value to look into.
TEST(TokenFrames, WhatAFrameHolds) {
  auto empty = decode_token_msg("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->tokens.empty());
  EXPECT_FALSE(empty->finished);
  EXPECT_FALSE(empty->error_code);
  EXPECT_FALSE(empty->error_type);

  auto full = decode_token_msg(
      R"({"tokens":[{"text":" hi","start_ms":-20,"end_ms":300,"is_final":true,"speaker":"2"},{"text":"<end>"}],)"
      R"("finished":true,"error_code":503,"error_type":"x","error_message":"m","request_id":"r1"})");
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->tokens.size(), 2u);
  // The leading space belongs to the text and has to survive decoding.
  EXPECT_EQ(full->tokens[0].text, " hi");
  EXPECT_EQ(full->tokens[0].start_ms, -20);
  EXPECT_EQ(full->tokens[0].end_ms, 300);
  EXPECT_TRUE(full->tokens[0].is_final);
  EXPECT_EQ(stream_speaker_number(full->tokens[0]), 2);
  EXPECT_EQ(full->tokens[1].start_ms, 0);
  EXPECT_FALSE(full->tokens[1].is_final);
  EXPECT_TRUE(full->finished);
  EXPECT_EQ(decode_error_code(full->error_code), "503");
  EXPECT_EQ(full->error_message, "m");
  EXPECT_EQ(full->request_id, "r1");
}

// A JSON string becomes its bare content, while other values become their compact JSON text, so
// 401 and "401" give the same result but 400.0 keeps its fraction. Objects come out with sorted
// keys and no spaces: {"b":[1, 2],"a":"x"} becomes {"a":"x","b":[1,2]}. An empty string stays an
// empty text, whereas null counts as no code.
TEST(TokenFrames, ErrorCodeAsText) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(400)", "400"},     {R"(400.0)", "400.0"}, {R"(-7)", "-7"},
      {R"(18446744073709551615)", "18446744073709551615"},
      {R"(4.5)", "4.5"},     {R"("401")", "401"},   {R"("")", ""},
      {R"(true)", "true"},   {R"(false)", "false"}, {R"([1])", "[1]"},
      {R"({"a":1})", R"({"a":1})"}, {R"({"b":[1, 2],"a":"x"})", R"({"a":"x","b":[1,2]})"},
      {R"(null)", std::nullopt},
  };
  for (const auto& [code, want] : cases) {
    auto msg = decode_token_msg(std::string(R"({"error_code":)") + code + "}");
    ASSERT_TRUE(msg) << code << ": " << msg.error();
    EXPECT_EQ(decode_error_code(msg->error_code), want) << code;
  }
  // A field that is absent reads like one that is null.
  EXPECT_EQ(decode_error_code(std::nullopt), std::nullopt);
}

// A listed type or a listed code is enough by itself, and both are compared as exact text: a
// trailing space, a capital letter or 401.0 in place of 401 is no match.
TEST(TokenFrames, TerminalErrors) {
  for (const char* type : {"unauthenticated", "invalid_request", "model_not_available", "organization_balance_exhausted",
                           "organization_monthly_budget_exhausted", "project_monthly_budget_exhausted",
                           "permission_denied"}) {
    EXPECT_TRUE(is_terminal_stream_error(std::string(type), std::nullopt)) << type;
    EXPECT_FALSE(is_terminal_stream_error(std::string(type) + " ", std::nullopt)) << type;
  }
  for (const char* code : {"400", "401", "402"}) EXPECT_TRUE(is_terminal_stream_error(std::nullopt, std::string(code)));
  // 401 given as a number and as a text.
  for (const char* frame : {R"({"error_code":401})", R"({"error_code":"401"})"}) {
    auto msg = decode_token_msg(frame);
    ASSERT_TRUE(msg);
    EXPECT_TRUE(is_terminal_stream_error(msg->error_type, decode_error_code(msg->error_code))) << frame;
  }
  for (const char* code : {"4010", "403", "401.0", " 401", "500", ""})
    EXPECT_FALSE(is_terminal_stream_error(std::nullopt, std::string(code))) << code;
  EXPECT_FALSE(is_terminal_stream_error(std::string("Unauthenticated"), std::nullopt));
  // Both values are given here and neither is listed, so the error is not terminal.
  EXPECT_FALSE(is_terminal_stream_error(std::string("server_error"), std::string("503")));
  EXPECT_FALSE(is_terminal_stream_error(std::nullopt, std::nullopt));
}

// A whole JSON number, or a string of ASCII digits with at most one sign, gives a speaker number
// within the signed 64-bit range; 9223372036854775808 gives nullopt in either form instead of
// wrapping.
TEST(TokenFrames, SpeakerNumbers) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {R"("1")", 1},
      {R"(1)", 1},
      {R"("-3")", -3},
      {R"("+4")", 4},
      {R"("007")", 7},
      {R"(-9223372036854775808)", INT64_MIN},
      {R"("-9223372036854775808")", INT64_MIN},
      {R"(9223372036854775807)", INT64_MAX},
      {R"("9223372036854775807")", INT64_MAX},
      {R"(9223372036854775808)", std::nullopt},
      {R"("9223372036854775808")", std::nullopt},
      {R"(1.0)", std::nullopt},
      {R"("1.0")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("-")", std::nullopt},
      {R"("+-3")", std::nullopt},
      {R"(" 1")", std::nullopt},
      {R"("1 ")", std::nullopt},
      {R"("١")", std::nullopt},  // an Arabic-Indic digit is not an ASCII digit
      {R"(true)", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"n":1})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& [speaker, want] : cases) {
    auto msg = decode_token_msg(std::string(R"({"tokens":[{"text":"a","speaker":)") + speaker + "}]}");
    // A speaker that yields no number must still leave the frame readable, so this assert covers
    // the nullopt rows too.
    ASSERT_TRUE(msg) << speaker << ": " << msg.error();
    EXPECT_EQ(stream_speaker_number(msg->tokens.at(0)), want) << speaker;
  }
  EXPECT_EQ(stream_speaker_number(SonioxToken{.text = "a"}), std::nullopt);  // missing
}

}  // namespace
}  // namespace orvalo::managers::meeting_stream
