// Cleaning and chunking of text to be spoken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "narration/chunking.h"

namespace orvalo::narration {
namespace {

using Chunks = std::vector<std::string>;

TEST(CleanTextForReading, LayoutArtefacts) {
  const std::pair<std::string, std::string> cases[] = {
      {"one\r\ntwo", "one two"},
      {"one\rtwo", "one two"},
      {"infor-\nmation", "information"},
      {"infor-\n   mation", "information"},
      {"para one\n\n\n\npara two", "para one\n\npara two"},
      {"a\n\n\nb", "a\n\nb"},
      {"  \n \n  ", ""},
      {"", ""},
      {"a\xEF\xBF\xBC" "b", "a b"},
      {"  lead\n  trailing  \n", "lead trailing"},
      {"line\n\n\n\n\n\n", "line"},
      {"\xC2\xA0" "nbsp\xE2\x80\x83" "\nnext", "nbsp next"},  // Unicode white space trimmed from lines
      {"one\r\n\r\ntwo", "one\n\ntwo"},
      {"keep  inner   spaces", "keep  inner   spaces"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_text_for_reading(in), out) << in;
}

TEST(SplitIntoChunks, PiecesAndTargets) {
  const std::vector<std::size_t> ramp = {60, 240, 600};
  const std::vector<std::size_t> five = {5};
  struct Case {
    std::string text;
    std::vector<std::size_t> targets;
    std::size_t max;
    Chunks chunks;
  };
  const Case cases[] = {
      {"", ramp, 1200, {}},
      {" \n\t \n", ramp, 1200, {}},
      {"One. Two.", ramp, 1200, {"One. Two."}},
      {"One. Two.", five, 1200, {"One.", " Two."}},
      {"It costs 3.5 dollars. Yes.", five, 1200, {"It costs 3.5 dollars.", " Yes."}},
      {"Really?! Yes.", five, 1200, {"Really?!", " Yes."}},
      {"Really?!Yes. No.", five, 1200, {"Really?!Yes.", " No."}},
      {"e.g. this", five, 1200, {"e.g.", " this"}},
      {"a\nb", {1}, 1200, {"a\n", "b"}},
      {"End.\nNext", {1}, 1200, {"End.", "Next"}},  // the line feed alone is white space only
      {"Line one\nline two", ramp, 1200, {"Line one\nline two"}},
      {"Tail without a mark", five, 1200, {"Tail without a mark"}},
      {"One. ", five, 1200, {"One. "}},  // 4 + 1 is not more than 5
      {"A. B. C. D.", {2, 100}, 1200, {"A.", " B. C. D."}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_into_chunks(c.text, c.targets, c.max), c.chunks) << c.text;
}

TEST(SplitIntoChunks, TargetsGrowWithTheChunksMade) {
  const std::string first(50, 'a');
  std::string second(" ");
  second += std::string(18, 'b') + ".";  // 20 bytes with the space
  std::string text = first.substr(0, 49) + ".";
  for (int i = 0; i < 8; ++i) text += second;  // 50 + 8 x 20 bytes
  const std::vector<std::size_t> quick = {45, 120, 200};
  const auto chunks = split_into_chunks(text, quick, 380);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 50u);   // 50 + 20 is more than 45
  EXPECT_EQ(chunks[1].size(), 120u);  // six pieces of 20 fill the second target
  EXPECT_EQ(chunks[2].size(), 40u);   // the rest
  std::string joined;
  for (const auto& c : chunks) joined += c;
  EXPECT_EQ(joined, text);  // nothing lost, nothing trimmed
}

TEST(SplitIntoChunks, LongSentencesArePackedWordByWord) {
  // 1,500 bytes of 9-byte words separated by assorted white space, no sentence end.
  std::string text;
  const char* gaps[] = {" ", "  ", "\t", " \xE3\x80\x80 "};
  for (int i = 0; text.size() < 1500; ++i) text += std::string("word") + std::to_string(10000 + i) + gaps[i % 4];
  ASSERT_LT(text.size(), 1510u);
  const auto chunks = split_into_chunks(text, std::vector<std::size_t>{60, 240, 600}, 1200);
  ASSERT_EQ(chunks.size(), 2u);
  for (const auto& c : chunks) {
    EXPECT_LE(c.size(), 1200u);
    EXPECT_EQ(c.find("  "), std::string::npos);
    EXPECT_EQ(c.find('\t'), std::string::npos);
    EXPECT_EQ(c.find("\xE3\x80\x80"), std::string::npos);
  }
  // The first chunk is as full as whole words allow: the next word would pass 1200.
  const auto next_word = chunks[1].substr(0, chunks[1].find(' '));
  EXPECT_GT(chunks[0].size() + 1 + next_word.size(), 1200u);

  // A word longer than max is a chunk of its own length.
  const std::string huge(1300, 'x');
  EXPECT_EQ(split_into_chunks("short words " + huge + " after", std::vector<std::size_t>{60}, 1200),
            (Chunks{"short words", huge, "after"}));
}

// A sentence of `n` bytes: words of a's with spaces at 5, 11, 17, ..., a ", " at each of `commas`,
// and a full stop at the end.
std::string sentence(std::size_t n, std::vector<std::size_t> commas = {}, std::string mark = ",") {
  std::string s(n, 'a');
  for (std::size_t i = 5; i + 1 < n; i += 6) s[i] = ' ';
  for (auto k : commas) {
    s.replace(k, mark.size() + 1, mark + " ");
  }
  s[n - 1] = '.';
  return s;
}

std::string trimmed(std::string s) {
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

TEST(ChunkTextForSpeech, QuickStartCutsTheFirstChunk) {
  const std::string next = " Next one.";
  struct Case {
    std::string label, first;
    std::size_t cut;  // 0: the chunk stays whole
  };
  const Case cases[] = {
      {"90 bytes are never cut", sentence(90, {60}), 0},
      {"91 bytes after the comma at 60", sentence(91, {60}), 61},
      {"150 bytes after the comma at 60", sentence(150, {60}), 61},
      {"comma at 40 only: before the last space within 75", sentence(150, {40}), 71},
      {"a comma at 45 counts", sentence(150, {45}), 46},
      {"a comma at 90 counts", sentence(150, {90}), 91},
      {"a comma at 91 does not", sentence(150, {91}), 71},
      {"the last candidate wins", sentence(150, {50, 80}), 81},
      {"a semicolon", sentence(150, {62}, ";"), 63},
      {"a colon", sentence(150, {62}, ":"), 63},
      {"an em dash", sentence(150, {62}, "\xE2\x80\x94"), 65},
  };
  for (const auto& c : cases) {
    const auto chunks = chunk_text_for_speech(c.first + next, /*quick_start=*/true);
    if (c.cut == 0) {
      EXPECT_EQ(chunks, (Chunks{c.first, next})) << c.label;
    } else {
      EXPECT_EQ(chunks, (Chunks{trimmed(c.first.substr(0, c.cut)), trimmed(c.first.substr(c.cut)), next})) << c.label;
    }
  }
}

TEST(ChunkTextForSpeech, QuickStartLeavesUncuttableChunks) {
  // No clause mark and no white space within 75 bytes.
  const std::string word(100, 'w');
  EXPECT_EQ(chunk_text_for_speech(word + ". Next.", true), (Chunks{word + ".", " Next."}));
  // A comma right at the end of the chunk is not followed by white space.
  std::string ending(95, 'w');
  ending[60] = ',';
  ending.back() = ',';
  EXPECT_EQ(chunk_text_for_speech(ending, true), (Chunks{ending}));
  // The only white space within 75 bytes is the first byte: the head would be empty, so the chunk
  // stays whole rather than giving an empty chunk.
  const std::string leading = " " + std::string(100, 'w') + ".";
  EXPECT_EQ(chunk_text_for_speech(leading, true), (Chunks{leading}));
}

TEST(ChunkTextForSpeech, CloudChunksUseTheCloudRamp) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This is sentence number " + std::to_string(i) + ". ";
  const auto chunks = chunk_text_for_speech(text, false);
  EXPECT_EQ(chunks, split_into_chunks(text, kCloudTargets, kCloudMax));
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_LE(chunks[0].size(), 60u);
  EXPECT_LE(chunks[1].size(), 240u);
  EXPECT_GT(chunks[1].size(), 60u);
  // No quick-start cut for cloud voices, even for a long first chunk.
  const auto long_first = sentence(150, {60}) + " Next.";
  EXPECT_EQ(chunk_text_for_speech(long_first, false).front(), sentence(150, {60}));
}

}  // namespace
}  // namespace orvalo::narration
