// plan_parts on id lists built by hand: where a chunk whose ids do not fit one run is cut, and that
// the parts always cover every id once, in order, each within the limit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kokoro/engine.h"

namespace orvalo::kokoro {

// Failures name the stretches as [begin, end).
void PrintTo(const IdRange& r, std::ostream* os) { *os << "[" << r.begin << ", " << r.end << ")"; }

namespace {

constexpr std::int64_t kSpace = 1;

// An Input as prepare() lays it out: pad, then each word's ids (all 7) and a space id, then pad.
KokoroEngine::Input input_of(const std::vector<std::pair<std::string, std::size_t>>& words, bool spaces = true) {
  KokoroEngine::Input in;
  in.ids.push_back(0);
  for (const auto& [word, count] : words) {
    const std::size_t start = in.ids.size();
    in.ids.insert(in.ids.end(), count, 7);
    in.words.push_back({word, start, in.ids.size()});
    if (spaces) in.ids.push_back(kSpace);
  }
  in.ids.push_back(0);
  return in;
}

// `n` words "w" of `ids` ids each.
std::vector<std::pair<std::string, std::size_t>> plain(std::size_t n, std::size_t ids = 1) {
  return std::vector<std::pair<std::string, std::size_t>>(n, {"w", ids});
}

template <typename... Parts>
std::vector<std::pair<std::string, std::size_t>> join(Parts... parts) {
  std::vector<std::pair<std::string, std::size_t>> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

struct Case {
  std::string name;
  KokoroEngine::Input input;
  std::size_t max_ids;
  std::vector<IdRange> want;
};

using Words = std::vector<std::pair<std::string, std::size_t>>;

TEST(PlanParts, CutsAfterASentenceElseAClauseElseBetweenWordsElseInsideTheWord) {
  // With max_ids 12 a part holds 10 ids between its pads; a word of one id and its space take 2.
  const std::vector<Case> cases = {
      {"fits", input_of(plain(3)), 12, {{1, 7}}},
      {"exactly the limit", input_of(plain(5)), 12, {{1, 11}}},
      {"one over: the last word start in reach", input_of(plain(6)), 12, {{1, 11}, {11, 13}}},
      {"a sentence end beats a later clause, a clause beats later spaces",
       input_of(join(plain(1), Words{{"end.", 1}, {"so,", 1}}, plain(5))), 12, {{1, 5}, {5, 7}, {7, 17}}},
      {"the last clause in reach", input_of(join(Words{{"a,", 1}, {"b;", 1}, {"c:", 1}}, plain(5))), 12,
       {{1, 7}, {7, 17}}},
      {"a closing quote or bracket after the mark still counts",
       input_of(join(plain(1), Words{{"said.\u201d", 1}}, plain(5))), 12, {{1, 5}, {5, 15}}},
      {"a mark inside a word or a bracket alone does not", input_of(join(Words{{"3.5", 1}, {"(a)", 1}}, plain(5))),
       12, {{1, 11}, {11, 15}}},
      {"a mark out of reach is no candidate", input_of(join(plain(5), Words{{"end.", 1}}, plain(3))), 12,
       {{1, 11}, {11, 19}}},
      {"a word longer than a part is cut at the limit, then the words go on",
       input_of(join(plain(1), Words{{"long", 23}}, plain(2))), 12, {{1, 3}, {3, 13}, {13, 23}, {23, 31}}},
      {"a long first word is cut right away", input_of({{"long", 25}}), 12, {{1, 11}, {11, 21}, {21, 27}}},
      {"words without ids keep their place", input_of(join(plain(3), plain(4, 0), plain(3))), 12, {{1, 11}, {11, 17}}},
      {"no space ids: words touch", input_of(plain(12), false), 12, {{1, 11}, {11, 13}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_parts(c.input, c.max_ids), c.want) << c.name;
  }
  // Every sentence mark beats a later clause mark; every clause mark beats later spaces.
  for (const char* mark : {".", "!", "?", "\u2026"}) {
    const auto in = input_of(join(plain(1), Words{{std::string("x") + mark, 1}, {"y,", 1}}, plain(5)));
    EXPECT_EQ(plan_parts(in, 12), (std::vector<IdRange>{{1, 5}, {5, 7}, {7, 17}})) << mark;
  }
  for (const char* mark : {",", ";", ":", "\u2014", "\u2013"}) {
    const auto in = input_of(join(plain(1), Words{{std::string("x") + mark, 1}}, plain(6)));
    EXPECT_EQ(plan_parts(in, 12), (std::vector<IdRange>{{1, 5}, {5, 15}, {15, 17}})) << mark;
  }
}

TEST(PlanParts, PartsCoverEveryIdOnceInOrderWithinTheLimit) {
  struct Text {
    std::string name;
    KokoroEngine::Input in;
    bool unpunctuated;
  };
  const std::vector<Text> texts = {
      {"plain", input_of(plain(700, 3)), true},
      {"punctuated", input_of(join(plain(90, 4), Words{{"a,", 2}, {"b.", 2}}, plain(150, 5), Words{{"c;", 9}}, plain(40, 2))),
       false},
      {"a huge word", input_of(join(plain(3), Words{{"x", 2000}}, plain(3))), true},
      {"no spaces", input_of(plain(1500), false), true},
  };
  for (const auto& [name, in, unpunctuated] : texts) {
    const auto parts = plan_parts(in);
    ASSERT_FALSE(parts.empty()) << name;
    EXPECT_EQ(parts.front().begin, 1u) << name;
    EXPECT_EQ(parts.back().end, in.ids.size() - 1) << name;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      EXPECT_LT(parts[p].begin, parts[p].end) << name << " part " << p;
      EXPECT_LE(parts[p].end - parts[p].begin + 2, kMaxTokens) << name << " part " << p;
      if (p > 0) {
        EXPECT_EQ(parts[p].begin, parts[p - 1].end) << name << " part " << p;
      }
    }
    // Without marks to prefer, parts are as long as they may be: two neighbours would not fit one run.
    if (unpunctuated) {
      for (std::size_t p = 1; p < parts.size(); ++p)
        EXPECT_GT(parts[p].end - parts[p - 1].begin + 2, kMaxTokens) << name << " part " << p;
    }
  }
  EXPECT_TRUE(plan_parts(KokoroEngine::Input{{0, 0}, {}}).empty()) << "no words, no parts";
}

}  // namespace
}  // namespace orvalo::kokoro
