// The commands that show and repeat the last reading, on a history manager in a temporary account
// folder: the summary through the real dispatcher (as the page gets it), the replay through its
// body with a recording starter.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "command_harness.h"
#include "commands/read_aloud_commands.h"
#include "logging/log.h"

namespace orvalo::commands {
namespace {

using harness::Harness;

// Zero times gives an empty string. Lengths add up in bytes, so a two-byte letter repeated 170
// times is 340 bytes but 170 characters.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Both cases answer null as a success, not an error: a history holding only a dictation, and a
// harness built without a history manager.
TEST(LastReadAloud, NullWithoutAReadingOrWithoutTheManager) {
  Harness with_manager;
  with_manager.insert_row(50, "a dictation, not a reading");
  EXPECT_EQ(with_manager.ok("get_last_read_aloud"), nlohmann::json(nullptr));
  Harness without(false);
  EXPECT_EQ(without.ok("get_last_read_aloud"), nlohmann::json(nullptr));
}

TEST(LastReadAloud, SummaryOfTheNewestReading) {
  Harness h;
  h.insert_row(100, "an older reading", "read_aloud");
  h.insert_row(200, "the newest reading of all", "read_aloud");
  // The newest row of all is a dictation, so the summary has to pick by kind first and by time
  // second: the reading at 200, not the row at 300.
  h.insert_row(300, "a later dictation");
  EXPECT_EQ(h.ok("get_last_read_aloud"),
            (nlohmann::json{{"snippet", "the newest reading of all"}, {"words", 5}, {"timestamp", 200}}));
}

TEST(LastReadAloud, SnippetTable) {
  struct Case {
    const char* name;
    std::string text;
    std::string snippet;
  };
  // 40 of these make 200 characters. The cut at 160 falls right after the 32nd word and its space;
  // with that space removed, 31 full pieces and a bare "abcd" remain.
  const std::string word = "abcd ";  // 5 characters
  // In the last case the first 160 characters are 150 letters and 10 spaces, so trimming after the
  // cut leaves the 150 letters before the ellipsis.
  const std::vector<Case> cases = {
      {"exactly 160 characters: whole, no ellipsis", repeat("abcdefgh", 20), repeat("abcdefgh", 20)},
      {"200 characters: the first 160, trailing space removed, then the ellipsis", repeat(word, 40),
       repeat(word, 31) + "abcd\u2026"},
      {"161 characters", repeat("x", 161), repeat("x", 160) + "\u2026"},
      // Characters, not bytes: 170 two-byte letters keep 160 whole letters.
      {"counted in characters", repeat("\u00e9", 170), repeat("\u00e9", 160) + "\u2026"},
      {"spaces only past the cut", repeat("y", 150) + repeat(" ", 20) + "tail", repeat("y", 150) + "\u2026"},
  };
  for (const auto& c : cases) {
    const LastReadAloud last = last_read_aloud_of(c.text, 7);
    EXPECT_EQ(last.snippet, c.snippet) << c.name;
    EXPECT_EQ(last.timestamp, 7) << c.name;
  }
  // The snippet of this text shows 32 words, but the count is 40 because it is taken before the
  // cut.
  EXPECT_EQ(last_read_aloud_of(repeat(word, 40), 0).words, 40u) << "words of the whole text";
}

TEST(ReplayLastReadAloud, ReadsTheNewestReadingWholeOrLogs) {
  Harness h;
  std::vector<std::pair<std::string, std::string>> begun;
  const ReadingStarter begin = [&](std::string text, std::string_view source) {
    begun.emplace_back(std::move(text), std::string(source));
  };
  {
    // This capture ends with its block, so the message logged here is not in the later capture,
    // which checks that it is absent.
    logging::LogCapture log;
    replay_last_read_aloud(h.history.get(), begin);
    EXPECT_TRUE(begun.empty());
    EXPECT_TRUE(log.contains("read_aloud: replay requested but history holds no reads"));
  }
  // 300 characters, well past the 160 a snippet keeps, so the comparison fails if the replay hands
  // over the shortened text. The trailing space must survive too.
  const std::string long_text = repeat("word ", 60);
  h.insert_row(10, long_text, "read_aloud");
  h.insert_row(20, "dictated later");
  replay_last_read_aloud(h.history.get(), begin);
  EXPECT_EQ(begun, (std::vector<std::pair<std::string, std::string>>{{long_text, "replay"}}));

  logging::LogCapture log;
  replay_last_read_aloud(nullptr, begin);
  // Still the one entry from the replay before: a null manager starts no reading.
  EXPECT_EQ(begun.size(), 1u);
  EXPECT_FALSE(log.contains("replay requested")) << "without a manager nothing is logged";
}

TEST(ReadTextWithOverlay, AnswersNullAtOnceEvenWithoutTheApplication) {
  Harness h;
  logging::LogCapture log;
  // The answer is null even though the request is dropped, so a caller cannot tell from it whether
  // a reading began; only the log shows that. A missing text key is still an error.
  EXPECT_EQ(h.ok("read_text_with_overlay", {{"text", "read me"}}), nlohmann::json(nullptr));
  EXPECT_TRUE(log.contains("read_aloud: history request dropped"));
  EXPECT_EQ(h.error("read_text_with_overlay"), "command read_text_with_overlay missing required key text");
  EXPECT_EQ(h.ok("replay_last_read_aloud"), nlohmann::json(nullptr));
}

}  // namespace
}  // namespace orvalo::commands
