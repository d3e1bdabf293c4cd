/*
 * Checks meeting search against real SQLite history files in a temporary directory, and its two
 * helpers, spread_hits and hit_excerpt, directly. A test first adds meetings and adjusts server_,
 * then calls search(), which runs search_meetings, checks the size of the reply and hands back its
 * JSON. Replies list the newest meeting first, so the started_at values decide the expected order.
 * Most expected texts are compared word for word, so a change of wording in the replies has to be
 * made here too.
 */
#include "mcp_server/search_meetings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_toolkit/text/unicode.h"
#include "mcp_server/archive_fixture.h"
#include "support/temp_env.h"

namespace orvalo::mcp_server {

namespace {

using testing::MeetingRow;
using testing::Segment;

// Follows the count of hits left out, hence the leading space.
const std::string kMoreHits =
    " more in this meeting. Raise hits_per_meeting, open one with get_meeting and its cursor, or read the whole "
    "transcript.";

// Gives each test an empty history of its own. Full-archive access is off unless a test sets it on
// server_.
class SearchMeetings : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TZ", "UTC");
    server_.db_path = testing::make_history_db(env_.root() / "acct");
    server_.account_dir = server_.db_path.parent_path();
  }
  void add(const MeetingRow& m) { testing::add_meeting(server_.db_path, m); }
  // Each reply that goes through here is also held to the 45,000-byte budget. An error fails the
  // test but returns null JSON, so the caller carries on.
  nlohmann::json search(SearchParams p) {
    auto r = search_meetings(server_, p);
    EXPECT_TRUE(r) << r.error().message;
    if (r) EXPECT_LE(r->dump().size(), 45'000u);
    return r ? *r : nlohmann::json();
  }
  // Keeps the order of the reply, so comparing the result checks the sorting as well.
  static std::vector<std::string> ids(const nlohmann::json& reply) {
    std::vector<std::string> out;
    for (const auto& m : reply["matches"]) out.push_back(m["id"]);
    return out;
  }

  orvalo::testing::TempEnv env_;
  MeetingServer server_;
};

std::vector<std::size_t> segments_of(const nlohmann::json& match) {
  std::vector<std::size_t> out;
  for (const auto& h : match["hits"]) out.push_back(h["segment"]);
  return out;
}

TEST(SpreadHits, EvenlyWithFirstAndLast) {
  using V = std::vector<std::size_t>;
  // The picks are evenly spaced from the first to the last index: 3 out of 7 gives steps of 6 / 2
  // = 3, so 0, 3, 6. A limit above the count returns each index once, and a limit of 1 keeps the
  // first.
  EXPECT_EQ(spread_hits(7, 3), (V{0, 3, 6}));
  EXPECT_EQ(spread_hits(3, 3), (V{0, 1, 2}));
  EXPECT_EQ(spread_hits(2, 10), (V{0, 1}));
  EXPECT_EQ(spread_hits(5, 1), (V{0}));
  EXPECT_EQ(spread_hits(5, 0), (V{}));
  EXPECT_EQ(spread_hits(10, 4), (V{0, 3, 6, 9}));
}

TEST_F(SearchMeetings, WhereItMatched) {
  // The match is only in an action item, which is reported as "notes". It makes the meeting a
  // result but gives no transcript hits.
  add({.id = "mtg-actions", .started_at = 3, .action_items = R"([{"text":"Send the Budget"}])",
       .segments = {{"you", 0, 1, "nothing here"}}});
  add({.id = "mtg-title", .title = "Budget review", .started_at = 2, .participants = R"(["Budget Bob"])"});
  // Has the latest start, so it would head the list if recordings weren't left out.
  add({.id = "mtg-live", .title = "budget", .started_at = 9, .status = "recording"});
  add({.id = "mtg-other", .title = "Other", .started_at = 1});
  // The spaces around the query are trimmed and case is ignored.
  auto r = search({.query = "  budget "});
  EXPECT_EQ(r["total"], 2);  // the meeting being recorded is neither returned nor counted
  ASSERT_EQ(ids(r), (std::vector<std::string>{"mtg-actions", "mtg-title"}));
  const auto& a = r["matches"][0];
  EXPECT_EQ(a["matched_in"], nlohmann::json::parse(R"(["notes"])"));
  EXPECT_EQ(a["transcript_hits"], 0);
  EXPECT_EQ(a["hits"], nlohmann::json::array());
  EXPECT_FALSE(a.contains("more_hits"));
  EXPECT_EQ(r["matches"][1]["matched_in"], nlohmann::json::parse(R"(["title","participants"])"));
  EXPECT_EQ(r["paging"],
            "Full-archive access is off, so results are capped and cannot be paged. The user can turn it on in Orvalo → "
            "Settings → MCP.");
  // Iteration is in key order, so the list below is sorted and must be complete: a new field in a
  // match has to be added to it.
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"hits", "id", "matched_in", "minutes", "participants", "source", "title",
                                            "transcript_hits", "when"}));
  EXPECT_FALSE(r.contains("note"));
}

TEST_F(SearchMeetings, HitsPerMeeting) {
  MeetingRow m{.id = "mtg-hits"};
  m.segments = testing::segments(14, 1'000, [](std::size_t i) { return i % 2 ? std::string("the Plan here") : "filler"; });
  add(m);  // hits on lines 1, 3, ..., 13
  struct Case {
    std::optional<std::uint32_t> per;
    std::vector<std::size_t> shown;
    std::optional<int> more;
  };
  for (const auto& c : std::vector<Case>{{3, {1, 7, 13}, 4},
                                         {std::nullopt, {1, 7, 13}, 4},
                                         {0, {}, 7},
                                         {1, {1}, 6},
                                         {50, {1, 3, 5, 7, 9, 11, 13}, std::nullopt}}) {
    auto r = search({.query = "PLAN", .hits_per_meeting = c.per});
    ASSERT_EQ(r["matches"].size(), 1u);
    const auto& match = r["matches"][0];
    EXPECT_EQ(match["transcript_hits"], 7);
    EXPECT_EQ(match["matched_in"], nlohmann::json::parse(R"(["transcript"])"));
    EXPECT_EQ(segments_of(match), c.shown);
    if (c.more)
      EXPECT_EQ(match["more_hits"], std::to_string(*c.more) + kMoreHits);
    else
      EXPECT_FALSE(match.contains("more_hits"));
  }
  const auto hit = search({.query = "plan", .hits_per_meeting = 1})["matches"][0]["hits"][0];
  // The time is that of the hit itself, while the cursor is the line before it and the excerpt
  // takes in one line on either side.
  EXPECT_EQ(hit["at"], "00:01");
  EXPECT_EQ(hit["cursor"], "0");
  EXPECT_EQ(hit["excerpt"], "[00:00 You] filler\n[00:01 Speaker 1] the Plan here\n[00:02 You] filler");
}

TEST_F(SearchMeetings, CursorsOpenOneLineBefore) {
  MeetingRow m{.id = "mtg-c"};
  m.segments = testing::segments(20, 1'000, [](std::size_t i) { return i == 0 || i == 12 ? std::string("zebra") : "x"; });
  add(m);
  const auto hits = search({.query = "zebra"})["matches"][0]["hits"];
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["cursor"], "0");
  EXPECT_EQ(hits[0]["excerpt"], "[00:00 You] zebra\n[00:01 Speaker 1] x");  // no previous line
  EXPECT_EQ(hits[1]["cursor"], "11");
  EXPECT_EQ(hits[1]["segment"], 12);
}

TEST_F(SearchMeetings, LongLinesAreCutAroundTheMatch) {
  // The middle line is 500 + 6 + 494 = 1,000 bytes with the match at 500.
  const std::string before(500, 'a'), after(494, 'b');
  // The capital at the far end of each neighbour marks the side that must be cut: the line before
  // keeps its last 160 bytes, the line after its first 160.
  const std::string prev = "P" + std::string(300, 'p');
  const std::string next = std::string(300, 'n') + "N";
  MeetingRow m{.id = "mtg-long"};
  m.segments = {{"you", 0, 1, prev}, {"them", 1'000, 2, before + "needle" + after}, {"you", 2'000, 3, next}};
  add(m);
  const std::string excerpt = search({.query = "needle"})["matches"][0]["hits"][0]["excerpt"];
  // The matching line keeps 160 bytes before the match and 240 from its start on, that is "needle"
  // and 234 more. An ellipsis stands only where text was cut.
  const std::string expected = "[00:00 You] …" + std::string(160, 'p') + "\n[00:01 Speaker] …" + std::string(160, 'a') +
                               "needle" + std::string(234, 'b') + "…\n[00:02 You] " + std::string(160, 'n') + "…";
  EXPECT_EQ(excerpt, expected);
}

TEST_F(SearchMeetings, MatchAtTheStartAndShortLinesAreWhole) {
  MeetingRow m{.id = "mtg-s"};
  m.segments = {{"you", 0, 1, "needle " + std::string(300, 'z')}};
  add(m);
  const std::string excerpt = search({.query = "needle"})["matches"][0]["hits"][0]["excerpt"];
  // Nothing precedes the match, so there is no ellipsis in front; the 240 bytes are "needle " (7)
  // and 233 more.
  EXPECT_EQ(excerpt, "[00:00 You] needle " + std::string(233, 'z') + "…");
}

// Cuts land on character boundaries; the matching uses full Unicode lower-casing.
TEST_F(SearchMeetings, UnicodeMatchingAndCuts) {
  // Repeats a whole character, which the std::string constructor can't do for one of several
  // bytes.
  auto repeat = [](std::string_view c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += c;
    return s;
  };
  // 3-byte characters: the window's edges 160 before and 240 after the match fall inside them.
  MeetingRow m{.id = "mtg-u", .title = "ΟΔΥΣΣΕΥΣ notes"};
  // The match starts at byte 300. The window would open at 140, inside a character, and moves back
  // to 138, keeping 162 / 3 = 54 characters. Its end at 540 moves back to 538; the match takes 10
  // bytes up to 310, which leaves 228 / 3 = 76 characters.
  m.segments = {{"you", 0, 1, repeat("会", 100) + "İstanbuls" + repeat("議", 100)}, {"you", 1'000, 2, "ΟΔΥΣΣΕΥΣ sailed"}};
  add(m);
  // The final Σ lower-cases to ς, by the full rules, in the query and in the texts alike.
  auto greek = search({.query = "ΟΔΥΣΣΕΥΣ"});
  ASSERT_EQ(greek["matches"].size(), 1u);
  EXPECT_EQ(greek["matches"][0]["matched_in"], nlohmann::json::parse(R"(["title","transcript"])"));
  // Only the second segment: the first has no Greek in it.
  EXPECT_EQ(segments_of(greek["matches"][0]), (std::vector<std::size_t>{1}));
  // İ lower-cases to i and a combining dot above.
  auto r = search({.query = "İstanbuls"});
  ASSERT_EQ(r["matches"].size(), 1u);
  EXPECT_EQ(r["matches"][0]["hits"][0]["excerpt"],
            "[00:00 You] …" + repeat("会", 54) + "İstanbuls" + repeat("議", 76) + "…\n[00:01 You] ΟΔΥΣΣΕΥΣ sailed");
}

// Lower-casing that lengthens the text moves the found position only: the cut stays on a
// character boundary of the stored text.
TEST(HitExcerpt, PositionFromTheLowerCasedText) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "İ";  // 2 bytes each, 3 once lower-cased
  text += " key";
  std::vector<TranscriptLine> lines{{"[00:00 You] ", text, 0, 0}};
  // The excerpt function searches this text but cuts the stored one, so the two have to come from
  // the same line.
  const std::string lowered = audio_toolkit::text::to_lower(text);
  const std::string excerpt = hit_excerpt(lines, 0, lowered, "key");
  // Found at 601 in the lower-cased text; the stored text is 404 bytes, so p is its end.
  std::string tail;
  // The window opens 160 bytes before that end, at 404 - 160 = 244, which leaves (400 - 244) / 2 =
  // 78 letters before " key".
  for (int i = 0; i < 78; ++i) tail += "İ";
  EXPECT_EQ(excerpt, "[00:00 You] …" + tail + " key");
}

TEST_F(SearchMeetings, LikePatternKeepsItsWildcards) {
  add({.id = "mtg-pct", .started_at = 2, .segments = {{"you", 0, 1, "we hit 50% of the goal"}}});
  add({.id = "mtg-50x", .started_at = 1, .segments = {{"you", 0, 1, "about 50 people came"}}});
  add({.id = "mtg-none", .started_at = 0, .segments = {{"you", 0, 1, "nothing"}}});
  // In the database search the % is a wildcard, so "about 50 people" matches too and counts in the
  // total. The hits are then looked for as literal text, which is why that meeting comes back with
  // none and with an empty matched_in.
  auto r = search({.query = "50%"});
  EXPECT_EQ(r["total"], 2);
  ASSERT_EQ(ids(r), (std::vector<std::string>{"mtg-pct", "mtg-50x"}));
  EXPECT_EQ(r["matches"][0]["transcript_hits"], 1);  // the literal "50%" in memory
  EXPECT_EQ(r["matches"][1]["transcript_hits"], 0);
  EXPECT_EQ(r["matches"][1]["matched_in"], nlohmann::json::array());
  // A quote or SQL in the query is only a pattern.
  EXPECT_EQ(search({.query = "x' OR 1=1 --"})["total"], 0);
}

TEST_F(SearchMeetings, BlankQueryMatchesEveryMeetingWithoutHits) {
  add({.id = "mtg-1", .started_at = 1, .segments = {{"you", 0, 1, "hello"}}});
  add({.id = "mtg-2", .started_at = 2});
  add({.id = "mtg-rec", .started_at = 3, .status = "recording"});
  // Trims to an empty query, which selects every finished meeting but points to no place in it.
  // The recording stays out here as well.
  auto r = search({.query = "  \t "});
  EXPECT_EQ(r["total"], 2);
  ASSERT_EQ(ids(r), (std::vector<std::string>{"mtg-2", "mtg-1"}));
  for (const auto& m : r["matches"]) {
    EXPECT_EQ(m["matched_in"], nlohmann::json::array());
    EXPECT_EQ(m["hits"], nlohmann::json::array());
    EXPECT_EQ(m["transcript_hits"], 0);
  }
}

TEST_F(SearchMeetings, LimitsCapsAndPaging) {
  auto db = managers::history::open_connection(server_.db_path);
  ASSERT_TRUE(db);
  // Adds 230 meetings in one statement. Number i also starts at i, so mtg-230 is the newest and
  // comes first.
  ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 230) "
                       "INSERT INTO meetings (id, title, started_at, duration_ms, source, status) "
                       "SELECT printf('mtg-%03d', i), 'topic ' || i, i, 0, 'recorded', 'ready' FROM n"));
  // Without full access a limit of 50 is cut to 20. Further down, a missing limit means 10 and a
  // limit of 0 is raised to 1.
  auto capped = search({.query = "topic", .limit = 50, .offset = 5});
  EXPECT_EQ(capped["matches"].size(), 20u);
  EXPECT_EQ(capped["matches"][0]["id"], "mtg-230");  // offset ignored
  EXPECT_EQ(capped["total"], 230);
  EXPECT_TRUE(capped["paging"].is_string());
  EXPECT_EQ(search({.query = "topic"})["matches"].size(), 10u);
  EXPECT_EQ(search({.query = "topic", .limit = 0})["matches"].size(), 1u);

  server_.full_archive = true;
  // With full access the cap is 200 and the offset counts: skipping five starts at mtg-225, and
  // the next offset is 5 + 200 = 205.
  auto full = search({.query = "topic", .limit = 500, .offset = 5});
  EXPECT_EQ(full["matches"].size(), 200u);
  EXPECT_EQ(full["matches"][0]["id"], "mtg-225");
  EXPECT_EQ(full["paging"], nlohmann::json::parse(R"({"next_offset":205,"offset":5,"returned":200})"));
  auto last = search({.query = "topic", .limit = 200, .offset = 205});
  // From 205 only 230 - 205 = 25 are left; the null next_offset tells the caller to stop.
  EXPECT_EQ(last["paging"], nlohmann::json::parse(R"({"next_offset":null,"offset":205,"returned":25})"));
}

TEST_F(SearchMeetings, ExcerptsDropWhenTheBudgetRunsOut) {
  // At 156 bytes the line is under the cutting limits, so excerpts carry it whole. Twelve meetings
  // with ten hits each, mostly three lines apiece, come to over 50,000 bytes and can't all fit the
  // 45,000-byte budget.
  const std::string line = "alpha " + std::string(150, 'w');
  for (int i = 0; i < 12; ++i) {
    // Earlier starts for higher numbers, so mtg-00 is first in the reply and mtg-11 last.
    MeetingRow m{.id = fmt::format("mtg-{:02}", i), .started_at = 100 - i};
    m.segments = testing::segments(40, 1'000, [&](std::size_t) { return line; });
    add(m);
  }
  auto r = search({.query = "alpha", .limit = 12, .hits_per_meeting = 10});
  ASSERT_EQ(r["matches"].size(), 12u);
  EXPECT_EQ(r["note"],
            "Some meetings show hit locations without excerpts to keep this reply small. Open any hit with get_meeting "
            "and its cursor, or search again with a smaller limit.");
  // The budget is spent from the top: the first meeting has excerpts and the last has none, though
  // it still lists its ten hit locations.
  EXPECT_TRUE(r["matches"][0]["hits"][0].contains("excerpt"));
  EXPECT_FALSE(r["matches"][11]["hits"][0].contains("excerpt"));
  EXPECT_EQ(r["matches"][11]["hits"].size(), 10u);
}

// A match too large even without excerpts heads the page shortened, so paging passes it.
TEST_F(SearchMeetings, OversizedFirstMatchIsShortened) {
  server_.full_archive = true;
  std::string people = "[";
  // 9,000 names at six bytes each make about 54,000 bytes, over the reply budget on their own.
  for (int i = 0; i < 9'000; ++i) people += (i ? "," : "") + std::string("\"Kim\"");
  people += "]";
  // The word searched for stands at the very end of the title, so the shortened title in the reply
  // no longer contains it.
  add({.id = "mtg-big", .title = std::string(60'000, 'k') + " kickoff", .started_at = 3});
  add({.id = "mtg-people", .started_at = 2, .participants = people});
  add({.id = "mtg-small", .title = "kickoff", .started_at = 1});
  std::vector<std::string> seen;
  std::int64_t offset = 0;
  // Follows next_offset as a client would. The bound of five pages ends the loop even if the
  // offset stopped moving, and the repeated ids would then show up in `seen`.
  for (int page = 0; page < 5; ++page) {
    auto r = search({.query = "kim", .offset = static_cast<std::uint32_t>(offset)});
    for (const auto& m : r["matches"]) {
      seen.push_back(m["id"]);
      // The names are dropped altogether, even though the match was in them.
      if (m["id"] == "mtg-people") EXPECT_TRUE(m["participants"].empty());
    }
    if (r["paging"]["next_offset"].is_null()) break;
    offset = r["paging"]["next_offset"];
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"mtg-people"}));

  seen.clear();
  offset = 0;
  for (int page = 0; page < 5; ++page) {
    auto r = search({.query = "kickoff", .offset = static_cast<std::uint32_t>(offset)});
    for (const auto& m : r["matches"]) {
      seen.push_back(m["id"]);
      // The title is cut to its first 200 characters instead of being dropped.
      if (m["id"] == "mtg-big") EXPECT_TRUE(m["title"] == std::string(200, 'k'));
    }
    if (r["paging"]["next_offset"].is_null()) break;
    offset = r["paging"]["next_offset"];
  }
  // Each id once and in order: the shortened meeting takes its place, and the small one behind it
  // can still be reached.
  EXPECT_EQ(seen, (std::vector<std::string>{"mtg-big", "mtg-small"}));
}

TEST_F(SearchMeetings, MissingDatabaseIsAnInternalError) {
  server_.db_path = env_.root() / "nowhere" / "history.db";
  // Called directly, because the fixture's search() counts an error as a test failure.
  auto r = search_meetings(server_, {.query = "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, -32603);
  // Only the prefix is compared; what follows it is the detail of the failed open.
  EXPECT_TRUE(r.error().message.starts_with("open corpus db: ")) << r.error().message;
}

}  // namespace
}  // namespace orvalo::mcp_server
