// One page of the history at a time: order, search, kinds, bounds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_harness.h"
#include "managers/history/page.h"

namespace orvalo::commands {
namespace {

using harness::Harness;
using settings::RecordingRetentionPeriod;

nlohmann::json page_args(std::uint64_t offset, std::uint64_t limit, std::optional<std::string> query = std::nullopt,
                         std::optional<std::string> kind = std::nullopt) {
  nlohmann::json args = {{"offset", offset}, {"limit", limit}};
  args["query"] = query ? nlohmann::json(*query) : nlohmann::json();
  args["kind"] = kind ? nlohmann::json(*kind) : nlohmann::json();
  return args;
}

std::vector<std::int64_t> ids_of(const nlohmann::json& page) {
  std::vector<std::int64_t> out;
  for (const auto& e : page["entries"]) out.push_back(e["id"].get<std::int64_t>());
  return out;
}

struct PagedHistory : Harness {
  PagedHistory() { set_retention(RecordingRetentionPeriod::Never); }
  std::int64_t row(std::int64_t timestamp, const std::string& text, const std::string& kind = "dictation",
                   bool agent = false) {
    return insert_row(timestamp, text, kind, false, std::nullopt, agent);
  }
};

TEST(HistoryPage, AnEmptyHistoryIsAnEmptyPage) {
  PagedHistory h;
  const auto page = h.ok("get_history_entries_page", page_args(0, 50));
  EXPECT_EQ(page, nlohmann::json::parse(R"({"total":0,"offset":0,"entries":[]})"));
  EXPECT_EQ(h.ok("get_history_entries_page", page_args(0, 50, "word"))["total"], 0);
  // The two optional arguments may be left out.
  EXPECT_EQ(h.ok("get_history_entries_page", {{"offset", 0}, {"limit", 1}})["total"], 0);
}

// Rows with the same time come in one fixed order, so that pages read one after another neither
// repeat nor skip a row, however the page size cuts through them.
TEST(HistoryPage, PagesFollowOneAnotherWithoutGapsOrRepeatsAmongEqualTimes) {
  PagedHistory h;
  std::vector<std::int64_t> expected;  // newest first: time descending, then id descending
  const auto older = h.row(5, "older");
  std::vector<std::int64_t> same;
  for (int i = 0; i < 7; ++i) same.push_back(h.row(20, "same " + std::to_string(i)));
  const auto newest = h.row(30, "newest");
  const auto oldest = h.row(1, "oldest");
  expected.push_back(newest);
  expected.insert(expected.end(), same.rbegin(), same.rend());
  expected.push_back(older);
  expected.push_back(oldest);

  for (std::uint64_t size : {1u, 2u, 3u, 4u, 10u, 500u}) {
    SCOPED_TRACE(size);
    std::vector<std::int64_t> read;
    for (std::uint64_t offset = 0; offset < expected.size(); offset += size) {
      const auto page = h.ok("get_history_entries_page", page_args(offset, size));
      EXPECT_EQ(page["total"], expected.size());
      EXPECT_EQ(page["offset"], offset);
      EXPECT_LE(page["entries"].size(), size);
      for (auto id : ids_of(page)) read.push_back(id);
    }
    EXPECT_EQ(read, expected);
  }
  // A row's fields are the list's own.
  const auto first = h.ok("get_history_entries_page", page_args(0, 1))["entries"][0];
  const auto whole = h.ok("get_history_entries");
  for (const auto& e : whole)
    if (e["id"] == newest) {
      EXPECT_EQ(first, e);
    }
}

TEST(HistoryPage, AnOffsetPastTheEndGivesNoRowsAndTheCount) {
  PagedHistory h;
  for (int i = 0; i < 5; ++i) h.row(i, "row");
  for (std::uint64_t offset : {5u, 6u, 1000000u}) {
    const auto page = h.ok("get_history_entries_page", page_args(offset, 10));
    EXPECT_TRUE(page["entries"].empty()) << offset;
    EXPECT_EQ(page["total"], 5) << offset;
    EXPECT_EQ(page["offset"], offset);
  }
  const auto tail = h.ok("get_history_entries_page", page_args(3, 10));
  EXPECT_EQ(tail["entries"].size(), 2u);
}

// The search text reaches the database as a parameter, with LIKE's wildcards made plain: each
// query finds exactly the rows holding all its words, whatever characters they are made of.
TEST(HistoryPage, SearchMatchesEveryWordLiterallyAndWithoutCase) {
  PagedHistory h;
  const auto percent = h.row(1, "a rise of 100% this year");
  const auto underscore = h.row(2, "call snake_case names");
  const auto quote = h.row(3, "it's a say \"hi\" moment");
  const auto backslash = h.row(4, R"(the path C:\temp\new)");
  const auto umlaut = h.row(5, "Über alles ÉTÉ");
  const auto plain = h.row(6, "one hundred percent snake case");
  const auto in_title = h.row(7, "nothing");
  h.exec("UPDATE transcription_history SET title = 'Quarterly Plan' WHERE id = " + std::to_string(in_title));
  const auto in_polish = h.row(8, "raw");
  h.exec("UPDATE transcription_history SET post_processed_text = 'Polished Gem' WHERE id = " + std::to_string(in_polish));
  const auto in_app = h.row(9, "typed");
  h.exec("UPDATE transcription_history SET app_name = 'Gedit' WHERE id = " + std::to_string(in_app));
  const auto in_answer = h.row(10, "question", "dictation", true);
  h.exec("UPDATE transcription_history SET agent_response = 'the ANSWER is 42' WHERE id = " + std::to_string(in_answer));

  struct Case {
    std::string query;
    std::vector<std::int64_t> found;  // newest first
  };
  const std::vector<Case> cases = {
      {"%", {percent}},
      {"100%", {percent}},
      {"_", {underscore}},
      {"snake_case", {underscore}},
      {"'", {quote}},
      {"it's", {quote}},
      {"\"hi\"", {quote}},
      {"\\", {backslash}},
      {R"(C:\temp\new)", {backslash}},
      {"über été", {umlaut}},
      {"ÜBER", {umlaut}},
      {"alles ÜBER", {umlaut}},
      {"ALLES été", {umlaut}},
      {"SNAKE Hundred", {plain}},
      {"snake", {plain, underscore}},
      {"snake 100%", {}},
      {"quarterly", {in_title}},
      {"polished gem", {in_polish}},
      {"gedit", {in_app}},
      // a word is looked for in one field at a time, up to its last character
      {"plangedit", {}},
      {"plan", {in_title}},
      {"dit", {in_app}},
      {"PLAN gedit", {}},
      {"case", {plain, underscore}},
      {"ssnake", {}},
      {"names ", {underscore}},
      {"call snake_case names!", {}},
      {"answer 42", {in_answer}},
      // words in any order, however the search orders them for its tests
      {"is the 42 answer", {in_answer}},
      {"été über ALLES", {umlaut}},
      {"été alles über Über", {umlaut}},
      {"percent 100 snake", {}},
      {"case hundred SNAKE one", {plain}},
      {"'); DROP TABLE transcription_history; --", {}},
      {"  ", {in_answer, in_app, in_polish, in_title, plain, umlaut, backslash, quote, underscore, percent}},
  };
  for (const auto& c : cases) {
    const auto page = h.ok("get_history_entries_page", page_args(0, 100, c.query));
    EXPECT_EQ(ids_of(page), c.found) << c.query;
    EXPECT_EQ(page["total"], c.found.size()) << c.query;
  }
  EXPECT_EQ(h.count(), 10);
  // The count is of the matches, however few the page shows.
  const auto cut = h.ok("get_history_entries_page", page_args(1, 1, "snake"));
  EXPECT_EQ(ids_of(cut), (std::vector<std::int64_t>{underscore}));
  EXPECT_EQ(cut["total"], 2);
}

TEST(HistoryPage, PatternsEscapeTheWildcards) {
  using managers::history::contains_pattern;
  EXPECT_EQ(contains_pattern("ab"), "%ab%");
  EXPECT_EQ(contains_pattern("A%b_c\\"), R"(%a\%b\_c\\%)");
  EXPECT_EQ(contains_pattern("'\""), "%'\"%");
}

TEST(HistoryPage, AKindKeepsOnlyItsRows) {
  PagedHistory h;
  const auto dictation = h.row(1, "d");
  const auto read = h.row(2, "r", "read_aloud");
  const auto meeting = h.row(3, "m", "meeting");
  const auto conversation = h.row(4, "c", "dictation", true);
  struct Case {
    std::optional<std::string> kind;
    std::vector<std::int64_t> found;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {conversation, meeting, read, dictation}},
      {"dictation", {dictation}},
      {"read_aloud", {read}},
      {"meeting", {meeting}},
      {"conversation", {conversation}},
  };
  for (const auto& c : cases) {
    const auto page = h.ok("get_history_entries_page", page_args(0, 10, std::nullopt, c.kind));
    EXPECT_EQ(ids_of(page), c.found) << c.kind.value_or("(all)");
    EXPECT_EQ(page["total"], c.found.size());
  }
  EXPECT_EQ(ids_of(h.ok("get_history_entries_page", page_args(0, 10, "c", "conversation"))),
            (std::vector<std::int64_t>{conversation}));
  EXPECT_TRUE(h.ok("get_history_entries_page", page_args(0, 10, "c", "read_aloud"))["entries"].empty());
}

// The list without a search is read another way than a search's (its count and page straight
// from the list's order): both give the same rows in the same order, page after page, for every
// kind, when the search matches every row.
TEST(HistoryPage, APageWithoutASearchIsTheSamePageAsASearchMatchingEveryRow) {
  PagedHistory h;
  const std::vector<std::string> kinds = {"dictation", "read_aloud", "meeting"};
  for (int i = 0; i < 23; ++i) {
    // times repeat (three rows a second) and kinds and conversations are mixed
    h.row(100 - i / 3, "every row " + std::to_string(i), kinds[i % 3], i % 5 == 0);
  }
  for (const std::optional<std::string> kind :
       {std::optional<std::string>(), std::optional<std::string>("dictation"), std::optional<std::string>("read_aloud"),
        std::optional<std::string>("meeting"), std::optional<std::string>("conversation")}) {
    const auto everything = h.ok("get_history_entries_page", page_args(0, 500, "every", kind));
    ASSERT_GT(everything["total"].get<int>(), 0) << kind.value_or("(all)");
    for (std::uint64_t size : {1u, 2u, 5u}) {
      for (std::uint64_t offset = 0; offset <= everything["total"].get<std::uint64_t>() + 1; offset += size) {
        SCOPED_TRACE(kind.value_or("(all)") + " offset " + std::to_string(offset) + " size " + std::to_string(size));
        const auto plain = h.ok("get_history_entries_page", page_args(offset, size, std::nullopt, kind));
        const auto searched = h.ok("get_history_entries_page", page_args(offset, size, "every", kind));
        EXPECT_EQ(plain, searched);
        EXPECT_EQ(plain["total"], everything["total"]);
      }
    }
  }
}

TEST(HistoryPage, BadArgumentsAreRefusedInWords) {
  PagedHistory h;
  h.row(1, "row");
  struct Case {
    nlohmann::json args;
    std::string error;  // the start of the refusal
  };
  const std::vector<Case> cases = {
      {page_args(0, 0), "A page of history holds 1 to 500 rows, not 0."},
      {page_args(0, 501), "A page of history holds 1 to 500 rows, not 501."},
      {page_args(0, 10, std::nullopt, "dictations"), "That is not a kind of history row: the kinds are dictation,"},
      {page_args(0, 10, std::nullopt, ""), "That is not a kind of history row"},
      {page_args(0, 10, std::string(1001, 'a')), "A history search is at most 1000 characters long."},
      {page_args(0, 10, "a b c d e f g h i j k l m n o p q r s t u"), "A history search holds at most 20 words."},
      {{{"offset", -1}, {"limit", 10}}, "invalid args `offset` for command `get_history_entries_page`"},
      {{{"offset", 0}, {"limit", "ten"}}, "invalid args `limit` for command `get_history_entries_page`"},
      {{{"limit", 10}}, "command get_history_entries_page missing required key offset"},
  };
  for (const auto& c : cases) {
    const auto error = h.error("get_history_entries_page", c.args);
    EXPECT_TRUE(error.starts_with(c.error)) << c.args.dump() << " -> " << error;
  }
  // The bounds themselves are served.
  EXPECT_EQ(h.ok("get_history_entries_page", page_args(0, 500))["total"], 1);
  EXPECT_EQ(h.ok("get_history_entries_page", page_args(0, 1, std::string(1000, 'a')))["total"], 0);
  EXPECT_EQ(h.ok("get_history_entries_page", page_args(0, 1, "a b c d e f g h i j k l m n o p q r s t"))["total"], 0);
  EXPECT_EQ(h.updates(), 0u);
}

TEST(HistoryPage, ADatabaseErrorIsAnswered) {
  PagedHistory h;
  h.row(1, "row");
  h.exec("UPDATE transcription_history SET title = X'7469746C65'");
  const auto error = h.error("get_history_entries_page", page_args(0, 10));
  EXPECT_NE(error.find("title"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvalo::commands
