// The history sync commands through the dispatcher, as the web interface calls them.
#include "commands/sync/sync_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_harness.h"

namespace orvalo::commands {
namespace {

using harness::Harness;
using nlohmann::json;
using settings::RecordingRetentionPeriod;

json entry(std::int64_t timestamp, const std::string& text, const std::string& kind = "dictation") {
  return {{"id", 999},
          {"file_name", "orvalo-" + std::to_string(timestamp)},
          {"timestamp", timestamp},
          {"saved", false},
          {"title", "a title"},
          {"transcription_text", text},
          {"post_processed_text", nullptr},
          {"post_process_prompt", nullptr},
          {"is_agent", false},
          {"agent_response", nullptr},
          {"app_bundle_id", "org.example.Mail"},
          {"app_name", nullptr},
          {"kind", kind}};
}

json restored(const std::string& synced_from, std::int64_t timestamp, const std::string& text,
              const std::string& kind = "dictation") {
  json e = entry(timestamp, text, kind);
  e.erase("id");
  e["synced_from"] = synced_from;
  return e;
}

std::vector<std::string> texts_of(const json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["transcription_text"]);
  return out;
}

TEST(SyncCommands, EntriesSinceATime) {
  Harness h;
  h.set_retention(RecordingRetentionPeriod::Never);
  h.insert_row(10, "ten");
  h.insert_row(30, "thirty meeting", "meeting");
  h.insert_row(20, "twenty restored", "dictation", false, "cloud:1");
  h.insert_row(40, "forty conversation", "dictation", false, std::nullopt, true);

  struct Case {
    std::int64_t since;
    std::vector<std::string> texts;
  };
  const std::vector<std::string> all = {"forty conversation", "thirty meeting", "twenty restored", "ten"};
  const Case cases[] = {
      {40, {}},
      {1'000'000, {}},
      {25, {"forty conversation", "thirty meeting"}},
      {10, {"forty conversation", "thirty meeting", "twenty restored"}},
      {0, all},
      {-5, all},
  };
  for (const auto& c : cases) EXPECT_EQ(texts_of(h.ok("get_history_entries_since", {{"sinceTimestamp", c.since}})), c.texts) << c.since;

  // Rows in the HistoryEntry form, NULL columns as null.
  const auto first = h.ok("get_history_entries_since", {{"sinceTimestamp", 35}}).at(0);
  EXPECT_EQ(first["timestamp"], 40);
  EXPECT_EQ(first["is_agent"], true);
  EXPECT_TRUE(first["post_processed_text"].is_null());
  EXPECT_EQ(first["kind"], "dictation");
  EXPECT_TRUE(h.error("get_history_entries_since", {{"sinceTimestamp", 1.5}}).starts_with("invalid args `sinceTimestamp`"));
  EXPECT_EQ(h.error("get_history_entries_since", json::object()),
            "command get_history_entries_since missing required key sinceTimestamp");
}

TEST(SyncCommands, InsertChecksInOrderAndAcceptsTheExactLimits) {
  Harness h;
  h.set_retention(RecordingRetentionPeriod::Never);
  const std::string text_limit(100'000, 't'), text_over(100'001, 't');
  const std::string title_limit(1'000, 'h'), title_over(1'001, 'h');
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"text and title over", [&](json& e) { e["transcription_text"] = text_over; e["title"] = title_over; },
       "Transcription text exceeds maximum length"},
      {"title over, bad time", [&](json& e) { e["title"] = title_over; e["timestamp"] = 0; }, "Title exceeds maximum length"},
      {"time 0", [](json& e) { e["timestamp"] = 0; }, "Invalid timestamp"},
      {"time negative, polish over", [&](json& e) { e["timestamp"] = -1; e["post_processed_text"] = text_over; },
       "Invalid timestamp"},
      {"polish over", [&](json& e) { e["post_processed_text"] = text_over; }, "Post-processed text exceeds maximum length"},
      {"exact limits", [&](json& e) { e["transcription_text"] = text_limit; e["title"] = title_limit; e["post_processed_text"] = text_limit; }, ""},
      {"long answer and prompt", [&](json& e) { e["agent_response"] = text_over + text_over; e["post_process_prompt"] = text_over; }, ""},
  };
  std::int64_t rows = 0;
  for (const auto& c : cases) {
    json e = entry(100, "words");
    c.change(e);
    if (c.error.empty()) {
      EXPECT_TRUE(h.ok("insert_synced_history_entry", {{"entry", e}}).is_null()) << c.name;
      ++rows;
    } else {
      EXPECT_EQ(h.error("insert_synced_history_entry", {{"entry", e}}), c.error) << c.name;
    }
    EXPECT_EQ(h.count(), rows) << c.name;
  }
  EXPECT_EQ(h.updates(), 0u);  // no event for a synced row
}

TEST(SyncCommands, InsertNormalisesTheKindAndAddsARowEveryTime) {
  Harness h;
  h.set_retention(RecordingRetentionPeriod::Never);
  struct Case {
    json kind;  // null here: the key is left out
    const char* stored;
  };
  const Case cases[] = {{"meeting", "dictation"}, {"read_aloud", "read_aloud"}, {"Read_Aloud", "dictation"},
                        {"dictation", "dictation"}, {"quick_ask", "dictation"}, {nullptr, "dictation"}};
  for (const auto& c : cases) {
    json e = entry(100, "kind test");
    if (c.kind.is_null()) e.erase("kind");
    else e["kind"] = c.kind;
    ASSERT_TRUE(h.ok("insert_synced_history_entry", {{"entry", e}}).is_null()) << c.kind;
    EXPECT_EQ(h.db().query_value<std::string>("SELECT kind FROM transcription_history ORDER BY id DESC LIMIT 1").value(),
              c.stored)
        << c.kind;
  }
  // The same entry twice: two rows with new ids, no synced_from.
  json e = entry(200, "twice");
  ASSERT_TRUE(h.ok("insert_synced_history_entry", {{"entry", e}}).is_null());
  ASSERT_TRUE(h.ok("insert_synced_history_entry", {{"entry", e}}).is_null());
  EXPECT_EQ(h.count("transcription_text = 'twice'"), 2);
  EXPECT_EQ(h.count("id = 999"), 0);
  EXPECT_EQ(h.count("synced_from IS NOT NULL"), 0);
  EXPECT_EQ(h.ok("get_restored_history_ids"), json::array());
  EXPECT_EQ(h.updates(), 0u);
  // Every column as sent.
  auto row = h.ok("get_history_entries_since", {{"sinceTimestamp", 150}}).at(0);
  EXPECT_EQ(row["file_name"], "orvalo-200");
  EXPECT_EQ(row["app_bundle_id"], "org.example.Mail");
  EXPECT_EQ(row["title"], "a title");
}

TEST(SyncCommands, EntriesAreDecodedStrictly) {
  Harness h;
  const std::string prefix = "invalid args `entry` for command `insert_synced_history_entry`: ";
  struct Case {
    std::string entry_text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"id":1,"file_name":"f","timestamp":5,"saved":false,"title":"t","transcription_text":"x","is_agent":false,"kind":null})",
       prefix + "invalid type: null, expected a string"},
      {R"({"id":1,"file_name":"f","timestamp":5,"saved":false,"title":"t","transcription_text":"x","is_agent":false,"title":"u"})",
       prefix + "duplicate field `title`"},
      {R"({"id":1,"file_name":"f","timestamp":5.5,"saved":false,"title":"t","transcription_text":"x","is_agent":false})",
       prefix + "invalid type: floating point `5.5`, expected i64"},
      {R"({"id":1,"file_name":"f","timestamp":5,"saved":false,"title":"t","is_agent":false})",
       prefix + "missing field `transcription_text`"},
      // Optional fields may be missing; unknown keys are ignored.
      {R"({"id":1,"file_name":"f","timestamp":5,"saved":false,"title":"t","transcription_text":"x","is_agent":false,"extra":[1]})", ""},
      // The array of the values in field order; `kind` may be left off its end.
      {R"([1,"f",5,false,"t","x",null,null,false,null,null,null,"read_aloud"])", ""},
      {R"([1,"f",5,false,"t","x",null,null,false,null,null,null])", ""},
      {R"([1,"f",5,false,"t","x",null,null,false,null,null])",
       prefix + "invalid length 11, expected struct HistoryEntry with 13 elements"},
      {R"([1,"f",5,false,"t","x",null,null,false,null,null,null,"dictation",1])",
       prefix + "invalid length 14, expected fewer elements in array"},
  };
  std::int64_t rows = 0;
  for (const auto& c : cases) {
    const std::string payload = R"({"entry":)" + c.entry_text + "}";
    auto r = h.call_text("insert_synced_history_entry", payload);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.entry_text << ": " << r.json;
      ++rows;
    } else {
      EXPECT_EQ(h.error_of(r, "insert_synced_history_entry"), c.error) << c.entry_text;
    }
    EXPECT_EQ(h.count(), rows) << c.entry_text;
  }
  EXPECT_EQ(h.db().query_value<std::string>("SELECT kind FROM transcription_history WHERE id = 2").value(), "read_aloud");
}

TEST(SyncCommands, ImportFiltersAndCountsNewRows) {
  Harness h;
  h.set_retention(RecordingRetentionPeriod::Never);
  json bad_answer = restored("s:5", 50, "long answer");
  bad_answer["agent_response"] = std::string(100'001, 'a');
  json limits = restored(std::string(300, 's'), 60, std::string(100'000, 'x'));
  limits["title"] = std::string(1'000, 'h');
  limits["post_processed_text"] = std::string(100'000, 'p');
  limits["agent_response"] = std::string(100'000, 'a');
  json long_from = restored(std::string(301, 's'), 61, "from over");
  json long_polish = restored("s:7", 62, "polish over");
  long_polish["post_processed_text"] = std::string(100'001, 'p');
  json long_title = restored("s:8", 63, "title over");
  long_title["title"] = std::string(1'001, 'h');
  const json entries = json::array({
      restored("s:1", 10, "kept one"),
      restored("s:2", 0, "time zero"),
      restored("s:3", 20, "a meeting", "meeting"),
      bad_answer,
      restored("s:4", 30, "kept read", "read_aloud"),
      restored("s:1", 40, "same synced_from again"),
      limits,
      long_from,
      long_polish,
      long_title,
      restored("s:9", -3, "negative time"),
      restored("s:10", 70, "upper kind", "Dictation"),
  });
  EXPECT_EQ(h.ok("import_restored_history", {{"entries", entries}}), 3);
  EXPECT_EQ(h.texts(), (std::vector<std::string>{"kept one", "kept read", std::string(100'000, 'x')}));
  EXPECT_EQ(h.updates(), 1u);
  EXPECT_EQ(h.db().query_value<std::string>("SELECT synced_from FROM transcription_history WHERE timestamp = 30").value(),
            "s:4");

  // The same list again: nothing new, no event.
  EXPECT_EQ(h.ok("import_restored_history", {{"entries", entries}}), 0);
  EXPECT_EQ(h.updates(), 1u);
  // An empty list: 0, no event.
  EXPECT_EQ(h.ok("import_restored_history", {{"entries", json::array()}}), 0);
  EXPECT_EQ(h.updates(), 1u);

  // The restored ids are the new row ids, not the synced_from values, and no inserted row.
  ASSERT_TRUE(h.ok("insert_synced_history_entry", {{"entry", entry(80, "inserted")}}).is_null());
  const auto local = h.insert_row(90, "local");
  auto ids = h.ok("get_restored_history_ids").get<std::vector<std::int64_t>>();
  std::sort(ids.begin(), ids.end());
  std::vector<std::int64_t> imported;
  for (const auto& e : h.ok("get_history_entries_since", {{"sinceTimestamp", 0}}))
    if (e["transcription_text"] != "inserted" && e["transcription_text"] != "local") imported.push_back(e["id"]);
  std::sort(imported.begin(), imported.end());
  ASSERT_EQ(imported.size(), 3u);
  EXPECT_EQ(ids, imported);
  EXPECT_EQ(std::find(ids.begin(), ids.end(), local), ids.end());
}

TEST(SyncCommands, ImportDecodesStrictlyAndAcceptsTheArrayForm) {
  Harness h;
  const std::string prefix = "invalid args `entries` for command `import_restored_history`: ";
  struct Case {
    std::string entries;
    std::string answer;  // "ok N" or the error
  };
  const Case cases[] = {
      {R"([["a:1","f",5,false,"t","x",null,null,false,null,null,null,"dictation"]])", "ok 1"},
      {R"([{"synced_from":"a:2","file_name":"f","timestamp":5,"saved":false,"title":"t","transcription_text":"x","is_agent":false,"kind":"dictation","synced_from":"a:3"}])",
       prefix + "duplicate field `synced_from`"},
      {R"([{"synced_from":"a:2","file_name":"f","timestamp":5,"saved":false,"title":"t","transcription_text":"x","is_agent":false,"kind":null}])",
       prefix + "invalid type: null, expected a string"},
      {R"([{"synced_from":"a:2","file_name":"f","timestamp":5,"saved":false,"title":"t","transcription_text":"x","is_agent":false}])",
       prefix + "missing field `kind`"},
      {R"([{"synced_from":"a:2","file_name":"f","timestamp":5.0,"saved":false,"title":"t","transcription_text":"x","is_agent":false,"kind":"dictation"}])",
       prefix + "invalid type: floating point `5.0`, expected i64"},
      {R"([["a:4","f",5,false,"t","x",null,null,false,null,null,null]])",
       prefix + "invalid length 12, expected struct RestoredHistoryEntry with 13 elements"},
      {R"({"synced_from":"a:5"})", prefix + "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = h.call_text("import_restored_history", R"({"entries":)" + c.entries + "}");
    if (c.answer.starts_with("ok ")) {
      EXPECT_TRUE(r.ok) << c.entries << ": " << r.json;
      EXPECT_EQ("ok " + r.json, c.answer) << c.entries;
    } else {
      EXPECT_EQ(h.error_of(r, "import_restored_history"), c.answer) << c.entries;
    }
  }
  EXPECT_EQ(h.count(), 1);
}

TEST(SyncCommands, AFailedStatementRollsTheWholeImportBack) {
  Harness h;
  h.exec(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON transcription_history WHEN NEW.title = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  json boom = restored("b:3", 30, "third");
  boom["title"] = "boom";
  const json entries = json::array({restored("b:1", 10, "first"), restored("b:2", 20, "second"), boom});
  EXPECT_EQ(h.error("import_restored_history", {{"entries", entries}}), "refused by the test");
  EXPECT_EQ(h.count(), 0);
  EXPECT_EQ(h.updates(), 0u);
  // The connection was closed and the database is usable again.
  EXPECT_EQ(h.ok("import_restored_history", {{"entries", json::array({restored("b:1", 10, "first")})}}), 1);
}

TEST(SyncCommands, RetentionNeverRemovesRestoredRows) {
  Harness h;
  h.set_retention(RecordingRetentionPeriod::PreserveLimit, 1);
  json entries = json::array();
  for (int i = 1; i <= 4; ++i) entries.push_back(restored("r:" + std::to_string(i), i, "restored " + std::to_string(i)));
  EXPECT_EQ(h.ok("import_restored_history", {{"entries", entries}}), 4);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.ok("insert_synced_history_entry", {{"entry", entry(10 + i, "synced")}}).is_null());
  ASSERT_TRUE(h.history->cleanup_old_entries());
  EXPECT_EQ(h.count("synced_from IS NOT NULL"), 4);
  EXPECT_EQ(h.count("synced_from IS NULL"), 1);  // inserted rows are local rows to retention
}

TEST(SyncCommands, HistorySyncIdIsClaimedOnce) {
  Harness h;
  EXPECT_TRUE(h.ok("get_history_sync_id").is_null());
  EXPECT_EQ(h.ok("claim_history_sync_id", {{"candidate", "first-id"}}), "first-id");
  EXPECT_EQ(h.ok("claim_history_sync_id", {{"candidate", "second-id"}}), "first-id");
  EXPECT_EQ(h.ok("get_history_sync_id"), "first-id");

  Harness empty;
  EXPECT_EQ(empty.ok("claim_history_sync_id", {{"candidate", ""}}), "");  // not validated
  EXPECT_EQ(empty.ok("get_history_sync_id"), "");
  EXPECT_EQ(empty.ok("claim_history_sync_id", {{"candidate", "later"}}), "");
}

TEST(SyncCommands, DatabaseFailuresAnswerSqlitesMessage) {
  Harness h;
  h.exec("DROP TABLE sync_meta");
  EXPECT_EQ(h.error("get_history_sync_id"), "no such table: sync_meta");
  EXPECT_EQ(h.error("claim_history_sync_id", {{"candidate", "x"}}), "no such table: sync_meta");
  Harness none(false);
  EXPECT_TRUE(none.error("get_restored_history_ids").starts_with("state not managed for field `historyManager`"));
}

}  // namespace
}  // namespace orvalo::commands
