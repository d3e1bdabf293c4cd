/*
 * Covers the helpers that turn rows of a meeting archive into text and JSON: clock and date
 * strings, summaries, speaker labels, transcript lines, size measurement and character boundaries.
 * Most tests are tables of inputs and expected results run through one function. Those that need a
 * database build it with the fixture's writable connection and then read it through open_archive.
 * Tests that expect a date set TZ first, because dates are rendered in local time.
 */
#include "mcp_server/archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mcp_server/archive_fixture.h"
#include "support/temp_env.h"

namespace orvalo::mcp_server {
namespace {

using testing::MeetingRow;

// Part seconds are dropped and minutes run on past 59 without an hours field: 7,525,000 ms is
// 7,525 s, or 125 minutes and 25 seconds.
TEST(McpArchive, ClockTextKeepsMinutesUnfolded) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00:00"}, {999, "00:00"}, {65'000, "01:05"}, {59'999, "00:59"}, {3'599'000, "59:59"},
      {7'525'000, "125:25"}, {36'000'000, "600:00"},
  };
  for (auto [ms, want] : cases) EXPECT_EQ(clock_text(ms), want) << ms;
}

TEST(McpArchive, LocalWhenFollowsTheTimeZone) {
  orvalo::testing::TempEnv env;
  const std::int64_t instant = 1'786'560'198'190;  // 2026-08-12 18:43:18 UTC
  // The -1 case needs rounding down instead of toward zero: one millisecond before the epoch
  // belongs to second -1, which is 23:59 of the previous day, while truncation would give
  // 1970-01-01 00:00.
  const std::tuple<const char*, std::int64_t, const char*> cases[] = {
      {"UTC", instant, "2026-08-12 18:43"},
      {"Asia/Tokyo", instant, "2026-08-13 03:43"},
      {"America/New_York", instant, "2026-08-12 14:43"},
      {"UTC", -1, "1969-12-31 23:59"},
      {"UTC", 0, "1970-01-01 00:00"},
  };
  for (auto [tz, ms, want] : cases) {
    env.set("TZ", tz);
    EXPECT_EQ(local_when(ms), want) << tz << " " << ms;
  }
  env.set("TZ", "UTC");
  // Beyond the years a struct tm can hold: the number itself.
  EXPECT_EQ(local_when(INT64_MAX), std::to_string(INT64_MAX));
  EXPECT_EQ(local_when(INT64_MIN), std::to_string(INT64_MIN));
  // The last millisecond of the year 9999 is still written as a date.
  EXPECT_EQ(local_when(253'402'300'799'999), "9999-12-31 23:59");
}

TEST(McpArchive, SummaryParsesParticipantsAndDropsTheFraction) {
  orvalo::testing::TempEnv env;
  env.set("TZ", "UTC");
  const std::tuple<std::string, std::int64_t, nlohmann::json> cases[] = {
      {R"(["Ana","Bo"])", 59'999, nlohmann::json::array({"Ana", "Bo"})},
      {"Ana, Bo", 60'000, nlohmann::json::array()},        // not JSON
      {R"({"lead":"Ana"})", 119'999, {{"lead", "Ana"}}},  // any JSON value is kept
      {"", 125'000, nlohmann::json::array()},
  };
  for (const auto& [participants, duration, want] : cases) {
    auto s = meeting_summary("mtg-1", "Sync", 0, duration, "recorded", participants);
    EXPECT_EQ(s["participants"], want) << participants;
    // Whole minutes by integer division: 59,999 ms gives 0, 119,999 gives 1 and 125,000 gives 2.
    EXPECT_EQ(s["minutes"], duration / 60'000);
    EXPECT_EQ(s["when"], "1970-01-01 00:00");
  }
  // Keys are written in ascending byte order.
  EXPECT_EQ(meeting_summary("i", "t", 0, 0, "s", "[]").dump(),
            R"({"id":"i","minutes":0,"participants":[],"source":"s","title":"t","when":"1970-01-01 00:00"})");
}

TEST(McpArchive, SpeakerLabels) {
  // The first map holds names and the second holds guesses. A name is trimmed and wins; an empty
  // name (them:2) falls through to the guess, and a name that is not a string (them:3) is ignored.
  // "you" stays "You" whatever the map says. For an unnamed speaker the text after the first colon
  // is kept whole, so them:x:y gives "Speaker x:y".
  SpeakerMaps maps = parse_speaker_maps(R"({"you":"Me","them:1":"  Ana Lima  ","them:2":"","them:3":7,"them":"Room"})",
                                        R"({"them:2":" Bo ","them:3":""})");
  const std::pair<const char*, const char*> cases[] = {
      {"you", "You"},          {"them:1", "Ana Lima"}, {"them:2", "Bo"},     {"them:3", "Speaker 3"},
      {"them", "Room"},        {"them:", "Speaker"},   {"them:x:y", "Speaker x:y"}, {"other", "Speaker"},
  };
  for (auto [speaker, want] : cases) EXPECT_EQ(speaker_label(speaker, maps), want) << speaker;
  // Maps that are not JSON fall back to empty objects.
  SpeakerMaps broken = parse_speaker_maps("not json", "{");
  EXPECT_EQ(speaker_label("them:4", broken), "Speaker 4");
}

TEST(McpArchive, TranscriptLinesAreOrderedLabelledAndClamped) {
  orvalo::testing::TempEnv env;
  const auto db_path = testing::make_history_db(env.root() / "acct");
  MeetingRow m{.id = "mtg-1", .speaker_names = R"({"them:1":" Ana "})"};
  // The rows are inserted out of time order, two share a start, one ends before it starts and one
  // starts below zero. The negative start is shown as 00:00 in the label but kept as -400 in
  // start_ms.
  m.segments = {{"them:1", 5'000, 4'000, "second"}, {"you", -400, 900, "first"}, {"them:1", 5'000, 6'000, "third"}};
  testing::add_meeting(db_path, m);
  auto db = open_archive(db_path);
  ASSERT_TRUE(db) << db.error().message;
  auto lines = load_transcript_lines(*db, "mtg-1", parse_speaker_maps(m.speaker_names, m.speaker_guesses));
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].label, "[00:00 You] ");
  EXPECT_EQ((*lines)[0].start_ms, -400);
  EXPECT_EQ((*lines)[1].label, "[00:05 Ana] ");
  EXPECT_EQ((*lines)[1].text, "second");  // same start: insertion order
  EXPECT_EQ((*lines)[1].end_ms, 5'000);   // never before its start
  EXPECT_EQ((*lines)[2].text, "third");
}

TEST(McpArchive, OpeningAMissingDatabaseCreatesNothing) {
  orvalo::testing::TempEnv env;
  const auto missing = env.root() / "gone" / "history.db";
  auto db = open_archive(missing);
  ASSERT_FALSE(db);
  // -32603 is the JSON-RPC code for an internal error.
  EXPECT_EQ(db.error().code, -32603);
  EXPECT_TRUE(db.error().message.starts_with("open corpus db: ")) << db.error().message;
  // SQLite can create a database file on opening, so a failed open alone would not show that the
  // disk was left untouched.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // And a read-only connection refuses to write.
  const auto db_path = testing::make_history_db(env.root() / "acct");
  auto ro = open_archive(db_path);
  ASSERT_TRUE(ro);
  EXPECT_FALSE(ro->exec("INSERT INTO meetings (id, title, started_at) VALUES ('x', 'y', 0)"));
}

// Every character class the writer escapes differently, in texts and in keys.
TEST(McpArchive, MeasuresAgreeWithTheWriterByteForByte) {
  std::string controls;
  // Starts at 0, so the text contains a NUL byte; building it with push_back keeps the bytes that
  // follow.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::string texts[] = {
      "",
      "plain ASCII text with / and ~ and \x7f",
      "quote \" and backslash \\ together",
      controls,
      "会議の議事録と行動項目",
      "emoji 🎉👩‍💻 and flags 🇵🇹",
      "mixed \t\n\r\b\f \x01\x1f \"q\" 中文 😀",
  };
  for (const auto& t : texts) {
    const nlohmann::json s = t;
    EXPECT_EQ(json_escaped_len(t) + 2, s.dump().size()) << s.dump();
    EXPECT_EQ(json_size(s), s.dump().size());
    // The text is also used as a key, and the largest unsigned 64-bit number is included because
    // it does not fit a signed one.
    nlohmann::json obj = {{t, t}, {"n", 1.5}, {"i", -42}, {"u", 18446744073709551615ULL}, {"b", false},
                          {"z", nullptr}, {"a", nlohmann::json::array({t, 0.1, nlohmann::json::object()})}};
    EXPECT_EQ(json_size(obj), obj.dump().size()) << obj.dump();
  }
  EXPECT_EQ(json_size(nlohmann::json::array()), 2u);
  EXPECT_EQ(json_size(nlohmann::json::object()), 2u);
}

TEST(McpArchive, CharacterBoundaries) {
  const std::string t = "a中😀";  // 1 + 3 + 4 bytes
  // The characters start at bytes 0, 1 and 4 and the text ends at 8. Position 3 is inside the
  // second character and falls back to 1; 99 is clamped to the end.
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {7, 4}, {8, 8}, {99, 8}};
  for (auto [pos, want] : cases) EXPECT_EQ(floor_char_boundary(t, pos), want) << pos;
  EXPECT_EQ(char_count(t), 3u);
}

}  // namespace
}  // namespace orvalo::mcp_server
