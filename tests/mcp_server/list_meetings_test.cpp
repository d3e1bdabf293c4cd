/*
 * Runs list_meetings against a temporary history database and checks what comes back, page by
 * page. The fixture makes the database and turns full archive access on; tests add meetings, and
 * list() makes the call, expects success and holds the reply to 45,000 bytes. Tests of refusals
 * call list_meetings directly, because list() would count an error as a failure. Listing runs
 * newest first, and a walk goes on by handing next_cursor back until it is null.
 */
#include "mcp_server/list_meetings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/unicode.h"
#include "mcp_server/archive_fixture.h"
#include "support/temp_env.h"

namespace orvalo::mcp_server {

namespace {

using testing::MeetingRow;

class ListMeetings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected start times are text, which depends on the zone, so the zone is fixed:
    // 1'003'000 ms must read 1970-01-01 00:16 on every machine.
    env_.set("TZ", "UTC");
    server_.db_path = testing::make_history_db(env_.root() / "acct");
    server_.account_dir = server_.db_path.parent_path();
    server_.full_archive = true;
  }
  void add(const MeetingRow& m) { testing::add_meeting(server_.db_path, m); }
  // Meetings mtg-01 ... mtg-n, mtg-n the newest.
  void add_many(int n) {
    for (int i = 1; i <= n; ++i) add({.id = fmt::format("mtg-{:02}", i), .started_at = 1'000'000 + i * 1'000});
  }
  // A failed call is recorded without ending the test and gives back a null value, so the caller's
  // later checks run on null instead of a reply.
  nlohmann::json list(ListParams p) {
    auto r = list_meetings(server_, p);
    EXPECT_TRUE(r) << r.error().message;
    if (r) EXPECT_LE(r->dump().size(), 45'000u);
    return r ? *r : nlohmann::json();
  }
  static std::vector<std::string> ids(const nlohmann::json& reply) {
    std::vector<std::string> out;
    for (const auto& m : reply["meetings"]) out.push_back(m["id"]);
    return out;
  }

  orvalo::testing::TempEnv env_;
  MeetingServer server_;
};

TEST_F(ListMeetings, FullArchiveOffIsRefusedBeforeReading) {
  server_.full_archive = false;
  // No database is at this path. Had it been opened first, the error would be -32603, as in
  // MissingDatabaseIsAnInternalError, so -32600 shows that the switch is checked before the file.
  server_.db_path = env_.root() / "missing" / "history.db";
  auto r = list_meetings(server_, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (RpcError{-32600,
                                 "Full archive access is off. The user can turn it on in Orvalo → Settings → MCP → Full "
                                 "archive access. Until then, use search_meetings to find meetings by keyword."}));
}

TEST_F(ListMeetings, LimitsAndTheReplyKeys) {
  add_many(3);
  add({.id = "mtg-live", .started_at = 9'000'000, .status = "recording"});
  // A limit of 0 is raised to 1, and one above the row count gives all three rows. The next hint
  // goes with rows left over: present for 2 of 3, absent for 3 of 3.
  for (auto [limit, expected] : std::vector<std::pair<std::optional<std::uint32_t>, std::size_t>>{
           {0, 1}, {1, 1}, {2, 2}, {1'000, 3}, {std::nullopt, 3}}) {
    auto r = list({.limit = limit});
    EXPECT_EQ(r["returned"], expected);
    EXPECT_EQ(r["total"], 3);  // the meeting being recorded is not counted
    EXPECT_EQ(r["offset"], 0);
    EXPECT_EQ(r.contains("next"), expected < 3);
  }
  auto r = list({});
  EXPECT_EQ(ids(r), (std::vector<std::string>{"mtg-03", "mtg-02", "mtg-01"}));
  EXPECT_TRUE(r["next_cursor"].is_null());
  EXPECT_TRUE(r["next_offset"].is_null());
  EXPECT_EQ(r["meetings"][0], nlohmann::json::parse(
                                  R"({"id":"mtg-03","minutes":1,"participants":[],"source":"recorded","title":"Weekly sync","when":"1970-01-01 00:16"})"));
  // nlohmann::json keeps object keys sorted, so this list is alphabetical whatever order the reply
  // was filled in. The comparison is exact, so a new key in a complete page's reply must be added
  // here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"meetings", "next_cursor", "next_offset", "offset", "returned", "total"}));
}

TEST_F(ListMeetings, LimitAboveTheCapGivesTwoHundred) {
  auto db = managers::history::open_connection(server_.db_path);
  ASSERT_TRUE(db);
  // Rows 1 to 250 start at 1 to 250 ms. Newest first, 200 rows run from 250 down to 51, which is
  // where the expected cursor 51:mtg-051 comes from.
  ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                       "INSERT INTO meetings (id, title, started_at, duration_ms, source, status) "
                       "SELECT printf('mtg-%03d', i), 't', i, 0, 'recorded', 'ready' FROM n"));
  auto r = list({.limit = 1'000});
  EXPECT_EQ(r["returned"], 200);
  EXPECT_EQ(r["next_offset"], 200);
  EXPECT_EQ(r["next_cursor"], "51:mtg-051");
}

TEST_F(ListMeetings, WalkByCursor) {
  add_many(3);
  auto first = list({.limit = 2});
  EXPECT_EQ(ids(first), (std::vector<std::string>{"mtg-03", "mtg-02"}));
  // The cursor names the last row listed, as start, colon, id: 1'000'000 + 2 * 1'000 gives 1002000
  // for mtg-02.
  EXPECT_EQ(first["next_cursor"], "1002000:mtg-02");
  EXPECT_EQ(first["next_offset"], 2);
  EXPECT_EQ(first["next"], "More meetings follow. Call list_meetings again with cursor set to next_cursor until next_cursor is null.");
  // Offset 7 would skip all three meetings, so getting mtg-01 proves that the cursor decided.
  auto second = list({.limit = 2, .offset = 7, .cursor = first["next_cursor"].get<std::string>()});
  EXPECT_EQ(ids(second), (std::vector<std::string>{"mtg-01"}));
  EXPECT_TRUE(second["next_cursor"].is_null());
  EXPECT_FALSE(second.contains("next"));
  EXPECT_FALSE(second.contains("offset"));  // an offset beside a cursor has no effect
  EXPECT_FALSE(second.contains("next_offset"));
  EXPECT_EQ(second["returned"], 1);
  EXPECT_EQ(second["total"], 3);
  // Offset paging without a cursor.
  auto by_offset = list({.limit = 2, .offset = 2});
  EXPECT_EQ(ids(by_offset), (std::vector<std::string>{"mtg-01"}));
  EXPECT_EQ(by_offset["offset"], 2);
  EXPECT_TRUE(by_offset["next_offset"].is_null());
}

// The id breaks ties. After mtg-b at 500, the cursor 500:mtg-b must still let mtg-a through, which
// has the same start and a smaller id; going by start alone would lose mtg-a or repeat mtg-b.
TEST_F(ListMeetings, EqualStartsOrderByIdDescending) {
  add({.id = "mtg-a", .started_at = 500});
  add({.id = "mtg-b", .started_at = 500});
  add({.id = "mtg-c", .started_at = 400});
  auto first = list({.limit = 1});
  EXPECT_EQ(ids(first), (std::vector<std::string>{"mtg-b"}));
  auto rest = list({.cursor = first["next_cursor"].get<std::string>()});
  EXPECT_EQ(ids(rest), (std::vector<std::string>{"mtg-a", "mtg-c"}));
  // An empty id part continues with what started before the number.
  EXPECT_EQ(ids(list({.cursor = "500:"})), (std::vector<std::string>{"mtg-c"}));
  EXPECT_EQ(ids(list({.cursor = " +501:x "})), (std::vector<std::string>{"mtg-b", "mtg-a", "mtg-c"}));
  EXPECT_EQ(ids(list({.cursor = "   "})).size(), 3u);  // blank: no cursor
  EXPECT_TRUE(list({.cursor = "   "}).contains("offset"));
}

TEST(ListingCursor, Parsing) {
  struct Case {
    std::string text;
    std::optional<ListingCursor> cursor;
  };
  // The first colon ends the number, so -5:a:b has the id a:b. The last case is the largest 64-bit
  // value; one more is among the bad texts below because it overflows.
  for (const auto& c : std::vector<Case>{{"12:mtg-1", ListingCursor{12, "mtg-1"}},
                                         {"-5:a:b", ListingCursor{-5, "a:b"}},
                                         {"+7:", ListingCursor{7, ""}},
                                         {"  9:x\t", ListingCursor{9, "x"}},
                                         {"9223372036854775807:z", ListingCursor{INT64_MAX, "z"}}}) {
    auto r = parse_listing_cursor(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.cursor) << c.text;
  }
  EXPECT_EQ(parse_listing_cursor(" \n").value(), std::nullopt);
  for (std::string bad : {"12", ":mtg-1", "ab:mtg-1", "1a:x", "+:x", "-:x", "+-1:x", "1 :x", "9223372036854775808:x"}) {
    auto r = parse_listing_cursor(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, -32602);
    EXPECT_EQ(r.error().message, "cursor " + std::string(core::unicode_trim(bad)) +
                                     " is not one this server issued — pass next_cursor unchanged");
  }
}

TEST_F(ListMeetings, MalformedCursorIsAnError) {
  add_many(1);
  auto r = list_meetings(server_, {.cursor = " nope "});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (RpcError{-32602, "cursor nope is not one this server issued — pass next_cursor unchanged"}));
}

TEST_F(ListMeetings, PageEndsWithinTheBudget) {
  const std::string title(10'000, 't');
  // The page takes mtg-6 to mtg-3; a fifth title would bring it past 50,000 bytes. The cursor
  // names mtg-3, the last one kept, not the first one left out.
  for (int i = 1; i <= 6; ++i) add({.id = fmt::format("mtg-{}", i), .title = title, .started_at = i});
  auto r = list({});
  EXPECT_EQ(r["returned"], 4);  // four summaries of about 10 KB each fit 43,800 bytes
  EXPECT_EQ(r["next_cursor"], "3:mtg-3");
  EXPECT_EQ(r["next_offset"], 4);
  auto rest = list({.cursor = "3:mtg-3"});
  EXPECT_EQ(ids(rest), (std::vector<std::string>{"mtg-2", "mtg-1"}));
}

// A summary larger than the whole budget heading a page comes back shortened, and the walk goes on.
TEST_F(ListMeetings, OversizedFirstSummaryIsShortened) {
  std::string big_title;
  while (big_title.size() < 60'000) big_title += "é";
  // Each é takes 2 bytes in UTF-8, so the title is 60,001 bytes and its first 200 are exactly 100
  // whole characters.
  big_title += "x";  // an odd length: the 200-byte cut falls inside a character pair boundary check
  std::string big_people = "[";
  // 5,000 quoted names of 8 bytes, 4,999 commas and 2 brackets make 45,001 bytes, over the 43,800
  // budget by themselves.
  for (int i = 0; i < 5'000; ++i) big_people += (i ? "," : "") + std::string("\"Person\"");
  big_people += "]";
  add({.id = "mtg-3", .title = big_title, .started_at = 3});
  add({.id = "mtg-2", .started_at = 2, .participants = big_people});
  add({.id = "mtg-1", .started_at = 1, .participants = R"(["Ana"])"});

  std::vector<nlohmann::json> seen;
  nlohmann::json cursor = nullptr;
  // Ten pages bound the loop: a cursor that did not move forward would otherwise repeat the same
  // page without end.
  for (int pages = 0; pages < 10; ++pages) {
    auto r = list(cursor.is_null() ? ListParams{} : ListParams{.cursor = cursor.get<std::string>()});
    for (const auto& m : r["meetings"]) seen.push_back(m);
    cursor = r["next_cursor"];
    if (cursor.is_null()) break;
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["id"], "mtg-3");
  EXPECT_EQ(seen[0]["title"], big_title.substr(0, 200));
  EXPECT_EQ(seen[1]["id"], "mtg-2");
  EXPECT_EQ(seen[1]["participants"], nlohmann::json::array());
  EXPECT_EQ(seen[1]["title"], "Weekly sync");
  EXPECT_EQ(seen[2]["participants"], nlohmann::json::parse(R"(["Ana"])"));
  // By offset too.
  auto by_offset = list({});
  EXPECT_EQ(by_offset["returned"], 1);
  EXPECT_EQ(by_offset["next_offset"], 1);
}

TEST_F(ListMeetings, ShortenCutsOnACharacterBoundary) {
  std::string title = "a";
  while (title.size() < 300) title += "€";  // 3 bytes each: byte 200 falls inside one
  nlohmann::json s{{"title", title}, {"participants", {"x"}}};
  shorten_summary(s);
  // One byte for the a plus 66 signs of 3 bytes make 199; a 67th would end at byte 202, over the
  // limit of 200.
  EXPECT_EQ(s["title"].get<std::string>().size(), 199u);
  EXPECT_EQ(s["participants"], nlohmann::json::array());
}

// Keyset paging while another connection records and deletes meetings: every meeting that
// survives the walk is listed exactly once.
TEST_F(ListMeetings, KeysetWalkSurvivesConcurrentChanges) {
  // Six pages list mtg-30 down to mtg-07 while mtg-01 to mtg-06 are deleted, so the seventh has
  // nothing to list. New meetings start above 10'000, ahead of the cursor, and stay out of the
  // walk; with offsets each would shift the rows and repeat one.
  for (int i = 1; i <= 30; ++i) add({.id = fmt::format("mtg-{:02}", i), .started_at = i * 10});
  auto writer = managers::history::open_connection(server_.db_path);
  ASSERT_TRUE(writer);
  std::multiset<std::string> seen;
  std::set<std::string> deleted;
  nlohmann::json cursor = nullptr;
  int page = 0;
  do {
    auto r = list(cursor.is_null() ? ListParams{.limit = 4} : ListParams{.limit = 4, .cursor = cursor.get<std::string>()});
    for (const auto& m : r["meetings"]) seen.insert(m["id"].get<std::string>());
    cursor = r["next_cursor"];
    // Between pages: a newer meeting arrives, one not yet listed and one already listed go away.
    ++page;
    ASSERT_TRUE(writer->execute("INSERT INTO meetings (id, title, started_at, duration_ms, source, status) VALUES (?1, 't', ?2, 0, 'r', 'ready')",
                                fmt::format("mtg-new-{}", page), 10'000 + page));
    const std::string gone = fmt::format("mtg-{:02}", page);  // old ones, listed last
    ASSERT_TRUE(writer->execute("DELETE FROM meetings WHERE id = ?1", gone));
    deleted.insert(gone);
  } while (!cursor.is_null() && page < 50);
  for (int i = 1; i <= 30; ++i) {
    const std::string id = fmt::format("mtg-{:02}", i);
    // Only a meeting deleted before its turn may be absent. One deleted after it was listed still
    // has to count once.
    if (deleted.contains(id) && !seen.contains(id)) continue;
    EXPECT_EQ(seen.count(id), 1u) << id;
  }
  for (const auto& id : seen) EXPECT_EQ(seen.count(id), 1u) << id;
  EXPECT_GT(seen.size(), 15u);
}

TEST_F(ListMeetings, PageStatementUsesTheStartedAtIndex) {
  auto db = managers::history::open_connection(server_.db_path);
  ASSERT_TRUE(db);
  // The statement is written out here, not taken from list_meetings, so the two have to be kept
  // alike by hand. Column 3 of a plan row is the text that names the index used.
  auto plan = db->prepare(
      "EXPLAIN QUERY PLAN SELECT id, title, started_at, duration_ms, source, participants FROM meetings WHERE status "
      "!= 'recording' AND (started_at < ?1 OR (started_at = ?1 AND id < ?2)) ORDER BY started_at DESC, id DESC LIMIT ?3");
  ASSERT_TRUE(plan) << plan.error().message;
  std::string details;
  while (plan->step().value_or(false)) details += plan->get<std::string>(3).value_or("") + "\n";
  EXPECT_NE(details.find("idx_meetings_started_at"), std::string::npos) << details;
}

TEST_F(ListMeetings, MissingDatabaseIsAnInternalError) {
  server_.db_path = env_.root() / "nowhere" / "history.db";
  auto r = list_meetings(server_, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, -32603);
  EXPECT_TRUE(r.error().message.starts_with("open corpus db: ")) << r.error().message;
}

}  // namespace
}  // namespace orvalo::mcp_server
