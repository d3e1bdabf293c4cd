// The operating-system model bridge: its C record, the generation steps over a scripted model,
// and the word limit.
#include "apple_intelligence/apple_intelligence.h"

#include <gtest/gtest.h>

#include <deque>

namespace orvalo::apple_intelligence {
namespace {

TEST(AppleBridge, LinuxHasNoSystemModel) {
  EXPECT_EQ(is_apple_intelligence_available(), 0);
  AppleLLMResponse* r = process_text_with_system_prompt_apple("instructions", "text", 300);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->success, 0);
  EXPECT_EQ(r->response, nullptr);
  ASSERT_NE(r->error_message, nullptr);
  EXPECT_STREQ(r->error_message, "Apple Intelligence is not currently available on this device.");
  free_apple_llm_response(r);
  free_apple_llm_response(nullptr);  // no effect
}

TEST(AppleBridge, RecordsHoldExactlyOneText) {
  AppleLLMResponse* ok = make_response(std::string("notes"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->success, 1);
  EXPECT_STREQ(ok->response, "notes");
  EXPECT_EQ(ok->error_message, nullptr);
  free_apple_llm_response(ok);

  AppleLLMResponse* empty = make_response(std::string());
  EXPECT_EQ(empty->success, 1);
  EXPECT_STREQ(empty->response, "");
  EXPECT_EQ(empty->error_message, nullptr);
  free_apple_llm_response(empty);

  AppleLLMResponse* failed = make_response(std::unexpected(std::string("refused")));
  EXPECT_EQ(failed->success, 0);
  EXPECT_EQ(failed->response, nullptr);
  EXPECT_STREQ(failed->error_message, "refused");
  free_apple_llm_response(failed);

  AppleLLMResponse* unknown = make_response(std::unexpected(std::string()));
  EXPECT_EQ(unknown->success, 0);
  EXPECT_STREQ(unknown->error_message, "Unknown error");
  free_apple_llm_response(unknown);
}

TEST(AppleBridge, WordLimit) {
  struct Case {
    const char* text;
    int32_t limit;
    const char* out;
  };
  const Case cases[] = {
      {"one two  three", 0, "one two  three"},
      {"one two  three", -5, "one two  three"},
      {"one\ntwo  three", 3, "one\ntwo  three"},
      {"one\ntwo  three four", 3, "one two three"},
      {"  one two three  ", 2, "one two"},
      {" \n\t ", 1, " \n\t "},
      {"", 1, ""},
      {"a\xc2\xa0" "b\xe3\x80\x80" "c", 2, "a b"},  // no-break and ideographic spaces
      {"a\xe2\x80\x83" "b", 5, "a\xe2\x80\x83" "b"},
      {"caf\xc3\xa9 na\xc3\xafve x", 2, "caf\xc3\xa9 na\xc3\xafve"},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_words(c.text, c.limit), c.out) << c.text << " / " << c.limit;
}

// A model that answers from a script and records which requests it got.
class ScriptedModel final : public Backend {
 public:
  bool is_available = true;
  std::deque<std::expected<std::string, std::string>> structured_answers, plain_answers;
  std::vector<std::string> calls;

  bool available() override { return is_available; }
  std::expected<std::string, std::string> structured(std::string_view system, std::string_view user) override {
    calls.push_back("structured:" + std::string(system) + "|" + std::string(user));
    return next(structured_answers);
  }
  std::expected<std::string, std::string> plain(std::string_view system, std::string_view user) override {
    calls.push_back("plain:" + std::string(system) + "|" + std::string(user));
    return next(plain_answers);
  }

 private:
  static std::expected<std::string, std::string> next(std::deque<std::expected<std::string, std::string>>& q) {
    if (q.empty()) return std::unexpected(std::string("script ran out"));
    auto a = q.front();
    q.pop_front();
    return a;
  }
};

TEST(AppleBridge, StructuredAnswerIsUsedAndLimited) {
  ScriptedModel model;
  model.structured_answers.push_back(std::string("alpha beta gamma delta"));
  auto got = generate(model, "sys", "chunk", 2);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "alpha beta");
  EXPECT_EQ(model.calls, (std::vector<std::string>{"structured:sys|chunk"}));
}

TEST(AppleBridge, RefusedStructuredFallsBackToPlain) {
  ScriptedModel model;
  model.structured_answers.push_back(std::unexpected(std::string("decoding failed")));
  model.plain_answers.push_back(std::string("plain notes"));
  auto got = generate(model, "sys", "chunk", 300);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "plain notes");
  EXPECT_EQ(model.calls, (std::vector<std::string>{"structured:sys|chunk", "plain:sys|chunk"}));
}

TEST(AppleBridge, BothFailingGivesTheSecondError) {
  ScriptedModel model;
  model.structured_answers.push_back(std::unexpected(std::string("first")));
  model.plain_answers.push_back(std::unexpected(std::string("second")));
  auto got = generate(model, "sys", "chunk", 300);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "second");
}

TEST(AppleBridge, UnavailableModelIsNotAsked) {
  ScriptedModel model;
  model.is_available = false;
  auto got = generate(model, "sys", "chunk", 300);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kUnavailable);
  EXPECT_TRUE(model.calls.empty());
}

}  // namespace
}  // namespace orvalo::apple_intelligence
