#include "commands/history/history_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <deque>
#include <nlohmann/json.hpp>

#include "commands/dispatch/dispatcher.h"
#include "commands/command_harness.h"
#include "core/json/codec.h"

namespace orvalo::commands {
namespace {

using settings::RecordingRetentionPeriod;
using harness::Harness;

TEST(HistoryCommands, ListsCountsAndIcons) {
  Harness h;
  EXPECT_EQ(h.ok("get_history_entries"), nlohmann::json::array());
  EXPECT_EQ(h.ok("count_dictations"), 0);
  EXPECT_EQ(h.ok("list_app_icons"), nlohmann::json::array());

  h.set_retention(RecordingRetentionPeriod::Never);
  h.insert_row(10, "older");
  h.insert_row(30, "synced", "dictation", false, "sync:1");
  h.insert_row(20, "conversation", "dictation", false, std::nullopt, true);
  h.insert_row(40, "read", "read_aloud");
  ASSERT_TRUE(h.history->upsert_app_icon("org.example.A", std::string("Alpha"), std::string("data:image/png;base64,A")));

  auto entries = h.ok("get_history_entries");
  ASSERT_EQ(entries.size(), 4u);
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e["transcription_text"]);
  EXPECT_EQ(order, (std::vector<std::string>{"read", "synced", "conversation", "older"}));
  // The 13 fields in their declared order.
  std::vector<std::string> keys;
  const auto ordered = nlohmann::ordered_json::parse(h.call("get_history_entries").json);
  for (const auto& [k, v] : ordered[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "file_name", "timestamp", "saved", "title", "transcription_text",
                                            "post_processed_text", "post_process_prompt", "is_agent", "agent_response",
                                            "app_bundle_id", "app_name", "kind"}));
  EXPECT_EQ(h.ok("count_dictations"), 2);
  EXPECT_EQ(h.ok("list_app_icons"),
            nlohmann::json::parse(R"([{"bundle_id":"org.example.A","app_name":"Alpha","icon_data_url":"data:image/png;base64,A"}])"));
}

// The answer is written straight from the rows: it must be, byte for byte, the records'
// encoding, whatever the texts hold, and a row the records cannot read fails it the same way.
TEST(HistoryCommands, TheListAnswerIsTheRecordsEncodedByteForByte) {
  Harness h;
  h.set_retention(RecordingRetentionPeriod::Never);
  struct Row {
    std::string text;
    std::optional<std::string> polished, prompt, response, bundle, app;
    bool saved, agent;
  };
  const std::vector<Row> rows = {
      {"plain", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},
      {"quote \" back \\ slash / tab\t new\nline \x01 bell\x07", "polished \"yes\"", "prompt\r", std::nullopt,
       "org.example.A", "Alpha", true, false},
      {"gr\xC3\xBC\xC3\x9F \xE2\x80\x94 \xF0\x9F\x8E\x99 \xE2\x80\xA8", std::nullopt, std::nullopt,
       "an answer", std::nullopt, "\xC3\x9C", false, true},
      {"bad \xFF\xFE bytes \xC3", "cut \xE2\x80", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
       false},
      {std::string(5000, 'w'), std::string(70, 'p'), std::string(), std::string(), std::string(), std::string(), true,
       true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    auto d = h.db();
    ASSERT_TRUE(d.execute(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
        "post_processed_text, post_process_prompt, is_agent, agent_response, app_bundle_id, app_name) "
        "VALUES (?1, ?2, ?3, 'T\"itle', ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        "orvalo-" + std::to_string(i), static_cast<std::int64_t>(i), r.saved, r.text, r.polished, r.prompt, r.agent,
        r.response, r.bundle, r.app));
  }
  auto records = get_history_entries(History{h.history});
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), rows.size());
  auto answer = h.call("get_history_entries");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, core::json::encode(*records));

  // A title stored as bytes rather than text: both paths refuse the listing with the same error.
  h.exec("UPDATE transcription_history SET title = X'7469746C65' WHERE timestamp = 3");
  auto refused = get_history_entries(History{h.history});
  ASSERT_FALSE(refused);
  EXPECT_EQ(h.error("get_history_entries"), refused.error());
  EXPECT_NE(refused.error().find("title"), std::string::npos);
}

TEST(HistoryCommands, ToggleAndDelete) {
  Harness h;
  const auto id = h.insert_row(10, "words");
  auto saved = [&] { return h.db().query_value<bool>("SELECT saved FROM transcription_history WHERE id = ?1", id).value(); };

  EXPECT_TRUE(h.ok("toggle_history_entry_saved", {{"id", id}}).is_null());
  EXPECT_TRUE(saved());
  EXPECT_TRUE(h.ok("toggle_history_entry_saved", {{"id", id}}).is_null());
  EXPECT_FALSE(saved());
  EXPECT_EQ(h.updates(), 2u);

  EXPECT_EQ(h.error("toggle_history_entry_saved", {{"id", id + 100}}), "Query returned no rows");
  EXPECT_EQ(h.updates(), 2u);

  EXPECT_TRUE(h.ok("delete_history_entry", {{"id", id + 100}}).is_null());
  EXPECT_EQ(h.updates(), 3u);
  EXPECT_EQ(h.count(), 1);
  EXPECT_TRUE(h.ok("delete_history_entry", {{"id", id}}).is_null());
  EXPECT_EQ(h.count(), 0);
  EXPECT_EQ(h.updates(), 4u);
  // Wrong argument form: refused before the body runs.
  EXPECT_TRUE(h.error("delete_history_entry", {{"id", "seven"}}).starts_with("invalid args `id` for command `delete_history_entry`"));
}

TEST(HistoryCommands, ClearKeepsMeetingRowsAndGivesTheSpaceBack) {
  Harness h;
  std::string big(200'000, 'x');
  for (int i = 0; i < 3; ++i) h.insert_row(i, big);
  // Read-aloud rows and rows without a kind go too: only meetings stay. The column is made to allow
  // NULL first, as in a history file that did not come from this schema.
  h.insert_row(3, "read aloud", "read_aloud");
  // The partial index on meeting rows names the column, so it is made again around the change.
  h.exec("DROP INDEX idx_history_meeting_file;"
         "ALTER TABLE transcription_history RENAME COLUMN kind TO kind_before;"
         "ALTER TABLE transcription_history ADD COLUMN kind TEXT;"
         "UPDATE transcription_history SET kind = kind_before;"
         "ALTER TABLE transcription_history DROP COLUMN kind_before;"
         "CREATE INDEX idx_history_meeting_file ON transcription_history(file_name) WHERE kind = 'meeting';");
  const auto kindless = h.insert_row(4, "kind-less");
  h.exec("UPDATE transcription_history SET kind = NULL WHERE id = " + std::to_string(kindless));
  ASSERT_EQ(h.count("kind IS NULL"), 1);
  h.insert_row(5, "meeting one", "meeting");
  h.insert_row(6, "meeting two", "meeting");
  auto pages = [&] { return h.db().query_value<std::int64_t>("PRAGMA page_count").value(); };
  h.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto before = pages();

  EXPECT_EQ(h.ok("clear_history"), 5);
  EXPECT_EQ(h.texts(), (std::vector<std::string>{"meeting one", "meeting two"}));
  EXPECT_EQ(h.updates(), 1u);
  EXPECT_LT(pages(), before / 2);  // VACUUM ran
}

// Where the bytes of history.db and its companions hold `text`, by file suffix.
std::vector<std::string> files_holding(const Harness& h, std::string_view text) {
  std::vector<std::string> found;
  const auto db = managers::history::database_path(h.folder).string();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    if (orvalo::testing::read_file(db + suffix).find(text) != std::string::npos) found.push_back(std::string("history.db") + suffix);
  return found;
}

TEST(HistoryCommands, ClearLeavesTheClearedTextInNoFileOfTheDatabase) {
  // Whether the dictation had already been copied from the log into the file before the clear.
  for (const bool copied_first : {false, true}) {
    SCOPED_TRACE(copied_first ? "copied into the file first" : "only in the log");
    Harness h;
    h.set_retention(RecordingRetentionPeriod::Never);
    const std::string secret = "zq-cleared-dictation-4711";
    ASSERT_TRUE(h.history->save_dictation({.raw_text = secret, .post_processed_text = secret + " polished"}));
    h.insert_row(1, "meeting zq-kept-meeting", "meeting");
    if (copied_first) h.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_FALSE(files_holding(h, secret).empty());

    EXPECT_EQ(h.ok("clear_history"), 1);
    EXPECT_EQ(files_holding(h, secret), std::vector<std::string>{});
    EXPECT_EQ(h.texts(), (std::vector<std::string>{"meeting zq-kept-meeting"}));
  }
}

TEST(HistoryCommands, SaveAgentConversationStoresOneTurn) {
  Harness h;
  const auto id = h.ok("save_agent_conversation", {{"userMessage", "hello?"}, {"agentResponse", "hi"}});
  auto entries = h.ok("get_history_entries");
  ASSERT_EQ(entries.size(), 1u);
  const auto& row = entries[0];
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["transcription_text"], "hello?");
  EXPECT_EQ(row["agent_response"], R"([{"question":"hello?","answer":"hi"}])");
  EXPECT_EQ(row["is_agent"], true);
  EXPECT_EQ(row["kind"], "dictation");
  EXPECT_EQ(row["saved"], false);
  EXPECT_EQ(row["file_name"], "agent-" + std::to_string(h.now()));
  EXPECT_EQ(h.updates(), 1u);
}

TEST(HistoryCommands, RetentionSettings) {
  Harness h;
  h.set_retention(RecordingRetentionPeriod::Never, 5);
  const int writes = h.settings->writes();
  EXPECT_EQ(h.error("update_recording_retention_period", {{"period", "Days3"}}), "Invalid retention period: Days3");
  EXPECT_EQ(h.settings->writes(), writes);
  EXPECT_EQ(h.settings->get_settings().recording_retention_period, RecordingRetentionPeriod::Never);

  // An old row goes when the age rule arrives, and the list change is announced.
  h.insert_row(h.now() - 4 * 86'400, "four days old");
  h.insert_row(h.now(), "today");
  EXPECT_TRUE(h.ok("update_recording_retention_period", {{"period", "days3"}}).is_null());
  EXPECT_EQ(h.settings->get_settings().recording_retention_period, RecordingRetentionPeriod::Days3);
  EXPECT_EQ(h.texts(), std::vector<std::string>{"today"});
  EXPECT_EQ(h.updates(), 1u);
  // Nothing removed: nothing announced.
  EXPECT_TRUE(h.ok("update_recording_retention_period", {{"period", "months3"}}).is_null());
  EXPECT_EQ(h.updates(), 1u);

  // Limit 0 under the count rule: every unsaved local dictation goes, with one event.
  EXPECT_TRUE(h.ok("update_recording_retention_period", {{"period", "preserve_limit"}}).is_null());
  h.insert_row(h.now(), "second");
  h.insert_row(h.now(), "kept", "dictation", true);
  const auto events = h.updates();
  EXPECT_TRUE(h.ok("update_history_limit", {{"limit", 0}}).is_null());
  EXPECT_EQ(h.settings->get_settings().history_limit, 0u);
  EXPECT_EQ(h.texts(), std::vector<std::string>{"kept"});
  EXPECT_EQ(h.updates(), events + 1);
  EXPECT_TRUE(h.error("update_history_limit", {{"limit", -1}}).starts_with("invalid args `limit`"));
  EXPECT_TRUE(h.error("update_history_limit", {{"limit", 1.5}}).starts_with("invalid args `limit`"));
}

// The retention and limit commands change the settings in one update: a second writer that comes
// right after their read waits for their save, and both changes are kept. (Against a site that
// writes back a copy it read, the second writer is done at once and its change is overwritten.)
TEST(HistoryCommands, RetentionSettingsKeepAChangeMadeMeanwhile) {
  const std::pair<std::string, nlohmann::json> calls[] = {
      {"update_history_limit", {{"limit", 9}}}, {"update_recording_retention_period", {{"period", "weeks2"}}}};
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    Harness h;
    h.set_retention(RecordingRetentionPeriod::Never, 5);
    std::thread second;
    std::promise<void> saved;
    auto done = saved.get_future();
    h.settings->after_read(1, [&] {
      second = std::thread([&] {
        EXPECT_TRUE(h.settings->update_settings([](settings::AppSettings& s) { s.selected_language = "fr"; }));
        saved.set_value();
      });
      (void)done.wait_for(std::chrono::seconds(1));
    });
    EXPECT_TRUE(h.ok(command, args).is_null());
    ASSERT_TRUE(second.joinable());
    second.join();
    const auto after = h.settings->get_settings();
    EXPECT_EQ(after.selected_language, "fr");
    if (command == "update_history_limit") EXPECT_EQ(after.history_limit, 9u);
    else EXPECT_EQ(after.recording_retention_period, RecordingRetentionPeriod::Weeks2);
  }
}

TEST(HistoryCommands, RetentionFailureIsTheCommandsErrorAndTheSettingStays) {
  Harness h;
  h.set_retention(RecordingRetentionPeriod::Never);
  std::filesystem::rename(h.folder, h.folder.string() + ".moved");
  testing::write_file(h.folder, "not a folder");
  EXPECT_TRUE(h.ok("update_history_limit", {{"limit", 3}}).is_null());  // "never": the database is not opened
  EXPECT_FALSE(h.error("update_recording_retention_period", {{"period", "weeks2"}}).empty());
  EXPECT_EQ(h.settings->get_settings().recording_retention_period, RecordingRetentionPeriod::Weeks2);
  EXPECT_FALSE(h.error("get_history_entries").empty());
  EXPECT_EQ(h.updates(), 0u);
}

TEST(HistoryCommands, WithoutTheManagerEveryCommandAnswersTheStateError) {
  Harness h(false);
  const std::pair<std::string, nlohmann::json> calls[] = {
      {"get_history_entries", nlohmann::json::object()},
      {"count_dictations", nlohmann::json::object()},
      {"list_app_icons", nlohmann::json::object()},
      {"toggle_history_entry_saved", {{"id", 1}}},
      {"delete_history_entry", {{"id", 1}}},
      {"clear_history", nlohmann::json::object()},
      {"save_agent_conversation", {{"userMessage", "q"}, {"agentResponse", "a"}}},
      {"update_recording_retention_period", {{"period", "never"}}},
      {"update_history_limit", {{"limit", 1}}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(h.error(name, args), state_missing_error(name, "historyManager")) << name;
  }
  EXPECT_EQ(h.settings->writes(), 0);
}

}  // namespace
}  // namespace orvalo::commands

namespace orvalo::commands {
namespace {

// Paste again: the polished text when there is one, else what was heard, handed to the
// application's paste; a missing or empty entry pastes nothing and says why; the paste's own
// failure is the answer.
TEST(HistoryCommands, PasteAgainHandsTheEntrysTextToThePaste) {
  harness::Harness h;
  std::vector<std::string> pasted;
  std::optional<std::string> fail;
  h.state.manage(std::make_shared<HistoryPaste>(HistoryPaste{[&](const std::string& text) -> std::expected<void, std::string> {
    if (fail) return std::unexpected(*fail);
    pasted.push_back(text);
    return {};
  }}));
  const auto raw_only = h.insert_row(10, "what was heard");
  const auto polished = h.insert_row(20, "what was heard too");
  h.exec("UPDATE transcription_history SET post_processed_text = 'What was heard, polished.' WHERE id = " +
         std::to_string(polished));
  const auto empty_polish = h.insert_row(30, "raw words");
  h.exec("UPDATE transcription_history SET post_processed_text = '' WHERE id = " + std::to_string(empty_polish));
  const auto nothing = h.insert_row(40, "");

  struct Case {
    std::int64_t id;
    std::optional<std::string> pasted;  // nullopt: refused with `error`
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {raw_only, "what was heard", ""},
           {polished, "What was heard, polished.", ""},
           {empty_polish, "raw words", ""},
           {nothing, std::nullopt, std::string(kPasteEntryEmpty)},
           {9999, std::nullopt, std::string(kPasteEntryMissing)},
       }) {
    pasted.clear();
    auto r = h.call("paste_history_entry", {{"id", c.id}});
    if (c.pasted) {
      EXPECT_TRUE(r.ok) << c.id << ": " << r.json;
      EXPECT_EQ(pasted, std::vector<std::string>{*c.pasted}) << c.id;
    } else {
      EXPECT_EQ(h.error_of(r, "paste_history_entry"), c.error) << c.id;
      EXPECT_TRUE(pasted.empty()) << c.id;
    }
  }

  fail = "Failed to send paste keystroke";
  EXPECT_EQ(h.error("paste_history_entry", {{"id", raw_only}}), "Failed to send paste keystroke");
  EXPECT_EQ(h.texts().size(), 4u);  // nothing in the history changes
}

TEST(HistoryCommands, PasteAgainWithoutTheApplicationsPasteIsRefused) {
  harness::Harness h;
  const auto id = h.insert_row(10, "words");
  const std::string error = h.error("paste_history_entry", {{"id", id}});
  EXPECT_NE(error.find("historyPaste"), std::string::npos) << error;
}

}  // namespace
}  // namespace orvalo::commands
