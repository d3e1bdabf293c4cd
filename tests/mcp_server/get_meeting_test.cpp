/*
 * Exercises get_meeting against real database files: what one reply contains, how a long
 * transcript is divided into pages, and how cursors and minute ranges choose the part to read.
 * Tests store meetings through the fixture, then call read for an expected reply or fail for an
 * expected error. A paged read passes next_cursor from one reply into the following call until
 * complete is true. A cursor has the form segment:offset:total, with an optional fourth field for
 * the segment where a requested range ends.
 */
#include "mcp_server/get_meeting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "mcp_server/archive_fixture.h"
#include "mcp_server/params.h"
#include "support/temp_env.h"

namespace orvalo::mcp_server {

namespace {

using testing::MeetingRow;
using testing::Segment;

// GoogleTest builds a new fixture object for each test, so SetUp makes the database again before
// each test body. TZ is fixed to UTC because the replies contain local times.
class GetMeeting : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TZ", "UTC");
    server_.db_path = testing::make_history_db(env_.root() / "acct");
    server_.account_dir = server_.db_path.parent_path();
  }
  void add(const MeetingRow& m) { testing::add_meeting(server_.db_path, m); }
  // Checks the 45,000-byte limit on every successful reply, so tests that use it need not repeat
  // that. On an error it records a failure and returns a null value instead of dereferencing the
  // missing result.
  nlohmann::json read(GetMeetingParams p) {
    auto r = get_meeting(server_, p);
    EXPECT_TRUE(r) << r.error().message;
    if (r) EXPECT_LE(r->dump().size(), 45'000u);
    return r ? *r : nlohmann::json();
  }
  // An unexpected success yields a default RpcError, so the caller's comparison can still run. The
  // reply is cut to 300 bytes to keep the failure message short.
  RpcError fail(GetMeetingParams p) {
    auto r = get_meeting(server_, p);
    EXPECT_FALSE(r) << (r ? r->dump().substr(0, 300) : "");
    return r ? RpcError{} : r.error();
  }

  orvalo::testing::TempEnv env_;
  MeetingServer server_;
};

// The default word is five bytes with its trailing space, so words(400) is 2,000 bytes and can be
// cut cleanly after a space.
std::string words(std::size_t n, std::string_view word = "word ") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += word;
  return s;
}

TEST_F(GetMeeting, MeetingWithoutSegments) {
  add({.id = "mtg-empty", .sections = R"([{"title":"Summary"}])", .action_items = "not json", .user_notes = "mine"});
  auto r = read({.id = "mtg-empty"});
  EXPECT_EQ(r["transcript"], "");
  const auto& tp = r["transcript_page"];
  EXPECT_EQ(tp["complete"], true);
  EXPECT_EQ(tp["pages_left"], 0);
  EXPECT_TRUE(tp["next_cursor"].is_null());
  EXPECT_EQ(tp["next"], "This meeting has no transcript.");
  EXPECT_FALSE(tp.contains("first_segment"));
  EXPECT_EQ(tp["total_segments"], 0);
  EXPECT_EQ(r["notes_sections"], nlohmann::json::parse(R"([{"title":"Summary"}])"));
  // Action items that do not parse become an empty array instead of failing the whole read.
  EXPECT_EQ(r["action_items"], nlohmann::json::array());
  EXPECT_EQ(r["user_notes"], "mine");
  // The first page carries the notes themselves. The "notes" key is the hint that takes their
  // place on other pages.
  EXPECT_FALSE(r.contains("notes"));
}

TEST_F(GetMeeting, ShortMeetingFitsTheFirstPage) {
  MeetingRow m{.id = "mtg-short", .duration_ms = 125'000, .participants = R"(["Ana"])"};
  m.segments = {{"you", 0, 4'000, "Hello there"}, {"them:1", 4'000, 130'000, "Hi \"you\""}};
  add(m);
  auto r = read({.id = "mtg-short"});
  EXPECT_EQ(r["transcript"], "[00:00 You] Hello there\n[00:04 Speaker 1] Hi \"you\"\n");
  const auto& tp = r["transcript_page"];
  EXPECT_EQ(tp["complete"], true);
  EXPECT_EQ(tp["next"], "This is the last page of the transcript.");
  EXPECT_FALSE(tp.contains("covers"));
  EXPECT_FALSE(tp.contains("range"));
  EXPECT_EQ(tp["first_segment"], 0);
  EXPECT_EQ(tp["last_segment"], 1);
  EXPECT_EQ(tp["from"], "00:00");
  EXPECT_EQ(tp["to"], "02:10");
  EXPECT_EQ(tp["meeting_length"], "02:10");  // the last segment outlasts the duration
  // The count is of the text before JSON escaping: 24 for the first line and 27 for the second, 51
  // in all, with each quote counted once.
  EXPECT_EQ(tp["transcript_chars"], std::string("[00:00 You] Hello there\n[00:04 Speaker 1] Hi \"you\"\n").size());
  EXPECT_EQ(r["minutes"], 2);
  EXPECT_EQ(r["duration"], "02:05");
  EXPECT_EQ(r["participants"], nlohmann::json::array({"Ana"}));
  EXPECT_EQ(r["when"], "2026-08-12 18:43");
  EXPECT_EQ(r["status"], "ready");
}

TEST_F(GetMeeting, HugeUserNotesLeaveTheFirstPageToTheNotes) {
  // The notes alone exceed the 45,000-byte reply limit, so they have to be clipped and leave no
  // room for transcript text.
  MeetingRow m{.id = "mtg-notes", .user_notes = std::string(60'000, 'n')};
  m.segments = testing::segments(3, 1'000, [](std::size_t i) { return "line " + std::to_string(i); });
  add(m);
  auto r = read({.id = "mtg-notes"});
  const std::string notes = r["user_notes"];
  const auto marker = notes.find("\n[… ");
  ASSERT_NE(marker, std::string::npos);
  EXPECT_EQ(notes.substr(0, marker), std::string(marker, 'n'));
  // Since 'n' is one byte, the marker's position equals the number of characters kept, and kept
  // plus omitted must come to 60,000.
  EXPECT_EQ(notes.substr(marker), "\n[… " + std::to_string(60'000 - marker) + " more characters of the user's notes not shown]");
  EXPECT_EQ(r["transcript"], "");
  const auto& tp = r["transcript_page"];
  EXPECT_EQ(tp["covers"], "Notes only; the transcript starts on the next page.");
  // Segment 0, offset 0, 3 segments in total: the transcript has not been started yet.
  EXPECT_EQ(tp["next_cursor"], "0:0:3");
  EXPECT_EQ(tp["complete"], false);
  EXPECT_EQ(tp["pages_left"], 1);
  // The next page carries the transcript and the hint instead of the notes.
  auto next = read({.id = "mtg-notes", .cursor = "0:0:3"});
  EXPECT_EQ(next["transcript"], "[00:00 You] line 0\n[00:01 Speaker 1] line 1\n[00:02 You] line 2\n");
  EXPECT_FALSE(next.contains("user_notes"));
  EXPECT_TRUE(next.contains("notes"));
}

TEST_F(GetMeeting, OversizedSegmentIsSplitAfterASpace) {
  MeetingRow m{.id = "mtg-long"};
  // 20,000 words of five bytes make 100,000 bytes, so this one segment needs at least three pages.
  m.segments = {{"them:2", 0, 2'000, words(20'000)}, {"you", 3'000, 4'000, "tail"}};
  add(m);
  auto first = read({.id = "mtg-long"});
  const auto& tp = first["transcript_page"];
  ASSERT_EQ(tp["complete"], false);
  EXPECT_EQ(tp["first_segment"], 0);
  EXPECT_EQ(tp["last_segment"], 0);
  const std::string text = first["transcript"];
  EXPECT_TRUE(text.starts_with("[00:00 Speaker 2] word "));
  EXPECT_TRUE(text.ends_with("word ")) << text.substr(text.size() - 20);  // cut just after a space
  EXPECT_FALSE(tp.contains("resumes_mid_segment"));
  auto second = read({.id = "mtg-long", .cursor = tp["next_cursor"].get<std::string>()});
  const auto& tp2 = second["transcript_page"];
  // A split segment counts on both pages, so the second page starts with the same index that ended
  // the first.
  EXPECT_EQ(tp2["first_segment"], tp["last_segment"]);
  EXPECT_EQ(tp2["resumes_mid_segment"],
            "This page opens partway through segment 0 ([00:00 Speaker 2]), which was too long for one page.");
  const std::string text2 = second["transcript"];
  EXPECT_TRUE(text2.starts_with("word")) << text2.substr(0, 40);  // no label
  nlohmann::json last = second;
  while (!last["transcript_page"]["complete"])
    last = read({.id = "mtg-long", .cursor = last["transcript_page"]["next_cursor"].get<std::string>()});
  // The line feed after a segment is written once, where its text ends, and not at the cuts
  // between pages.
  EXPECT_TRUE(last["transcript"].get<std::string>().ends_with("word \n[00:03 You] tail\n"));
}

TEST_F(GetMeeting, MinuteWindows) {
  MeetingRow m{.id = "mtg-50", .duration_ms = 50 * 60'000};
  m.segments = testing::segments(50, 60'000, [](std::size_t i) { return "minute " + std::to_string(i); });
  add(m);
  // Each refused window has its own message, and the checks on the single values come before the
  // comparison of the two.
  EXPECT_EQ(fail({.id = "mtg-50", .start_minute = 60, .end_minute = 30}),
            (RpcError{-32602, "end_minute must be after start_minute"}));
  EXPECT_EQ(fail({.id = "mtg-50", .start_minute = -1}),
            (RpcError{-32602, "start_minute must be a number of minutes, 0 or more"}));
  EXPECT_EQ(fail({.id = "mtg-50", .start_minute = 1, .end_minute = std::numeric_limits<double>::infinity()}),
            (RpcError{-32602, "end_minute must be a number of minutes, 0 or more"}));
  EXPECT_EQ(fail({.id = "mtg-50", .start_minute = -5, .end_minute = -1}).message,
            "start_minute must be a number of minutes, 0 or more");  // start is checked first
  // Negative zero is not less than zero, so it passes as minute 0.
  EXPECT_TRUE(read({.id = "mtg-50", .start_minute = -0.0})["transcript_page"]["complete"]);

  // The last segment starts at minute 49, so a window from minute 60 holds nothing. That is an
  // empty, successful reply and not an error.
  auto beyond = read({.id = "mtg-50", .start_minute = 60});
  EXPECT_EQ(beyond["transcript"], "");
  EXPECT_EQ(beyond["transcript_page"]["next"], "No transcript in the requested range.");
  EXPECT_EQ(beyond["transcript_page"]["range"]["segments"], "none");
  EXPECT_EQ(beyond["transcript_page"]["range"]["start_minute"], 60.0);
  EXPECT_TRUE(beyond["transcript_page"]["range"]["end_minute"].is_null());
  EXPECT_TRUE(beyond.contains("notes"));  // not a first page

  // A stretch: minutes 10 to 12.5 hold segments 10, 11 and 12 (start below 12.5 minutes).
  auto stretch = read({.id = "mtg-50", .start_minute = 10, .end_minute = 12.5});
  EXPECT_EQ(stretch["transcript"], "[10:00 You] minute 10\n[11:00 Speaker 1] minute 11\n[12:00 You] minute 12\n");
  EXPECT_EQ(stretch["transcript_page"]["range"]["segments"], "10-12 of 50");
  EXPECT_EQ(stretch["transcript_page"]["next"],
            "End of the requested range. The meeting runs to 50:00; to read on from exactly here, call get_meeting "
            "with this id and cursor \"13:0:50\".");
  // The requested range is finished, so there is no next_cursor although the meeting goes on. The
  // way to continue is given in the "next" text.
  EXPECT_TRUE(stretch["transcript_page"]["next_cursor"].is_null());
  // This cursor has no fourth field, so reading is no longer bound by the earlier end_minute and
  // runs to segment 49.
  auto rest = read({.id = "mtg-50", .cursor = "13:0:50"});
  EXPECT_TRUE(std::string(rest["transcript"]).starts_with("[13:00 Speaker 1] minute 13\n"));
  EXPECT_TRUE(std::string(rest["transcript"]).ends_with("[49:00 Speaker 1] minute 49\n"));
  EXPECT_EQ(rest["transcript_page"]["next"], "This is the last page of the transcript.");
}

TEST_F(GetMeeting, EndMinuteOnALongMeetingPagesToTheEndOfItsRange) {
  MeetingRow m{.id = "mtg-long", .duration_ms = 120 * 60'000};
  // With a segment every 5 seconds, ten minutes cover 600,000 / 5,000 = 120 segments, 0 to 119.
  // Their 240,000 bytes of text cannot fit in fewer than six pages.
  m.segments = testing::segments(1'440, 5'000, [](std::size_t) { return words(400); });  // 2 hours, ~2.9 MB
  add(m);
  std::string cursor;
  nlohmann::json last;
  int pages = 0;
  // Later calls pass the cursor without end_minute, so the end of the range has to travel inside
  // the cursor.
  for (auto r = read({.id = "mtg-long", .end_minute = 10});; r = read({.id = "mtg-long", .cursor = cursor})) {
    ++pages;
    // Stops the loop if the cursor ever fails to move forward.
    ASSERT_LT(pages, 10);
    const auto& tp = r["transcript_page"];
    if (pages == 1) EXPECT_EQ(tp["range"]["segments"], "0-119 of 1440");
    if (tp["complete"]) {
      last = r;
      break;
    }
    cursor = tp["next_cursor"];
    // 1440 is the meeting's segment count and 120 the end of the range, which is exclusive: the
    // last segment read is 119.
    EXPECT_TRUE(cursor.ends_with(":1440:120")) << cursor;
  }
  EXPECT_GT(pages, 1);
  EXPECT_EQ(last["transcript_page"]["last_segment"], 119);
  EXPECT_EQ(last["transcript_page"]["next"],
            "End of the requested range. The meeting runs to 120:00; to read on from exactly here, call get_meeting "
            "with this id and cursor \"120:0:1440\".");
}

TEST_F(GetMeeting, CursorChecks) {
  MeetingRow done{.id = "mtg-done"};
  done.segments = testing::segments(10, 1'000, [](std::size_t i) { return "s" + std::to_string(i); });
  add(done);
  MeetingRow live = done;
  live.id = "mtg-live";
  live.status = "recording";
  add(live);

  // A bare segment number is accepted without an offset or total.
  auto at5 = read({.id = "mtg-done", .cursor = " 5 "});  // a search hit's cursor, trimmed
  EXPECT_TRUE(std::string(at5["transcript"]).starts_with("[00:05 Speaker 1] s5\n"));
  EXPECT_EQ(at5["transcript_page"]["first_segment"], 5);
  EXPECT_TRUE(at5.contains("notes"));
  EXPECT_TRUE(read({.id = "mtg-done", .cursor = "+2:0:10"})["transcript_page"]["complete"]);
  EXPECT_EQ(read({.id = "mtg-done", .cursor = "   "})["transcript_page"]["first_segment"], 0);  // blank: no cursor

  const std::string not_issued = " is not one this server issued — pass next_cursor unchanged";
  // These cover letters, empty fields, a sign, a fraction and too many fields. The last number is
  // 2^64, one more than an unsigned 64-bit integer can hold.
  for (std::string bad : {"a", "1:x", "1::2", "-1", "1:2:3:4:5", "1.5", ":", "18446744073709551616"})
    EXPECT_EQ(fail({.id = "mtg-done", .cursor = bad}), (RpcError{-32602, "cursor " + bad + not_issued})) << bad;
  // Segment 5 also lies beyond the range end of 3, but the changed segment count is the error
  // reported.
  EXPECT_EQ(fail({.id = "mtg-done", .cursor = "5:0:3:3"}),
            (RpcError{-32602, "This meeting's transcript changed since that cursor was issued (3 segments then, 10 "
                              "now). Start again without a cursor."}));
  // The total matches here, so the position is what fails: segment 5 is past the range end of 3.
  EXPECT_EQ(fail({.id = "mtg-done", .cursor = "5:0:10:3"}),
            (RpcError{-32602, "cursor 5:0:10:3 is past the end of this transcript (10 segments)"}));
  EXPECT_EQ(fail({.id = "mtg-done", .cursor = "10:1:10"}).message,
            "cursor 10:1:10 is past the end of this transcript (10 segments)");
  // Segment 10 at offset 0 is exactly the end and reads as a finished page, while offset 1 there
  // is refused above.
  EXPECT_TRUE(read({.id = "mtg-done", .cursor = "10:0:10"})["transcript_page"]["complete"]);
  // A meeting still recording only grows: an older, smaller count still reads.
  EXPECT_TRUE(read({.id = "mtg-live", .cursor = "5:0:8"})["transcript_page"]["complete"]);
  // Even while recording, a cursor that claims more segments than the 10 stored is refused.
  EXPECT_EQ(fail({.id = "mtg-live", .cursor = "5:0:11"}).code, -32602);
  // With a cursor start_minute does not move the position but is listed in the range.
  auto both = read({.id = "mtg-done", .cursor = "7:0:10", .start_minute = 0});
  EXPECT_EQ(both["transcript_page"]["first_segment"], 7);
  EXPECT_EQ(both["transcript_page"]["range"]["start_minute"], 0.0);
  // An unknown id is reported as -32602, the JSON-RPC code for invalid parameters, unlike the
  // -32603 of a database that cannot be opened.
  EXPECT_EQ(fail({.id = "mtg-none"}), (RpcError{-32602, "no meeting with id mtg-none"}));
}

TEST_F(GetMeeting, DeletedDatabaseIsAnErrorAndStaysDeleted) {
  add({.id = "mtg-1"});
  std::filesystem::remove(server_.db_path);
  // SQLite may keep -wal and -shm files beside the database. Removing one that does not exist is
  // not an error.
  for (const char* companion : {"-wal", "-shm"}) std::filesystem::remove(server_.db_path.string() + companion);
  auto e = fail({.id = "mtg-1"});
  EXPECT_EQ(e.code, -32603);
  EXPECT_TRUE(e.message.starts_with("open corpus db: ")) << e.message;
  EXPECT_FALSE(std::filesystem::exists(server_.db_path));
}

// The whole transcript read page by page along next_cursor: every label and text exactly once,
// in order, and every reply within 45,000 bytes.
TEST_F(GetMeeting, WalkingTheCursorReadsEverythingOnce) {
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  // The scripts differ in bytes per character and in how much JSON escaping adds: most control
  // characters grow from one byte to six, so a page that fits by raw length could still exceed the
  // reply limit.
  const std::pair<const char*, std::string> scripts[] = {
      {"ascii", "we agreed to ship the beta on friday "},
      {"cjk", "我们同意在星期五发布测试版"},
      {"emoji", "🚀🎉 ship it 👩‍💻 "},
      {"controls", controls + "\"\\ "},
  };
  for (const auto& [name, unit] : scripts) {
    SCOPED_TRACE(name);
    MeetingRow m{.id = std::string("mtg-") + name, .duration_ms = 3 * 3'600'000, .user_notes = "notes"};
    // 2,160 segments at 5-second steps fill the three hours of the duration. The index at the
    // start of each text makes a lost or repeated segment visible.
    m.segments = testing::segments(2'160, 5'000, [&](std::size_t i) { return std::to_string(i) + " " + unit + unit; });
    std::string huge;
    while (huge.size() < 200'000) huge += unit;
    // One segment of at least 200,000 bytes in the middle needs five pages or more, so the walk
    // also crosses cuts inside a segment.
    m.segments[1'000].text = huge;
    add(m);

    std::string expected;
    {
      auto db = open_archive(server_.db_path);
      // Empty speaker maps give the same labels as the meeting's own, which are the default "{}".
      auto lines = load_transcript_lines(*db, m.id, {});
      ASSERT_TRUE(lines);
      for (const auto& l : *lines) expected += l.label + l.text + "\n";
    }
    std::string got;
    std::optional<std::string> cursor;
    int pages = 0;
    for (;;) {
      auto r = read({.id = m.id, .cursor = cursor});
      ASSERT_FALSE(r.is_null());
      got += r["transcript"].get<std::string>();
      const auto& tp = r["transcript_page"];
      if (pages == 0) {
        EXPECT_EQ(r["user_notes"], "notes");
        const int announced = tp["pages_left"];
        EXPECT_GT(announced, 3);
      }
      ++pages;
      // Bounds the walk, so a cursor that stands still fails the test instead of looping forever.
      ASSERT_LT(pages, 200);
      if (tp["complete"]) {
        EXPECT_EQ(tp["pages_left"], 0);
        break;
      }
      // Copied out as a string because tp refers into r, which ends with this pass of the loop.
      cursor = tp["next_cursor"].get<std::string>();
    }
    EXPECT_EQ(got.size(), expected.size());
    // Compared as a boolean because EXPECT_EQ would print both texts on failure, each more than
    // 200,000 bytes long.
    EXPECT_TRUE(got == expected);
  }
}

TEST_F(GetMeeting, PagesLeftCountsTheRemainingPages) {
  MeetingRow m{.id = "mtg-count"};
  // 3,000 segments of 50 bytes make 150,000 bytes of text before labels, which takes at least four
  // pages.
  m.segments = testing::segments(3'000, 1'000, [](std::size_t) { return words(10); });
  add(m);
  auto r = read({.id = "mtg-count"});
  int announced = r["transcript_page"]["pages_left"];
  int walked = 0;
  while (!r["transcript_page"]["complete"]) {
    r = read({.id = "mtg-count", .cursor = r["transcript_page"]["next_cursor"].get<std::string>()});
    ++walked;
    // The count has to fall by exactly one per page, so the first reply's estimate must match how
    // the later pages are really cut.
    if (!r["transcript_page"]["complete"]) EXPECT_EQ(r["transcript_page"]["pages_left"], announced - walked);
  }
  EXPECT_EQ(walked, announced);
}

TEST(GetMeetingPieces, SegmentIndexAtMinuteRoundsHalvesAway) {
  std::vector<TranscriptLine> lines;
  for (std::int64_t s : {0, 29'999, 30'000, 60'000, 90'000}) lines.push_back({"", "", s, s});
  // Minutes are rounded to whole milliseconds, then the first segment starting at or after that
  // time is taken. 0.49999 becomes 29,999 and finds index 1; 0.4999999 is 29,999.994, rounds to
  // 30,000 and finds index 2. Past the last start the result is the line count, 5.
  const std::pair<double, std::size_t> cases[] = {{0, 0}, {0.5, 2}, {0.49999, 1}, {0.4999999, 2}, {1, 3}, {1.5, 4}, {99, 5}};
  for (auto [minutes, want] : cases) EXPECT_EQ(segment_index_at_minute(lines, minutes, "m").value(), want) << minutes;
  // NaN compares false with everything, so a plain test for a value below zero would let it
  // through.
  EXPECT_FALSE(segment_index_at_minute(lines, std::nan(""), "end_minute"));
  EXPECT_EQ(format_page_cursor(42, 318, 120, 60), "42:318:120:60");
  // Without a range end the fourth field is left out entirely.
  EXPECT_EQ(format_page_cursor(42, 0, 120, std::nullopt), "42:0:120");
}

}  // namespace
}  // namespace orvalo::mcp_server
