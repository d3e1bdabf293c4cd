// The trigram index of the history's texts: a search through it finds exactly the rows a read of
// every row finds, and every writer of the table keeps it in step.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "history_fixture.h"
#include "managers/history/database.h"
#include "managers/history/page.h"

namespace orvalo::managers::history {
namespace {

using testing::HistoryFixture;

struct Row {
  std::int64_t timestamp = 0;
  std::string text;
  std::optional<std::string> polished;
  std::string title = "t";
  std::optional<std::string> app;
  std::optional<std::string> answer;
  std::string kind = "dictation";
  bool agent = false;
};

std::int64_t add(const HistoryFixture& f, const Row& r) {
  auto db = f.db();
  auto n = db.execute(
      "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text, post_processed_text, "
      "app_name, agent_response, kind, is_agent) VALUES ('f', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      r.timestamp, r.title, r.text, r.polished, r.app, r.answer, r.kind, r.agent);
  EXPECT_TRUE(n) << n.error().message;
  return db.last_insert_rowid();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

// The search as it reads without any index: every word in some field, ASCII words with ASCII
// letters folded, other words after full lower-casing of the word and of the row's texts.
bool holds(const Row& r, const std::string& word) {
  const std::vector<std::optional<std::string>> fields = {r.text, r.polished, r.title, r.app, r.answer};
  if (is_ascii(word)) {
    const std::string w = core::unicode_lower(word);
    for (const auto& field : fields) {
      if (!field) continue;
      std::string lower = *field;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (lower.find(w) != std::string::npos) return true;
    }
    return false;
  }
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? "\n" : "") + fields[i].value_or("");
  return core::unicode_lower(joined).find(core::unicode_lower(word)) != std::string::npos;
}

// The rows a read of every row finds, newest first.
std::vector<std::int64_t> expected_ids(const std::vector<Row>& rows, const std::vector<std::int64_t>& ids,
                                       const std::vector<std::string>& words) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (std::all_of(words.begin(), words.end(), [&](const std::string& w) { return holds(rows[i], w); }))
      order.push_back(i);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rows[a].timestamp != rows[b].timestamp) return rows[a].timestamp > rows[b].timestamp;
    return ids[a] > ids[b];
  });
  std::vector<std::int64_t> out;
  for (const auto i : order) out.push_back(ids[i]);
  return out;
}

std::vector<std::int64_t> found(const HistoryFixture& f, const std::vector<std::string>& words,
                                std::uint32_t* total = nullptr) {
  auto db = f.db();
  auto page = read_history_page(db, {.offset = 0, .limit = 1000, .words = words});
  EXPECT_TRUE(page) << page.error().message;
  if (!page) return {};
  if (total) *total = page->total;
  std::vector<std::int64_t> ids;
  for (const auto& e : page->entries) ids.push_back(e.id);
  return ids;
}

// SQLite's own comparison of the index with its content table; an error names the disagreement.
void expect_index_agrees(const HistoryFixture& f) {
  auto db = f.db();
  auto checked = db.exec(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('integrity-check', 1)", kHistoryTextIndex));
  EXPECT_TRUE(checked) << checked.error().message;
}

const std::vector<Row>& sample_rows() {
  static const std::vector<Row> rows = {
      {.timestamp = 10, .text = "Hello WORLD"},
      {.timestamp = 11, .text = "x", .title = "\u039F\u0394\u039F\u03A3 trip"},          // ΟΔΟΣ: final sigma
      {.timestamp = 12, .text = "\u0130stanbul in May"},                                // İstanbul: dotted capital I
      {.timestamp = 13, .text = "the \u212Aelvin scale"},                               // Kelvin sign
      {.timestamp = 14, .text = "50%_off \"quoted\" it's"},
      {.timestamp = 15, .text = "ab", .polished = "cd", .app = "Zed"},                  // words across fields
      {.timestamp = 16, .text = "Stra\u00DFe", .polished = "STRASSE"},
      {.timestamp = 17, .text = "q", .app = "Firefox", .answer = "[{\"q\":\"caf\u00E9 cr\u00E8me\"}]", .agent = true},
      {.timestamp = 18, .text = "na\u00EFve approach", .polished = "Na\u00CFVE APPROACH"},
      {.timestamp = 19, .text = "\u0414\u041E\u0411\u0420\u042B\u0419 \u0434\u0435\u043D\u044C"},  // ДОБРЫЙ день
      {.timestamp = 19, .text = "hello again", .kind = "read_aloud"},
      {.timestamp = 20, .text = "caf\u00C9 CR\u00C8ME", .kind = "meeting"},
      {.timestamp = 21, .text = "back\\slash and a%b"},
      {.timestamp = 22, .text = "under the TAP\u0130 arch"},                          // a dotted I after ASCII
  };
  return rows;
}

TEST(HistorySearchIndex, FindsExactlyTheRowsAReadOfEveryRowFinds) {
  HistoryFixture f;
  const auto& rows = sample_rows();
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) ids.push_back(add(f, r));

  const std::vector<std::vector<std::string>> searches = {
      {"hello"}, {"HELLO", "world"}, {"ell", "lo"}, {"hello", "zzz"},
      {"\u03BF\u03B4\u03BF\u03C2"}, {"\u039F\u0394\u039F\u03A3"}, {"\u03BF\u03B4\u03BF\u03C3"},  // οδος ΟΔΟΣ οδοσ
      {"i\u0307stanbul"}, {"istanbul"}, {"\u0130stanbul"}, {"stanbul"}, {"\u0130st"},
      {"kelvin"}, {"\u212Aelvin"}, {"\u212Aelvin", "scale"}, {"elvin"},
      {"50%"}, {"%_o"}, {"\"quoted\""}, {"it's"}, {"'"}, {"\""}, {"%"}, {"_"}, {"a%b"}, {"\\sl"}, {"k\\s"},
      {"abcd"}, {"b\ncd"}, {"ab"}, {"b"}, {"zed"}, {"ab", "zed"},
      {"strasse"}, {"stra\u00DFe"}, {"STRA\u00DFE"},
      {"caf\u00E9"}, {"CAF\u00C9"}, {"fire", "cr\u00E8me"}, {"caf"},
      {"na\u00EFve"}, {"NA\u00CFVE"}, {"na\u00EFve", "approach"},
      {"\u0434\u043E\u0431\u0440\u044B\u0439"}, {"\u0414\u0415\u041D\u042C"},  // добрый ДЕНЬ
      {"zz"}, {"again", "hello"}, {"\u00E9 cr"}, {"tapi\u0307"}, {"TAP\u0130"}, {"tapi"}, {"p\u0130 a"},
  };
  for (const auto& words : searches) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(words, " | ")));
    std::uint32_t total = 0;
    const auto want = expected_ids(rows, ids, words);
    EXPECT_EQ(found(f, words, &total), want);
    EXPECT_EQ(total, want.size());
  }
  // A few answers spelled out, so that the reading above is itself checked.
  EXPECT_EQ(found(f, {"\u03BF\u03B4\u03BF\u03C2"}), std::vector<std::int64_t>{ids[1]});
  EXPECT_EQ(found(f, {"i\u0307stanbul"}), std::vector<std::int64_t>{ids[2]});
  EXPECT_EQ(found(f, {"\u212Aelvin"}), std::vector<std::int64_t>{ids[3]});
  EXPECT_EQ(found(f, {"kelvin"}), std::vector<std::int64_t>{});  // LIKE folds ASCII letters alone
  EXPECT_EQ(found(f, {"%_o"}), std::vector<std::int64_t>{ids[4]});
  EXPECT_EQ(found(f, {"abcd"}), std::vector<std::int64_t>{});
  EXPECT_EQ(found(f, {"caf\u00E9"}), (std::vector<std::int64_t>{ids[11], ids[7]}));
  EXPECT_EQ(found(f, {"\u0434\u0435\u043D\u044C"}), std::vector<std::int64_t>{ids[9]});
  EXPECT_EQ(found(f, {"TAP\u0130"}), std::vector<std::int64_t>{ids[13]});
}

// The index decides which rows are read for a word of three characters or more, never for a
// shorter one: with one row taken out of the index by hand, a long word misses it, a short
// one finds it.
TEST(HistorySearchIndex, OnlyWordsOfThreeCharactersOrMoreAreAskedOfTheIndex) {
  HistoryFixture f;
  const auto shown = add(f, {.timestamp = 1, .text = "orbit of jupiter"});
  const auto hidden = add(f, {.timestamp = 2, .text = "orbit of saturn"});
  ASSERT_EQ(found(f, {"orbit"}), (std::vector<std::int64_t>{hidden, shown}));
  f.exec(fmt::format("INSERT INTO {0} ({0}, rowid, transcription_text, post_processed_text, title, app_name, "
                     "agent_response) SELECT 'delete', id, transcription_text, post_processed_text, title, app_name, "
                     "agent_response FROM transcription_history WHERE id = {1}",
                     kHistoryTextIndex, hidden));

  EXPECT_EQ(found(f, {"orbit"}), std::vector<std::int64_t>{shown});
  EXPECT_EQ(found(f, {"orbit", "of"}), std::vector<std::int64_t>{shown});
  EXPECT_EQ(found(f, {"of"}), (std::vector<std::int64_t>{hidden, shown}));
  EXPECT_EQ(found(f, {"sat\u00FC"}), std::vector<std::int64_t>{});       // "sat" from a word beyond ASCII
  EXPECT_EQ(found(f, {"\u00FCof"}), std::vector<std::int64_t>{});       // "of" only: no index piece
  EXPECT_EQ(found(f, {"ORBIT"}), std::vector<std::int64_t>{shown});
}

// Each kind of write the application makes keeps the index equal to its rows, and a search finds
// what the write left.
TEST(HistorySearchIndex, EveryWriterOfTheTableKeepsTheIndexInStep) {
  HistoryFixture f;
  f.set_retention(settings::RecordingRetentionPeriod::Never);
  const auto search = [&](const std::string& word) {
    std::uint32_t total = 0;
    (void)found(f, {word}, &total);
    return total;
  };

  ASSERT_TRUE(f.history->save_dictation({"plain walrus", std::string("Polished walrus."), std::nullopt,
                                          TargetApp{"org.example.Editor", "Gedit", std::nullopt}}));
  expect_index_agrees(f);
  EXPECT_EQ(search("walrus"), 1u);
  EXPECT_EQ(search("polished"), 1u);

  ASSERT_TRUE(f.history->save_read_aloud("a heron stood", std::nullopt));
  expect_index_agrees(f);
  EXPECT_EQ(search("heron"), 1u);

  ASSERT_TRUE(f.history->upsert_by_file_name("mtg-1", "Budget review", "zoom", 1'700'000'000));
  ASSERT_TRUE(f.history->upsert_by_file_name("mtg-1", "Roadmap review", "upload", 1'700'000'001));
  expect_index_agrees(f);
  EXPECT_EQ(search("budget"), 0u);
  EXPECT_EQ(search("roadmap"), 1u);

  const auto conversation = f.history->save_agent_conversation("ask the ferret", "an otter", std::nullopt);
  ASSERT_TRUE(conversation);
  f.history->append_quick_ask_turn(*conversation, "and the badger?", "a weasel");
  expect_index_agrees(f);
  EXPECT_EQ(search("weasel"), 1u);

  HistoryEntry synced;
  synced.file_name = "orvalo-9";
  synced.timestamp = 9;
  synced.title = "t";
  synced.transcription_text = "synced pelican";
  ASSERT_TRUE(f.history->insert_synced_entry(synced));
  RestoredHistoryEntry restored;
  restored.synced_from = "sync:1";
  restored.file_name = "orvalo-8";
  restored.timestamp = 8;
  restored.title = "t";
  restored.transcription_text = "restored flamingo";
  restored.kind = "dictation";
  ASSERT_TRUE(f.history->import_restored_entries(std::vector<RestoredHistoryEntry>{restored, restored}));
  expect_index_agrees(f);
  EXPECT_EQ(search("pelican"), 1u);
  EXPECT_EQ(search("flamingo"), 1u);

  // A change of a field the search does not read, then one of a text (the page's own statements).
  f.exec("UPDATE transcription_history SET saved = 1 WHERE transcription_text = 'plain walrus'");
  f.exec("UPDATE transcription_history SET post_processed_text = 'Edited seal.' WHERE transcription_text = 'plain walrus'");
  expect_index_agrees(f);
  EXPECT_EQ(search("polished"), 0u);
  EXPECT_EQ(search("seal"), 1u);

  const auto walrus = f.db().query_value<std::int64_t>(
      "SELECT id FROM transcription_history WHERE transcription_text = 'plain walrus'");
  ASSERT_TRUE(walrus);
  ASSERT_TRUE(f.history->delete_rows(std::vector<std::int64_t>{*walrus}));
  expect_index_agrees(f);
  EXPECT_EQ(search("walrus"), 0u);

  // Retention removes old rows, as the meeting library and "Clear history" do, with a DELETE.
  f.clock.advance(std::chrono::hours(24 * 400));
  f.set_retention(settings::RecordingRetentionPeriod::Days3);
  const auto removed = f.history->cleanup_old_entries();
  ASSERT_TRUE(removed);
  EXPECT_GT(*removed, 0u);
  expect_index_agrees(f);
  EXPECT_EQ(search("pelican"), 0u);
  EXPECT_EQ(search("flamingo"), 1u);
  f.exec("DELETE FROM transcription_history WHERE kind = 'meeting'");
  f.exec("DELETE FROM transcription_history WHERE kind IS NULL OR kind != 'meeting'");
  expect_index_agrees(f);
  EXPECT_EQ(f.count(), 0);
  EXPECT_EQ(search("roadmap") + search("pelican") + search("weasel"), 0u);
}

// A connection without any of this program's functions (a build from before the index, or
// another program on the file) writes through the triggers alone and keeps the index right.
TEST(HistorySearchIndex, AWriterThatKnowsNothingOfTheIndexKeepsItRight) {
  HistoryFixture f;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_path(f.folder).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const char* writes =
      "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) VALUES ('a', 1, 'Owl', 'tawny');"
      "INSERT INTO transcription_history (file_name, timestamp, title, transcription_text) VALUES ('b', 2, 'Lark', 'sky');"
      "UPDATE transcription_history SET transcription_text = 'barn' WHERE file_name = 'a';"
      "UPDATE transcription_history SET app_name = 'Nest' WHERE file_name = 'b';"
      "DELETE FROM transcription_history WHERE file_name = 'b';";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(raw, writes, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(raw);
  expect_index_agrees(f);
  EXPECT_EQ(found(f, {"tawny"}).size(), 0u);
  EXPECT_EQ(found(f, {"barn"}).size(), 1u);
  EXPECT_EQ(found(f, {"nest"}).size(), 0u);
}

// The pieces of a word beyond ASCII that the index is asked for assume that only two characters
// beyond ASCII lower-case into ASCII letters; this holds the assumption against the ICU in use.
TEST(HistorySearchIndex, OnlyTheDottedCapitalIAndTheKelvinSignLowerCaseIntoAscii) {
  std::vector<char32_t> into_ascii;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string utf8;
    if (cp < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      utf8 = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    const std::string lower = core::unicode_lower(utf8);
    if (std::any_of(lower.begin(), lower.end(), [](unsigned char c) { return c < 0x80; })) into_ascii.push_back(cp);
  }
  EXPECT_EQ(into_ascii, (std::vector<char32_t>{0x130, 0x212A}));
  EXPECT_EQ(core::unicode_lower("\u0130"), "i\u0307");
  EXPECT_EQ(core::unicode_lower("\u212A"), "k");
}

}  // namespace
}  // namespace orvalo::managers::history
