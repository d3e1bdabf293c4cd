// Large answers kept for their page in parts: read back whole in parts no larger than the bound,
// only by the window they were made for, and let go once read, when their page goes, past their
// deadline or beyond the newest that are kept.
#include "shell/answer_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalo::shell {
namespace {

using Clock = std::chrono::steady_clock;

std::string text_of(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += std::to_string(i) + ",";
  out.resize(size);
  return out;
}

// Every part of answer `id` for `label`, in order; empty when the first is refused.
std::vector<std::string> read_all(AnswerParts& parts, const std::string& label, std::uint64_t id) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    auto part = parts.take(label, id, at);
    if (!part) {
      if (!out.empty()) ADD_FAILURE() << "a part after " << at << " was refused";
      return out;
    }
    out.emplace_back(part->text);
    at = part->next;
    if (part->last) return out;
  }
}

TEST(AnswerParts, AnAnswerIsReadWholeInBoundedPartsByItsWindowOnly) {
  for (const std::size_t size : {kAnswerPartBytes + 1, 3 * kAnswerPartBytes, 5 * kAnswerPartBytes + 17}) {
    SCOPED_TRACE(size);
    AnswerParts parts;
    const std::string text = text_of(size);
    const auto id = parts.keep("main", text);
    EXPECT_FALSE(parts.take("overlay", id, 0)) << "another window read it";
    EXPECT_FALSE(parts.take("main", id + 1, 0));
    EXPECT_FALSE(parts.take("main", id, size));
    const auto pieces = read_all(parts, "main", id);
    std::string joined;
    for (const auto& piece : pieces) {
      EXPECT_LE(piece.size(), kAnswerPartBytes);
      EXPECT_FALSE(piece.empty());
      joined += piece;
    }
    EXPECT_EQ(pieces.size(), (size + kAnswerPartBytes - 1) / kAnswerPartBytes);
    EXPECT_EQ(joined, text);
    // Read: let go at the next call.
    EXPECT_FALSE(parts.take("main", id, 0));
    EXPECT_EQ(parts.kept(), 0u);
  }
}

TEST(AnswerParts, AnswersAreLetGoWithTheirPageTheirDeadlineOrBeyondTheNewest) {
  AnswerParts parts;
  const auto start = Clock::now();
  const auto a = parts.keep("main", text_of(kAnswerPartBytes * 2), start);
  const auto b = parts.keep("panel", text_of(kAnswerPartBytes * 2), start);
  parts.drop_window("main");
  EXPECT_FALSE(parts.take("main", a, 0, start));
  EXPECT_TRUE(parts.take("panel", b, 0, start));
  EXPECT_FALSE(parts.take("panel", b, 0, start + kAnswerPartsDeadline + std::chrono::seconds(1)));
  EXPECT_EQ(parts.kept(), 0u);

  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < kMaxKeptAnswers + 3; ++i) ids.push_back(parts.keep("main", "x" + std::to_string(i), start));
  EXPECT_EQ(parts.kept(), kMaxKeptAnswers);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(parts.take("main", ids[i], 0, start)) << i;
  const auto newest = parts.take("main", ids.back(), 0, start);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->text, "x" + std::to_string(kMaxKeptAnswers + 2));
  EXPECT_TRUE(newest->last);
}

}  // namespace
}  // namespace orvalo::shell
