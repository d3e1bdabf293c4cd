// Speakable text and the speech segmenter, case by case, and streamed answers fed in small deltas
// against the same answers fed whole.
#include "speech_text/speech_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace orvalo::speech_text {
namespace {

using Segments = std::vector<std::string>;

struct SpeakableCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(SpeakableText, MarkdownBecomesPlainSentences) {
  const std::vector<SpeakableCase> cases = {
      {"line forms", "## Title\n\n- [x] done it\n1. first item\n> quoted **bold** text",
       "Title\ndone it first item quoted bold text"},
      {"nested quotes and bullets", ">> deep\n\xE2\x80\xA2 dot item\n+ plus", "deep dot item plus"},
      {"four digits are no marker", "2024. was a year", "2024. was a year"},
      {"task box needs four bytes", "[x]", "[x]"},
      {"link and image", "See [the docs](https://x.y/z) and ![a cat](cat.png) now.",
       "See the docs and a cat now."},
      {"brackets without target", "Keep [this] and ![that] here", "Keep [this] and [that] here"},
      {"tags", "one<br>two<a href=\"x\">three</a> <https://x.y>end", "one two three end"},
      {"less-than stays", "if a < b and 3<4 or <>", "if a < b and 3<4 or <>"},
      {"underscores", "snake_case and _emphasis_ and __bold__ and \xC3\xA9_\xC3\xA9",
       "snake_case and emphasis and bold and \xC3\xA9_\xC3\xA9"},
      {"strike and tilde", "~~gone~~ word and ~5 items", "gone word and ~5 items"},
      {"table", "| a | b |\n|---|:--:|\n| 1 | 2 |", "a b\n1 2"},
      {"rule between paragraphs", "one\n***\ntwo", "one\ntwo"},
      {"fence only", "```python\nprint(1)\n```", ""},
      {"tilde fence", "before\n~~~\ncode\n~~~\nafter", "before after"},
      {"carriage returns", "one\r\ntwo\r\n\r\nthree", "one two\nthree"},
      {"whitespace runs", "  a \t  b  \n\n\n   c  ", "a b\nc"},
      {"!not before a bracket stays", "Wow! Great", "Wow! Great"},
  };
  for (const auto& c : cases) EXPECT_EQ(speakable_text(c.in), c.out) << c.name;
}

TEST(SpeakableText, MarkdownLinkAt) {
  EXPECT_EQ(markdown_link_at("x [a](b) y", 2), (std::pair<std::string, std::size_t>{"a", 8}));
  EXPECT_EQ(markdown_link_at("[](b)", 0), (std::pair<std::string, std::size_t>{"", 5}));
  EXPECT_EQ(markdown_link_at("[a] (b)", 0), std::nullopt);
  EXPECT_EQ(markdown_link_at("[a](b", 0), std::nullopt);
  EXPECT_EQ(markdown_link_at("[a", 0), std::nullopt);
  EXPECT_EQ(markdown_link_at("a[b](c)", 0), std::nullopt);
}

struct SegmentCase {
  const char* name;
  std::string in;
  bool final;
  Segments out;
  std::string rest;  // the buffer left behind
};

TEST(SpeechSegments, CutsWhereSentencesEnd) {
  const std::string long_words = [] {
    std::string s;
    while (s.size() < 400) s += "word ";
    return s;
  }();
  const std::string spaceless(400, 'x');
  const std::vector<SegmentCase> cases = {
      {"second without terminator", "First one. Second", false, {"First one."}, "Second"},
      {"end not trusted", "All done.", false, {}, "All done."},
      {"end trusted when final", "All done.", true, {"All done."}, ""},
      {"decimal", "Pi is about 3.14 today", true, {}, "Pi is about 3.14 today"},
      {"e.g.", "Fruit e.g. apples are fine. Yes", false, {"Fruit e.g.", "apples are fine."}, "Yes"},
      {"closing quote and bracket", "He said \"stop!\") Then", false, {"He said \"stop!\")"}, "Then"},
      {"doubled terminators", "Really?! Yes", false, {"Really?!"}, "Yes"},
      {"comma after period", "See 1.a, then go", false, {}, "See 1.a, then go"},
      {"line feed", "Heading\nbody", false, {"Heading"}, "body"},
      {"leading line feed", "\nbody", false, {}, "\nbody"},
      {"spaceless run waits", spaceless, false, {}, spaceless},
  };
  for (const auto& c : cases) {
    SpeechSegmenter s;
    feed(s, c.in);
    EXPECT_EQ(take_speech_segments(s, c.final), c.out) << c.name;
    EXPECT_EQ(s.buffer, c.rest) << c.name;
    EXPECT_EQ(s.full_text, c.in) << c.name;
  }

  SpeechSegmenter s;
  feed(s, long_words);
  const auto segs = take_speech_segments(s, false);
  ASSERT_FALSE(segs.empty());
  const auto last_space = long_words.substr(0, 320).rfind(' ');
  EXPECT_EQ(segs[0], long_words.substr(0, last_space));
  EXPECT_EQ(s.buffer.substr(0, 5), "word ");
}

TEST(SpeechSegments, FirstSegmentMayEndAtAnEarlyClause) {
  const std::string at36 = "This is the lead part of an answer, and then it goes on";  // comma at 34
  const std::string p36 = std::string(36, 'a') + ", rest of it";
  const std::string p20 = std::string(20, 'a') + ", and more words follow here without a break";
  const std::string digits = std::string(30, 'a') + " 1, 2, 3, 4 and more words follow";
  const std::string dash = std::string(30, 'a') + " \xE2\x80\x94 and more";
  const std::string beyond = std::string(125, 'a') + ", late";
  struct Case {
    const char* name;
    std::string in;
    Segments out;
  };
  const std::vector<Case> cases = {
      {"comma at 36", p36, {std::string(36, 'a') + ","}},
      {"comma at 34", at36, {"This is the lead part of an answer,"}},
      {"comma at 20 not used", p20, {}},
      {"between digits not used", digits, {}},
      {"em dash", dash, {std::string(30, 'a')}},
      {"beyond 120", beyond, {}},
  };
  for (const auto& c : cases) {
    SpeechSegmenter s;
    feed(s, c.in);
    EXPECT_EQ(take_speech_segments(s, false), c.out) << c.name;
  }

  // Never for a later segment.
  SpeechSegmenter s;
  feed(s, "Done. " + p36);
  EXPECT_EQ(take_speech_segments(s, false), Segments{"Done."});
  EXPECT_TRUE(s.first_segment_done);
}

TEST(SpeechSegments, FencedCodeIsNeverSpoken) {
  SpeechSegmenter s;
  feed(s, "Run this:\n```bash\nrm -rf x. Now!\n");
  EXPECT_EQ(take_speech_segments(s, false), Segments{"Run this:"});
  EXPECT_TRUE(s.in_code_block);
  feed(s, "more code.\n``");
  EXPECT_EQ(take_speech_segments(s, false), Segments{});
  feed(s, "`\nThen it works. Bye");
  EXPECT_EQ(take_speech_segments(s, false), Segments{"Then it works."});
  EXPECT_FALSE(s.in_code_block);
  EXPECT_EQ(finish_speech_segments(s), Segments{"Bye"});

  SpeechSegmenter open;
  feed(open, "Here:\n```\nsecret code without end.\nAnd more");
  auto all = take_speech_segments(open, false);
  auto rest = finish_speech_segments(open);
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, Segments{"Here:"});
  EXPECT_FALSE(open.in_code_block);
  EXPECT_TRUE(open.buffer.empty());
}

TEST(SpeechSegments, FinishFlushesTheRestAndRefusesAPoisonedLock) {
  core::PoisonableMutex<SpeechSegmenter> seg;
  {
    auto g = seg.lock();
    feed(*g, "First one. Second");
    EXPECT_EQ(take_speech_segments(*g, false), Segments{"First one."});
    auto last = finish_speech_segments(g);
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, Segments{"Second"});
    EXPECT_TRUE(g->buffer.empty());
    feed(*g, "left over");
  }
  try {
    auto g = seg.lock();
    throw 1;
  } catch (int) {
  }
  auto g = seg.lock();
  auto refused = finish_speech_segments(g);
  EXPECT_FALSE(refused);
  EXPECT_EQ(g->buffer, "left over");
}

std::vector<std::string> words_of(const Segments& segments) {
  std::vector<std::string> words;
  for (const auto& s : segments) {
    std::istringstream in(s);
    for (std::string w; in >> w;) words.push_back(w);
  }
  return words;
}

Segments fed_in_deltas(const std::string& text, std::size_t step) {
  SpeechSegmenter s;
  Segments out;
  std::size_t i = 0, n = 1;
  while (i < text.size()) {
    const auto len = std::min(text.size() - i, n);
    feed(s, std::string_view(text).substr(i, len));
    for (auto& seg : take_speech_segments(s, false)) out.push_back(std::move(seg));
    i += len;
    n = n % step + 1;  // 1, 2, ..., step, 1, ...
  }
  for (auto& seg : finish_speech_segments(s)) out.push_back(std::move(seg));
  return out;
}

TEST(SpeechSegments, DeltasNeitherLoseNorRepeatWords) {
  const std::vector<std::string> answers = {
      "Sure, the capital of France is Paris. It has about 2.1 million people, e.g. in the city proper! "
      "Want more?",
      "Here are the steps:\n\n1. Open the **settings** window.\n2. Pick _Voice_.\n3. Press `Save`.\n\nThat's it.",
      "Read [the guide](https://example.test/guide) first; then come back and ask again, please.",
      "Use this:\n```python\nprint('hello. world')\n```\nIt prints a greeting. Then it exits",
  };
  for (const auto& answer : answers) {
    SpeechSegmenter whole;
    feed(whole, answer);
    auto reference = take_speech_segments(whole, false);
    for (auto& seg : finish_speech_segments(whole)) reference.push_back(std::move(seg));
    for (std::size_t step = 1; step <= 7; ++step)
      EXPECT_EQ(words_of(fed_in_deltas(answer, step)), words_of(reference)) << answer << " step " << step;
  }
}

}  // namespace
}  // namespace orvalo::speech_text
