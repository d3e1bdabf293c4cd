/*
 * Runs the history manager against real SQLite files in temporary folders and checks what each
 * operation leaves in the rows, the recovery pointer, the emitted events and the runtime state.
 * Most tests build a HistoryFixture, call the manager and read the result back through a separate
 * connection. The fixture runs background tasks inline and uses a fake clock, so timestamps and
 * event counts can be compared exactly. Two tests create the manager themselves, one to supply an
 * icon callback and one to measure SQLite before, during and after the manager's life.
 */
#include "managers/history/manager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "history/history_fixture.h"
#include "logging/log.h"
#include "status/runtime_state.h"
#include "support/temp_env.h"

namespace orvalo::managers::history {
namespace {

using testing::HistoryFixture;
using namespace std::chrono_literals;

// Optional fields keep NULL apart from an empty string, so the defaulted comparison notices when
// one is stored in place of the other.
struct RowText {
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  std::optional<std::string> app_bundle_id;
  std::optional<std::string> app_name;
  bool operator==(const RowText&) const = default;
};

RowText row_of(const HistoryFixture& f, std::int64_t id) {
  auto d = f.db();
  auto stmt = d.prepare(
      "SELECT transcription_text, post_processed_text, post_process_prompt, app_bundle_id, app_name "
      "FROM transcription_history WHERE id = ?1");
  // Bind positions count from 1 while the result columns read below count from 0. The id must
  // exist, or the step yields no row and the check fails.
  EXPECT_TRUE(stmt->bind(1, id));
  EXPECT_TRUE(stmt->step().value());
  return {stmt->get<std::string>(0).value(), stmt->get<std::optional<std::string>>(1).value(),
          stmt->get<std::optional<std::string>>(2).value(), stmt->get<std::optional<std::string>>(3).value(),
          stmt->get<std::optional<std::string>>(4).value()};
}

TEST(HistoryManager, SavedDictationsAndWhatRecoveryHandsBack) {
  struct Case {
    std::string name;
    DictationRecord record;
    RecoveryDictation recovered;
  };
  const TargetApp editor{"org.example.Editor", "Editor", std::nullopt};
  // Recovery hands back the polished text when there is one, and the raw text beside it only when
  // the two differ: "same text" polished to "same text" gives no second value.
  const Case cases[] = {
      {"no polish", {"raw words", std::nullopt, std::nullopt, std::nullopt}, {"raw words", std::nullopt}},
      {"polished", {"um raw words", "Raw words.", "the prompt", editor}, {"Raw words.", "um raw words"}},
      {"polish equals raw", {"same text", "same text", "p", std::nullopt}, {"same text", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case leaves a single row in the table, which is why the queries below need
    // no WHERE clause and exactly one event is expected.
    HistoryFixture f;
    ASSERT_TRUE(f.history->save_dictation(c.record));
    auto d = f.db();
    const auto id = d.query_value<std::int64_t>("SELECT MAX(id) FROM transcription_history").value();
    EXPECT_EQ(f.pointer(), id);
    const RowText expected{c.record.raw_text, c.record.post_processed_text, c.record.post_process_prompt,
                           c.record.app ? c.record.app->bundle_id : std::nullopt,
                           c.record.app ? c.record.app->name : std::nullopt};
    EXPECT_EQ(row_of(f, id), expected);
    EXPECT_EQ(d.query_value<std::string>("SELECT file_name FROM transcription_history").value(),
              "orvalo-" + std::to_string(f.now()));
    EXPECT_EQ(d.query_value<std::string>("SELECT kind FROM transcription_history").value(), "dictation");
    EXPECT_EQ(f.history->recovery_dictation().value(), std::optional<RecoveryDictation>(c.recovered));
    EXPECT_EQ(f.updates(), 1u);
    EXPECT_EQ(f.emitter->events().front().window, "main");
    EXPECT_TRUE(f.emitter->events().front().payload.is_null());
    // The snapshot is reached without the fixture, so it outlives each case; it has to show this
    // case's text, polished if available, and not the one before.
    EXPECT_EQ(status::snapshot()->last_text, std::optional<std::string>(c.recovered.text));
    // The target application's icon record comes with it.
    EXPECT_EQ(f.history->has_app_icon("org.example.Editor").value(), false);
    // Saving with a target application adds a row to app_icons even though no icon is known yet.
    // has_app_icon therefore reports on the icon, not on the row.
    EXPECT_EQ(d.query_value<std::int64_t>("SELECT COUNT(*) FROM app_icons").value(), c.record.app ? 1 : 0);
  }
}

TEST(HistoryManager, AFailedInsertStoresNothingAndKeepsTheTextForRecovery) {
  HistoryFixture f;
  ASSERT_TRUE(f.history->save_dictation({"first words"}));
  const auto first = f.pointer();
  ASSERT_TRUE(first);
  // The trigger aborts the insert inside SQLite, so the save fails at the write itself, and its
  // message becomes the error text checked below.
  f.exec("CREATE TRIGGER refuse BEFORE INSERT ON transcription_history BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  auto failed = f.history->save_dictation({"lost words", std::string("Lost words.")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "refused");
  EXPECT_EQ(f.texts(), std::vector<std::string>{"first words"});
  // The pointer still names the first row: a failed insert must not move it.
  EXPECT_EQ(f.pointer(), first);
  EXPECT_EQ(f.updates(), 1u);  // only the first save's
  // The manager holds the failed text in memory and prefers it to the pointed row; otherwise
  // "first words" would come back here.
  EXPECT_EQ(f.history->recovery_dictation().value(),
            std::optional<RecoveryDictation>(RecoveryDictation{"Lost words.", "lost words"}));
  // The runtime state already showed the text before the write.
  EXPECT_EQ(status::snapshot()->last_text, std::optional<std::string>("Lost words."));

  // The next successful write empties the slot.
  f.exec("DROP TRIGGER refuse;");
  // If the held text survived this save, recovery would go on returning "Lost words." in place of
  // the newer dictation.
  ASSERT_TRUE(f.history->save_dictation({"third words"}));
  EXPECT_EQ(f.history->recovery_dictation().value(),
            std::optional<RecoveryDictation>(RecoveryDictation{"third words", std::nullopt}));
}

TEST(HistoryManager, RuntimeStateShowsTwoHundredCharactersCutOnACharacterBoundary) {
  HistoryFixture f;
  std::string long_text;
  // 250 characters make 500 bytes, so a limit counted in bytes and one counted in characters give
  // different results.
  for (int i = 0; i < 250; ++i) long_text += "\xC3\xA9";  // "é", two bytes each
  ASSERT_TRUE(f.history->save_dictation({long_text}));
  auto state = status::snapshot();
  ASSERT_TRUE(state && state->last_text);
  // 200 characters of two bytes each are 400 bytes. A cut at 200 bytes would leave 100 characters.
  EXPECT_EQ(state->last_text->size(), 400u);
  EXPECT_EQ(*state->last_text, long_text.substr(0, 400));
  EXPECT_TRUE(state->last_text_at);
  // The whole text is in the database.
  EXPECT_EQ(f.texts(), std::vector<std::string>{long_text});
}

TEST(HistoryManager, TwoSavesInOneSecondGiveTwoRowsWithTheSameName) {
  HistoryFixture f;
  ASSERT_TRUE(f.history->save_dictation({"one"}));
  // The fake clock has not moved, so both saves derive file name and title from the same second.
  // Code that needs one particular dictation must go by id, since the name is not unique.
  ASSERT_TRUE(f.history->save_dictation({"two"}));
  auto d = f.db();
  EXPECT_EQ(f.count(), 2);
  EXPECT_EQ(d.query_value<std::int64_t>("SELECT COUNT(DISTINCT file_name) FROM transcription_history").value(), 1);
  EXPECT_EQ(d.query_value<std::int64_t>("SELECT COUNT(DISTINCT title) FROM transcription_history").value(), 1);
  EXPECT_EQ(f.updates(), 2u);
}

TEST(HistoryManager, LatestEntryFollowsTheRecoveryPointer) {
  HistoryFixture f;
  // With retention off, rows disappear only through the explicit delete below.
  f.set_retention(settings::RecordingRetentionPeriod::Never);
  ASSERT_TRUE(f.history->save_dictation({"local dictation"}));
  const auto local = *f.pointer();
  // Newer rows: a synced dictation, a conversation and a read-aloud.
  const auto synced = f.insert_row(f.now() + 100, "synced dictation", "dictation", false, "other:7");
  f.insert_row(f.now() + 200, "a conversation", "dictation", false, std::nullopt, true);
  const auto read = f.insert_row(f.now() + 300, "read aloud", "read_aloud");

  auto d = f.db();
  // With true the pointer wins over three newer rows; with false the newest row of any kind is
  // taken, here the read-aloud at +300.
  EXPECT_EQ(HistoryManager::latest_entry(d, true).value()->id, local);
  EXPECT_EQ(HistoryManager::latest_entry(d, false).value()->id, read);
  EXPECT_EQ(f.history->latest_of_kind().value()->id, read);

  // The pointed row deleted: the newest local-or-synced dictation, never the conversation.
  ASSERT_TRUE(f.history->delete_rows(std::vector<std::int64_t>{local}));
  // Deleting leaves the pointer naming a row that no longer exists, so a lookup has to cope with a
  // missing target.
  EXPECT_EQ(f.pointer(), local);
  // The fallback takes the synced row at +100. It passes over the read-aloud at +300 by kind and
  // the conversation at +200 by its is_agent flag, since that row's kind is also "dictation".
  EXPECT_EQ(HistoryManager::latest_entry(d, true).value()->id, synced);
  EXPECT_EQ(f.history->recovery_dictation().value(),
            std::optional<RecoveryDictation>(RecoveryDictation{"synced dictation", std::nullopt}));
}

TEST(HistoryManager, EmptyHistoryHasNothingToRecover) {
  HistoryFixture f;
  // An empty history is a successful result that holds no entry, not an error.
  EXPECT_EQ(f.history->recovery_dictation().value(), std::nullopt);
  EXPECT_EQ(f.history->latest_of_kind().value(), std::nullopt);
  auto d = f.db();
  EXPECT_EQ(HistoryManager::latest_entry(d, false).value(), std::nullopt);
}

TEST(HistoryManager, IconWritesKeepWhatANewWriteLacks) {
  HistoryFixture f;
  struct Row {
    std::optional<std::string> name, icon;
    std::int64_t updated_at;
    bool operator==(const Row&) const = default;
  };
  // Reads through a new connection each time and expects the row to exist, so it is not used for
  // org.example.C.
  auto row = [&](const std::string& bundle) {
    auto d = f.db();
    auto stmt = d.prepare("SELECT app_name, icon_data_url, updated_at FROM app_icons WHERE bundle_id = ?1");
    EXPECT_TRUE(stmt->bind(1, bundle));
    EXPECT_TRUE(stmt->step().value());
    return Row{stmt->get<std::optional<std::string>>(0).value(), stmt->get<std::optional<std::string>>(1).value(),
               stmt->get<std::int64_t>(2).value()};
  };
  const std::string icon = "data:image/png;base64,AAAA";
  const std::int64_t t0 = f.now();
  ASSERT_TRUE(f.history->upsert_app_icon("org.example.A", std::string("Alpha"), icon));
  EXPECT_EQ(row("org.example.A"), (Row{"Alpha", icon, t0}));
  EXPECT_TRUE(f.history->has_app_icon("org.example.A").value());

  f.clock.advance(10s);
  // A missing argument means "leave the stored value", not "clear it": the new name replaces Alpha
  // while the icon stays.
  ASSERT_TRUE(f.history->upsert_app_icon("org.example.A", std::string("Alpha 2"), std::nullopt));
  EXPECT_EQ(row("org.example.A"), (Row{"Alpha 2", icon, t0 + 10}));  // icon kept, time refreshed

  f.clock.advance(10s);
  ASSERT_TRUE(f.history->upsert_app_icon("org.example.A", std::nullopt, std::string("data:image/png;base64,BBBB")));
  EXPECT_EQ(row("org.example.A"), (Row{"Alpha 2", "data:image/png;base64,BBBB", t0 + 20}));  // name kept

  // With neither value given, a row is still created with both columns NULL.
  ASSERT_TRUE(f.history->upsert_app_icon("org.example.B", std::nullopt, std::nullopt));
  EXPECT_EQ(row("org.example.B"), (Row{std::nullopt, std::nullopt, t0 + 20}));
  // B has a row without an icon and C has no row; both answer false.
  EXPECT_FALSE(f.history->has_app_icon("org.example.B").value());
  EXPECT_FALSE(f.history->has_app_icon("org.example.C").value());
}

// Builds its own manager because the fixture sets no extract_app_icon callback. The vector is
// declared before the manager, so it outlives the callback that refers to it.
TEST(HistoryManager, IconCaptureAsksTheMainThreadOnlyWithoutAStoredIcon) {
  testing::TempEnv env;
  std::filesystem::create_directories(env.data_home() / "acct");
  std::vector<std::pair<std::string, std::int64_t>> asked;
  HistoryManagerDeps deps;
  deps.settings = std::make_shared<testing::MemorySettings>();
  // Running tasks inline means each request has been recorded before the comparison at the end.
  deps.spawn = [](std::function<void()> task) { task(); };
  deps.extract_app_icon = [&](std::string bundle, std::int64_t pid) { asked.emplace_back(bundle, pid); };
  auto history = HistoryManager::create(env.data_home() / "acct", std::move(deps)).value();
  ASSERT_TRUE(history->upsert_app_icon("org.example.Known", std::nullopt, std::string("data:image/png;base64,AA")));
  // Its icon was stored above, so this call must leave no request; the process ids 10 and 11 show
  // which call got through.
  history->capture_app_icon("org.example.Known", 10);
  history->capture_app_icon("org.example.New", 11);
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::int64_t>>{{"org.example.New", 11}}));
}

TEST(HistoryManager, MeetingRowUpsertKeepsSavedAndTimestamp) {
  HistoryFixture f;
  ASSERT_TRUE(f.history->upsert_by_file_name("mtg-1", "Weekly sync", "zoom", 1'700'000'000));
  EXPECT_EQ(f.updates(), 1u);
  // Sets the flag behind the manager's back, so the second upsert has something to lose if it
  // rewrote the whole row.
  f.exec("UPDATE transcription_history SET saved = 1");
  ASSERT_TRUE(f.history->upsert_by_file_name("mtg-1", "Weekly sync (renamed)", "upload", 1'800'000'000));
  EXPECT_EQ(f.updates(), 2u);
  auto d = f.db();
  auto stmt = d.prepare("SELECT title, transcription_text, app_name, saved, timestamp, kind FROM transcription_history");
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get<std::string>(0).value(), "Weekly sync (renamed)");
  EXPECT_EQ(stmt->get<std::string>(1).value(), "Weekly sync (renamed)");
  EXPECT_EQ(stmt->get<std::string>(2).value(), "upload");
  EXPECT_TRUE(stmt->get<bool>(3).value());
  // The second call passed 1'800'000'000, yet the first timestamp stays. Title, text and source
  // follow the newer call.
  EXPECT_EQ(stmt->get<std::int64_t>(4).value(), 1'700'000'000);
  EXPECT_EQ(stmt->get<std::string>(5).value(), "meeting");
  // No second row is left to read, so the repeated name updated the existing row and did not
  // insert another.
  EXPECT_FALSE(stmt->step().value());
  // A dictation that happens to carry the meeting's name is not a meeting row.
  f.insert_row(5, "dictation named like a meeting");
  f.exec("UPDATE transcription_history SET file_name = 'mtg-2' WHERE kind = 'dictation'");
  ASSERT_TRUE(f.history->upsert_by_file_name("mtg-2", "Second", "zoom", 7));
  // The match needs both the file name and the meeting kind. "mtg-2" already belongs to a
  // dictation, so a second meeting row is inserted and the dictation keeps its text.
  EXPECT_EQ(f.count("kind = 'meeting'"), 2);
  EXPECT_EQ(f.count("transcription_text = 'dictation named like a meeting'"), 1);
}

TEST(HistoryManager, ConversationRowIsCompactJson) {
  HistoryFixture f;
  const auto id = f.history->save_agent_conversation("what is \"2+2\"?", "4\nfour", std::string("claude:abc")).value();
  auto d = f.db();
  auto entry = HistoryManager::latest_entry(d, false).value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->id, id);
  // Inside this raw string \" and \n are JSON escapes, a backslash and a letter, while the answer
  // passed in held a real line break. The comparison is on exact text, so key order and the lack
  // of spaces count too.
  EXPECT_EQ(entry->agent_response, std::optional<std::string>(R"([{"question":"what is \"2+2\"?","answer":"4\nfour"}])"));
  EXPECT_EQ(entry->transcription_text, "what is \"2+2\"?");
  EXPECT_TRUE(entry->is_agent);
  // A conversation shares its kind with spoken dictations; is_agent is what separates them, and a
  // query by kind alone returns both.
  EXPECT_EQ(entry->kind, "dictation");
  EXPECT_EQ(entry->file_name, "agent-" + std::to_string(f.now()));
  EXPECT_EQ(d.query_value<std::string>("SELECT agent_session FROM transcription_history").value(), "claude:abc");
  EXPECT_EQ(f.updates(), 1u);
  // Text that is not UTF-8 cannot break the JSON.
  const std::pair<std::string, std::string> odd{"bad \xff byte", "ok"};
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, encoded as EF BF BD, and the
  // text around it is kept.
  EXPECT_EQ(conversation_json(std::span(&odd, 1)), "[{\"question\":\"bad \xEF\xBF\xBD byte\",\"answer\":\"ok\"}]");
}

// A NULL column becomes a JSON null, which equals a default-constructed json. Text that is not
// JSON makes the parse throw.
nlohmann::json conversation_of(const HistoryFixture& f, std::int64_t id) {
  auto d = f.db();
  auto text = d.query_value<std::optional<std::string>>("SELECT agent_response FROM transcription_history WHERE id = ?1", id)
                  .value();
  return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

TEST(HistoryManager, QuickAskTurns) {
  using nlohmann::json;
  // Builds the expected turn as a parsed value, so these comparisons ignore spacing and key order.
  auto turn = [](const char* q, const char* a) { return json{{"question", q}, {"answer", a}}; };
  {
    SCOPED_TRACE("a new conversation remembers its row, then turns are appended");
    HistoryFixture f;
    f.agent_session = AgentSession{"codex", "s-1"};
    // No id means a new conversation. The call returns nothing; the new row's id arrives through
    // the remember callback.
    f.history->save_quick_ask_turn(std::nullopt, "first?", "one");
    ASSERT_TRUE(f.remembered_row);
    const auto id = *f.remembered_row;
    f.clock.advance(30s);
    // The second turn has no session to offer, which shows below that appending keeps the stored
    // "codex:s-1" and does not blank it.
    f.agent_session.reset();
    f.history->save_quick_ask_turn(id, "second?", "two");
    EXPECT_EQ(conversation_of(f, id), json::array({turn("first?", "one"), turn("second?", "two")}));
    auto d = f.db();
    EXPECT_EQ(d.query_value<std::string>("SELECT agent_session FROM transcription_history").value(), "codex:s-1");
    // The row's timestamp moves to the latest turn, 30 seconds after the first.
    EXPECT_EQ(d.query_value<std::int64_t>("SELECT timestamp FROM transcription_history").value(), f.now());
    EXPECT_EQ(f.updates(), 2u);
  }
  {
    SCOPED_TRACE("a missing row changes nothing and still announces");
    HistoryFixture f;
    const auto other = f.insert_row(1, "unrelated");
    // No row has this id. Appending updates an existing row and must neither create one nor touch
    // its neighbour.
    f.history->append_quick_ask_turn(other + 5, "q", "a");
    EXPECT_EQ(f.count(), 1);
    EXPECT_EQ(conversation_of(f, other), json());
    EXPECT_EQ(f.updates(), 1u);
  }
  {
    SCOPED_TRACE("NULL starts a new array; plain text becomes the first turn");
    HistoryFixture f;
    const auto empty = f.insert_row(1, "asked first", "dictation", false, std::nullopt, true);
    f.history->append_quick_ask_turn(empty, "q", "a");
    EXPECT_EQ(conversation_of(f, empty), json::array({turn("q", "a")}));
    const auto plain = f.insert_row(1, "asked first", "dictation", false, std::nullopt, true);
    // An answer that is not JSON cannot be extended as an array, so it is wrapped first, with the
    // row's transcription text "asked first" as its question.
    f.exec("UPDATE transcription_history SET agent_response = 'an old plain answer' WHERE id = " + std::to_string(plain));
    f.history->append_quick_ask_turn(plain, "next?", "yes");
    EXPECT_EQ(conversation_of(f, plain),
              json::array({turn("asked first", "an old plain answer"), turn("next?", "yes")}));
  }
}

TEST(HistoryManager, QuickAskTurnOnALockedDatabaseLeavesTheRowUntouched) {
  HistoryFixture f;
  const auto id = f.history->save_agent_conversation("q1", "a1", std::nullopt).value();
  const auto before = conversation_of(f, id);
  const auto events = f.updates();
  // Must exist before the append, because the call returns nothing and its failure shows only in
  // the log.
  logging::LogCapture capture;
  {
    auto holder = f.db();
    // IMMEDIATE takes the write lock at once; a plain BEGIN would hold nothing until its first
    // write, and the append would succeed.
    ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));  // another writer holds the lock past the busy timeout
    f.history->append_quick_ask_turn(id, "q2", "a2");
    ASSERT_TRUE(holder.exec("ROLLBACK"));
  }
  EXPECT_TRUE(capture.contains("Failed to append Quick Ask turn: database is locked"));
  EXPECT_EQ(conversation_of(f, id), before);
  // A failed write announces nothing, unlike the append to a missing row, where the statement
  // succeeds without changing a row.
  EXPECT_EQ(f.updates(), events);
}

TEST(RecordingTitle, LocalTimeInEnglishOrTheFallback) {
  struct Case {
    const char* tz;
    std::int64_t timestamp;
    std::string title;
  };
  // Day and hour are padded with a space to two places, hence the double gaps. EST5 is five hours
  // behind UTC, so 0 falls at 7 PM the day before. The range runs from the first second of year 1
  // to the last second of year 9999; one second beyond either end gives the fallback with the raw
  // number.
  const Case cases[] = {
      {"UTC0", 0, "January  1, 1970 - 12:00AM"},
      {"UTC0", 1'700'000'000, "November 14, 2023 - 10:13PM"},
      {"EST5", 0, "December 31, 1969 -  7:00PM"},
      {"UTC0", 253'402'300'799, "December 31, 9999 - 11:59PM"},
      {"UTC0", 253'402'300'800, "Recording 253402300800"},
      {"UTC0", -62'135'596'800, "January  1, 0001 - 12:00AM"},
      {"UTC0", -62'135'596'801, "Recording -62135596801"},
      {"UTC0", 1'000'000'000'000'000, "Recording 1000000000000000"},
  };
  testing::TempEnv env;
  for (const auto& c : cases) {
    env.set("TZ", std::string(c.tz));
    // The C library may keep the zone it read earlier, so the changed TZ needs this call to take
    // effect.
    tzset();
    EXPECT_EQ(recording_title(c.timestamp), c.title) << c.tz << " " << c.timestamp;
  }
}


namespace keep_open {

// SQLite logs SQLITE_NOTICE_RECOVER_WAL each time a connection rebuilds a write-ahead log's index
// from the log itself; the process-wide log handler can only be set while SQLite is shut down.
std::atomic<int> g_rebuilds{0};
void count_rebuilds(void*, int code, const char*) {
  // The handler receives every SQLite log message, so other codes have to be left out of the
  // count.
  if (code == SQLITE_NOTICE_RECOVER_WAL) g_rebuilds.fetch_add(1);
}
// SQLite must have no open connection when it is shut down, so create the counter before the first
// connection and let it go after the last.
struct RebuildCounter {
  RebuildCounter() { install(&count_rebuilds); }
  ~RebuildCounter() { install(nullptr); }
  static void install(void (*handler)(void*, int, const char*)) {
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_LOG, handler, nullptr);
    sqlite3_initialize();
  }
};

// One short-lived connection that writes (a dictation's row), then one that reads, as the
// application's operations do; the number of index rebuilds the reader made.
int rebuilds_of_a_later_reader(const std::filesystem::path& db_path, int n) {
  {
    // The inner block closes the writer before the count starts, so the reader finds the file as a
    // finished operation leaves it and the writer's own rebuild is not counted.
    auto db = open_connection(db_path).value();
    EXPECT_TRUE(db.execute("INSERT INTO transcription_history (file_name, timestamp, transcription_text, title) "
                           "VALUES (?1, ?2, 'words', 'title')",
                           "orvalo-" + std::to_string(n), std::int64_t{n}));
  }
  const int before = g_rebuilds.load();
  auto db = open_connection(db_path).value();
  // n is also the number of rows already present, so calls on one database must pass 0, 1, 2 and
  // so on: n = 3 expects 4 rows.
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM transcription_history").value(), n + 1);
  return g_rebuilds.load() - before;
}

}  // namespace keep_open

TEST(HistoryManager, KeepsTheLogsIndexForItsShortLivedConnections) {
  // Declared first so that it is destroyed last, after the manager and the connections have
  // closed.
  keep_open::RebuildCounter counter;
  testing::TempEnv env;
  const auto folder = env.root() / "accounts" / "1";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(open_history_database(folder));
  const auto db_path = database_path(folder);
  // Without a manager every operation that finds the file closed reads the whole log again.
  EXPECT_EQ(keep_open::rebuilds_of_a_later_reader(db_path, 0), 1);
  {
    // Empty dependencies are enough, since the test needs only the connection that the manager
    // keeps open.
    auto manager = HistoryManager::create(folder, {});
    ASSERT_TRUE(manager);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(keep_open::rebuilds_of_a_later_reader(db_path, n), 0) << n;
    // The idle connection blocks neither a writer nor a full checkpoint.
    auto db = open_connection(db_path).value();
    // The first result column is the busy flag: 0 means no other connection held the checkpoint
    // back. TRUNCATE then cuts the log file to zero bytes, as the size check confirms.
    auto busy = db.query_value<std::int64_t>("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, 0);
    EXPECT_EQ(std::filesystem::file_size(db_path.string() + "-wal"), 0u);
  }
  // Once the manager is gone the file is closed again.
  EXPECT_EQ(keep_open::rebuilds_of_a_later_reader(db_path, 4), 1);
}

}  // namespace
}  // namespace orvalo::managers::history
