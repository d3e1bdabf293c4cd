/*
 * Checks how meeting rows become structs and JSON text, and how meeting ids become folder names.
 * The fixture gives each database test a migrated file of its own; raw SQL goes in through one
 * connection, and the functions under test then open the same file by path. The row tests separate
 * damage that empties one field from damage that fails the whole load. The remaining tests need no
 * database: they pin exact writer output, what the readers accept and refuse, and the id check
 * that guards folder creation.
 */
#include "managers/meeting/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "managers/history/database.h"
#include "managers/meeting/meeting_id.h"
#include "support/temp_env.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;

// A migrated history.db in a temporary account folder.
class MeetingRows : public ::testing::Test {
 protected:
  // The account folder must exist before the database is opened in it. Opening it here creates the
  // schema, so the later plain connections can insert at once.
  void SetUp() override {
    folder_ = env_.root() / "account";
    fs::create_directories(folder_);
    auto opened = history::open_history_database(folder_);
    ASSERT_TRUE(opened) << opened.error().message();
    db_path_ = history::database_path(folder_);
  }

  // Opens a new connection on each call, so a test holds none while the code under test opens its
  // own.
  core::sqlite::Database connect() {
    auto db = history::open_connection(db_path_);
    EXPECT_TRUE(db) << db.error().message;
    return std::move(*db);
  }

  // The ASSERT ends only this helper, not the calling test; the failing SQL is printed so that the
  // step can be found.
  void exec(const std::string& sql) {
    auto db = connect();
    auto done = db.exec(sql);
    ASSERT_TRUE(done) << done.error().message << "\n" << sql;
  }

  testing::TempEnv env_;
  fs::path folder_;
  fs::path db_path_;
};

// Every record column set to something other than its default.
constexpr const char* kFullRow =
    "INSERT INTO meetings (id, title, source, template_id, started_at, duration_ms, status, audio_path, sections, "
    "action_items, user_notes, has_system_audio, summary_error, folder, participants, attendees, continues, "
    "speaker_names, call_id, speaker_guesses, company_domain, share_optout, captured_mode, app_roster, "
    "app_roster_exact, folder_suggestions, share_consent) VALUES ('mtg-1700000000000', 'Weekly \"sync\"', 'zoom', "
    "'standard', 1700000000000, 3600000, 'ready', '/a/meeting.wav', "
    "'[{\"heading\":\"Notes\",\"id\":\"s1\",\"body\":\"Ok\",\"extra\":1},[\"s2\",\"Next\",\"Later\"]]', "
    "'[{\"text\":\"Send notes\",\"done\":true}]', 'mine', 2, 'upload_failed', 'Clients', '[\"Ana\",\"Bo\"]', "
    "'[{\"email\":\"ana@acme.com\",\"name\":\"Ana\"},{\"email\":\"bo@acme.com\"},[\"cy@acme.com\",null]]', "
    "'mtg-1', '{\"them:2\":\"Ana\"}', 'call-9', '{\"them:3\":\"Bo\"}', 'acme.com', 1, 'cloud', '[\"Ana L\"]', "
    "1, '[\"Clients\",\"Ana\"]', 1)";

// The stored JSON mixes the accepted forms: the first section is an object with its keys out of
// order and an unknown key, the second a positional array. Both must come out as objects in id,
// heading, body order, without the extra key.
TEST_F(MeetingRows, FullRowRoundTripsWithKeysInJsonOrder) {
  exec(kFullRow);
  auto m = load_meeting(db_path_, "mtg-1700000000000");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->title, "Weekly \"sync\"");
  EXPECT_EQ(m->duration_ms, 3600000);
  EXPECT_TRUE(m->has_system_audio);  // non-zero, not only 1
  ASSERT_EQ(m->sections.size(), 2u);
  EXPECT_EQ(m->sections[1], (MeetingSection{"s2", "Next", "Later"}));
  ASSERT_EQ(m->attendees.size(), 3u);
  // An attendee object without a name and the array form with null both load as nullopt, and both
  // are written as "name":null.
  EXPECT_EQ(m->attendees[1], (MeetingAttendee{"bo@acme.com", std::nullopt}));
  EXPECT_EQ(m->call_id, "call-9");
  EXPECT_EQ(m->speaker_guesses.at("them:3"), "Bo");

  // Comparing the whole text pins key order and the absence of whitespace. The order is not that
  // of the INSERT: call_id, for one, follows company_domain here.
  EXPECT_EQ(serialize_meeting(*m),
            R"({"id":"mtg-1700000000000","title":"Weekly \"sync\"","source":"zoom","template_id":"standard",)"
            R"("started_at":1700000000000,"duration_ms":3600000,"status":"ready","audio_path":"/a/meeting.wav",)"
            R"("sections":[{"id":"s1","heading":"Notes","body":"Ok"},{"id":"s2","heading":"Next","body":"Later"}],)"
            R"("action_items":[{"text":"Send notes","done":true}],"user_notes":"mine","has_system_audio":true,)"
            R"("summary_error":"upload_failed","folder":"Clients","participants":["Ana","Bo"],)"
            R"("attendees":[{"email":"ana@acme.com","name":"Ana"},{"email":"bo@acme.com","name":null},)"
            R"({"email":"cy@acme.com","name":null}],"continues":"mtg-1","speaker_names":{"them:2":"Ana"},)"
            R"("speaker_guesses":{"them:3":"Bo"},"company_domain":"acme.com","call_id":"call-9","share_optout":true,)"
            R"("share_consent":true,"captured_mode":"cloud","app_roster":["Ana L"],"app_roster_exact":true,)"
            R"("folder_suggestions":["Clients","Ana"]})");
}

// Only three columns are given, so the other values come from the table's defaults. Absent values
// must be written as null in their usual place, not left out.
TEST_F(MeetingRows, DefaultsKeepNullsAndKeyPlaces) {
  exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-2', 't', 5)");
  auto m = load_meeting(db_path_, "mtg-2");
  ASSERT_TRUE(m) << m.error();
  const std::string text = serialize_meeting(*m);
  // Searching for neighbouring keys in one piece checks their order as well as their values.
  EXPECT_NE(text.find(R"("summary_error":null,"folder":null,"participants":[])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("status":"recording","audio_path":null,)"), std::string::npos) << text;
  // nlohmann::json sorts object keys and keeps one entry per name, so this count proves 27
  // distinct keys but says nothing about their order.
  auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed.size(), 27u);
  std::vector<std::string> keys;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 27u);
}

// Each damaged column reads as empty; everything else in the row stays.
TEST_F(MeetingRows, DamagedJsonColumnReadsAsEmptyAndTheRestStays) {
  struct Case {
    const char* column;
    const char* text;
    // A plain function pointer is enough because the lambdas below capture nothing.
    bool (*empty)(const Meeting&);
  };
  // One bad element empties the whole list: participants of ["a",1] loads as no participants, not
  // as "a" alone. The cases also cover a missing or repeated key, a short array, trailing text,
  // the wrong container and an empty string.
  const std::vector<Case> cases = {
      {"sections", "not json", [](const Meeting& m) { return m.sections.empty(); }},
      {"sections", R"([{"id":"s1","heading":"H"}])", [](const Meeting& m) { return m.sections.empty(); }},
      {"sections", R"([{"id":"s1","heading":"H","body":"b","id":"s2"}])", [](const Meeting& m) { return m.sections.empty(); }},
      {"sections", R"([["s1","H"]])", [](const Meeting& m) { return m.sections.empty(); }},
      {"sections", R"([] x)", [](const Meeting& m) { return m.sections.empty(); }},
      {"action_items", R"([{"text":"x"}])", [](const Meeting& m) { return m.action_items.empty(); }},
      {"speaker_names", "[]", [](const Meeting& m) { return m.speaker_names.empty(); }},
      {"speaker_guesses", R"({"them:2":5})", [](const Meeting& m) { return m.speaker_guesses.empty(); }},
      {"attendees", R"([{"name":"Ana"}])", [](const Meeting& m) { return m.attendees.empty(); }},
      {"participants", R"(["a",1])", [](const Meeting& m) { return m.participants.empty(); }},
      {"app_roster", "{}", [](const Meeting& m) { return m.app_roster.empty(); }},
      {"folder_suggestions", "", [](const Meeting& m) { return m.folder_suggestions.empty(); }},
  };
  exec(kFullRow);
  auto intact = load_meeting(db_path_, "mtg-1700000000000");
  ASSERT_TRUE(intact);
  for (const auto& c : cases) {
    // No WHERE is needed because the table holds one row. The case texts must not contain a single
    // quote, which would end the SQL literal.
    exec(std::string("UPDATE meetings SET ") + c.column + " = '" + c.text + "'");
    auto m = load_meeting(db_path_, "mtg-1700000000000");
    ASSERT_TRUE(m) << c.column << ": " << m.error();
    EXPECT_TRUE(c.empty(*m)) << c.column << " = " << c.text;
    // The rest of the row is unchanged apart from the damaged field.
    Meeting expected = *intact;
    Meeting got = *m;
    // If the intact row were already empty in this field, the check above would pass without
    // proving anything.
    if (c.empty(expected)) ADD_FAILURE() << "fixture field already empty: " << c.column;
    // All eight JSON-backed fields are blanked on both sides, so the comparison below covers the
    // other columns.
    got.sections = expected.sections = {};
    got.action_items = expected.action_items = {};
    got.speaker_names = expected.speaker_names = {};
    got.speaker_guesses = expected.speaker_guesses = {};
    got.attendees = expected.attendees = {};
    got.participants = expected.participants = {};
    got.app_roster = expected.app_roster = {};
    got.folder_suggestions = expected.folder_suggestions = {};
    EXPECT_EQ(got, expected) << c.column;
    // Restores the full row, so damage from one case does not carry over into the next.
    exec("DELETE FROM meetings");
    exec(kFullRow);
  }
}

// A wrong storage type is treated more strictly than bad JSON: a blob in sections fails the whole
// load, while unreadable text there gives an empty list. SQLite accepts these updates, so the type
// is checked when the row is read.
TEST_F(MeetingRows, WrongSqlTypeFailsTheRow) {
  exec(kFullRow);
  for (const char* sql : {"UPDATE meetings SET started_at = 'soon'", "UPDATE meetings SET title = X'41'",
                          "UPDATE meetings SET has_system_audio = 'yes'", "UPDATE meetings SET sections = X'5B5D'",
                          "UPDATE meetings SET share_consent = 1.5"}) {
    exec(sql);
    auto m = load_meeting(db_path_, "mtg-1700000000000");
    EXPECT_FALSE(m) << sql;
    // The row exists, so the error must be distinguishable from the one for an unknown id.
    if (!m) {
      EXPECT_FALSE(m.error().starts_with("Meeting not found")) << m.error();
    }
    exec("DELETE FROM meetings");
    exec(kFullRow);
  }
}

TEST_F(MeetingRows, UnknownIdIsNotFound) {
  auto m = load_meeting(db_path_, "mtg-404");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "Meeting not found: mtg-404");
}

// The parent folder does not exist, so the file cannot be opened. Reading and writing must both
// report that, and not as an unknown meeting.
TEST_F(MeetingRows, MissingDatabaseFolderIsTheDatabaseError) {
  auto m = load_meeting(env_.root() / "nowhere" / "history.db", "mtg-1");
  ASSERT_FALSE(m);
  EXPECT_FALSE(m.error().starts_with("Meeting not found")) << m.error();
  EXPECT_FALSE(set_meeting_status(env_.root() / "nowhere" / "history.db", "mtg-1", status::kReady, std::nullopt));
}

// The last argument has two meanings: nullopt leaves the stored summary_error as it is, and a
// value replaces it.
TEST_F(MeetingRows, StatusChangeKeepsOrReplacesSummaryError) {
  exec("INSERT INTO meetings (id, title, started_at, status, summary_error) VALUES ('mtg-3', 't', 0, 'interrupted', "
       "'upload_failed')");
  ASSERT_TRUE(set_meeting_status(db_path_, "mtg-3", status::kProcessing, std::nullopt));
  auto m = load_meeting(db_path_, "mtg-3");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, "processing");
  EXPECT_EQ(m->summary_error, "upload_failed");

  ASSERT_TRUE(set_meeting_status(db_path_, "mtg-3", status::kInterrupted, summary_error::kStreamDegraded));
  m = load_meeting(db_path_, "mtg-3");
  EXPECT_EQ(m->status, "interrupted");
  EXPECT_EQ(m->summary_error, "stream_degraded");

  // An update that matches no row still succeeds, so callers cannot use this result to learn
  // whether the meeting exists.
  EXPECT_TRUE(set_meeting_status(db_path_, "mtg-unknown", status::kReady, std::nullopt));
}

TEST(MeetingJson, SegmentKeepsNullsInPlace) {
  MeetingSegment s{7, "mtg-1", "them:2", std::nullopt, false, std::nullopt, 30, 960, "Hi"};
  EXPECT_EQ(serialize_meeting_segment(s),
            R"({"id":7,"meeting_id":"mtg-1","speaker":"them:2","speaker_name":null,"speaker_name_manual":false,)"
            R"("speaker_name_zoom_origin":null,"start_ms":30,"end_ms":960,"text":"Hi"})");
  // speaker_name_zoom_origin has three states: null, false and true. It is therefore checked once
  // unset and once set.
  s.speaker_name = "Ana";
  s.speaker_name_zoom_origin = true;
  EXPECT_NE(serialize_meeting_segment(s).find(R"("speaker_name":"Ana","speaker_name_manual":false,"speaker_name_zoom_origin":true)"),
            std::string::npos);
}

// Empty lists are written as [] and non-ASCII text stays as UTF-8, while quotes and newlines are
// escaped.
TEST(MeetingJson, NotesWritersAreCompact) {
  EXPECT_EQ(serialize_meeting_sections({{"s1", "Notes", "Ok"}}), R"([{"id":"s1","heading":"Notes","body":"Ok"}])");
  EXPECT_EQ(serialize_action_items({{"Send notes", false}}), R"([{"text":"Send notes","done":false}])");
  EXPECT_EQ(serialize_meeting_attendees({{"a@b.c", std::nullopt}}), R"([{"email":"a@b.c","name":null}])");
  EXPECT_EQ(serialize_meeting_sections({}), "[]");
  EXPECT_EQ(serialize_action_items({}), "[]");
  EXPECT_EQ(serialize_meeting_sections({{"s", "Café", "a\"b\n"}}), "[{\"id\":\"s\",\"heading\":\"Café\",\"body\":\"a\\\"b\\n\"}]");
  EXPECT_EQ(serialize_string_list({"a", "b"}), R"(["a","b"])");
}

// Called directly, the reader returns an error for malformed input; load_meeting turns the same
// kind of damage into an empty list. Outer whitespace and unknown keys such as role are accepted.
TEST(MeetingJson, AttendeeReaderForms) {
  auto a = parse_meeting_attendees(R"(  [{"email":"a@x.io","name":null,"role":"host"},["b@x.io","Bo"]]  )");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(*a, (std::vector<MeetingAttendee>{{"a@x.io", std::nullopt}, {"b@x.io", "Bo"}}));
  EXPECT_FALSE(parse_meeting_attendees(R"([{"email":"a","email":"b"}])"));
  EXPECT_FALSE(parse_meeting_attendees(R"([] [])"));
  EXPECT_FALSE(parse_meeting_attendees(R"([["a@x.io"]])"));
  EXPECT_FALSE(parse_meeting_attendees(R"([{"email":5}])"));
}

// The sections are read from an already parsed value. The helper joins both ways to fail, parsing
// and decoding, into one result, so the checks below need not know which step refused the text.
TEST(MeetingJson, SummarySectionsFromAStrictlyParsedAnswer) {
  auto read = [](std::string_view text) -> std::expected<std::vector<MeetingSection>, core::json::DecodeError> {
    // Filled inside the callback, which itself reports success; a decoding error therefore travels
    // in this variable and not in st.
    std::expected<std::vector<MeetingSection>, core::json::DecodeError> out;
    auto st = core::json::detail::with_parsed(text, true, [&](const nlohmann::json& v) -> core::json::Status {
      out = parse_summary_sections(v);
      return {};
    });
    if (!st) return std::unexpected(st.error());
    return out;
  };
  auto ok = read(R"([{"id":"a","heading":"H","body":"B"},["b","H2","B2"]])");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->size(), 2u);
  auto dup = read(R"([{"id":"a","heading":"H","body":"B","heading":"X"}])");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate field `heading`");
  auto missing = read(R"([{"id":"a","heading":"H"}])");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `body`");
  // The positional form takes exactly three items: a fourth is refused here, as two are in the
  // damaged-column cases.
  EXPECT_FALSE(read(R"([["a","H","B","C"]])"));
}

TEST(MeetingIds, CheckRefusesWhatIsNotOneFolderName) {
  struct Case {
    std::string id;
    const char* error;  // nullptr = accepted
  };
  // The id with a NUL needs an explicit length of 3, since construction from the bare literal
  // would stop after "a".
  const std::vector<Case> cases = {
      {"", R"(not a meeting id: "")"},
      {".", R"(not a meeting id: ".")"},
      {"..", R"(not a meeting id: "..")"},
      {"a/b", R"(not a meeting id: "a/b")"},
      {"a\\b", R"(not a meeting id: "a\\b")"},
      {std::string("a\0b", 3), R"(not a meeting id: "a\u0000b")"},
      {"say \"hi\"/x", R"(not a meeting id: "say \"hi\"/x")"},
      {"mtg-1", nullptr},
      {"otter-Weekly sync", nullptr},
      {"...", nullptr},
  };
  const fs::path root = "/data/meetings";
  for (const auto& c : cases) {
    auto checked = check_meeting_id(c.id);
    auto dir = meeting_dir(root, c.id);
    if (c.error) {
      ASSERT_FALSE(checked) << c.id;
      EXPECT_EQ(checked.error(), c.error);
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error(), c.error);
    } else {
      EXPECT_TRUE(checked) << c.id;
      ASSERT_TRUE(dir);
      EXPECT_EQ(*dir, root / c.id);
      // The id adds exactly one level: the parent of the result is the root itself.
      EXPECT_EQ(dir->parent_path(), root);
    }
  }
}

// A new folder gives its owner full access and nobody else any. Creating it again succeeds, but a
// regular file at that path is an error.
TEST(MeetingIds, FolderIsPrivate) {
  testing::TempEnv env;
  auto dir = meeting_dir(env.root() / "meetings", "mtg-5");
  ASSERT_TRUE(dir);
  ASSERT_TRUE(create_meeting_dir(*dir));
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(create_meeting_dir(*dir));  // existing: fine
  testing::write_file(env.root() / "file", "x");
  EXPECT_FALSE(create_meeting_dir(env.root() / "file"));
}

}  // namespace
}  // namespace orvalo::managers::meeting
