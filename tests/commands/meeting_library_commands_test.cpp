// The meeting library commands through the dispatcher, as the web interface calls them, on a real
// migrated history.db in a temporary account folder, with the Zoom keys in an in-memory store.
#include "commands/meetings/library_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_harness.h"
#include "commands/meetings/library.h"
#include "managers/history/database.h"
#include "managers/meeting/manager.h"
#include "platform/audio_fake.h"
#include "platform/credential_store_fake.h"
#include "zoom/sealing.h"

namespace orvalo::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace mm = managers::meeting;
namespace lib = meetings;

// A meeting manager on the fixture's account folder, the dispatcher with the fixture's emitter.
struct Library : orvalo::testing::HistoryFixture {
  // Declared before the dispatcher, as is the task queue, because the dispatcher is built from
  // both and members are initialised in order of declaration.
  shell::StateMap state;
  // Holds the work of a command until call() drains it, so everything runs on the test's own
  // thread at a known point.
  harness::QueueExecutor tasks;
  Dispatcher dispatcher{default_command_bodies(), state, tasks, emitter.get()};
  // Shared with the zoom module, so a test can remove a key, make reads fail or count accesses
  // while the commands use the same store.
  std::shared_ptr<platform::FakeCredentialStore> keys = std::make_shared<platform::FakeCredentialStore>();
  // The manager opens the same database file that the SQL helpers use, so each side sees what the
  // other has written.
  fs::path db_path = managers::history::database_path(folder);

  // Builds the manager on the fixture's folder with a fake audio system and default settings, then
  // puts it in the state where the commands look for it.
  Library() {
    mm::MeetingManagerDeps d;
    d.db_path = db_path;
    d.meetings_dir = folder / "meetings";
    d.bin_dir = folder / "meetings-bin";
    d.audio = std::make_shared<platform::FakeAudioSystem>();
    d.settings = [] { return settings::AppSettings::defaults(); };
    state.manage(std::make_shared<mm::MeetingManager>(std::move(d)));
    // The credential store is set for the whole process, so only one Library can be in use at a
    // time. The destructor takes it out again, which is why tests that need a fresh library for
    // each case build it inside the loop.
    zoom::set_zoom_credential_store(keys);
  }
  ~Library() { zoom::set_zoom_credential_store(nullptr); }

  // Sends one command as the "main" window and returns its answer. The dispatcher may only queue
  // the work, so the answer is complete after the drain and not when handle() returns.
  shell::InvokeResult call(const std::string& name, const json& args = json::object()) {
    std::optional<shell::InvokeResult> answer;
    // The callback writes to a local through a reference. This works because the queue is drained
    // before the function returns.
    EXPECT_TRUE(dispatcher.handle(Call{name, args.dump(), "main", [&](shell::InvokeResult r) { answer = std::move(r); }}));
    tasks.drain();
    EXPECT_TRUE(answer) << name << " was not answered";
    // An unanswered command has already been reported as a failure above. The default result keeps
    // the test from reading an empty optional.
    return answer.value_or(shell::InvokeResult{});
  }
  // Expects success and returns the parsed answer. After a failure the parsed error is returned,
  // so the test goes on and shows its later mismatches too.
  json ok(const std::string& name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args.dump() << ": " << r.json;
    return json::parse(r.json);
  }
  // Expects a refusal. An error that is a JSON string is returned without its quotes, so tests
  // compare plain words; one of another shape is returned as its JSON text.
  std::string error(const std::string& name, const json& args = json::object()) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args.dump() << " succeeded: " << r.json;
    auto v = json::parse(r.json);
    return v.is_string() ? v.get<std::string>() : r.json;
  }
  // Counts all announcements since the fixture was made, so a test with several steps compares
  // totals or takes the difference.
  std::size_t updates() const { return emitter->named("meetings-updated").size(); }

  // The extra columns and values are pasted into the statement as SQL, so both must begin with a
  // comma and the values must already be quoted, as in ", status" with ", 'ready'". An apostrophe
  // in the id would end its literal.
  void add_meeting(const std::string& id, std::int64_t started_at, const std::string& more_columns = "",
                   const std::string& more_values = "") {
    exec("INSERT INTO meetings (id, title, started_at" + more_columns + ") VALUES ('" + id + "', 'Meeting " + id + "', " +
         std::to_string(started_at) + more_values + ")");
  }
  // Adds a segment of 500 ms whose text follows from its start, so 900 gives "said 900", and
  // returns its row id. Without a name the column is NULL, not an empty text.
  std::int64_t add_segment(const std::string& meeting, const std::string& speaker, std::int64_t start_ms,
                           std::optional<std::string> name = std::nullopt, bool manual = false, bool zoom_origin = false) {
    auto d = db();
    auto done = d.execute(
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, speaker_name_manual, "
        "speaker_name_zoom_origin) VALUES (?1, ?2, ?3, ?3 + 500, 'said ' || ?3, ?4, ?5, ?6)",
        meeting, speaker, start_ms, name, manual, zoom_origin);
    EXPECT_TRUE(done) << done.error().message;
    // SQLite keeps the last row id per connection, so it has to be read from the one that did the
    // insert.
    return d.last_insert_rowid();
  }
  // Reads one value as text, so a stored 1 compares as "1". NULL, and also a query that finds no
  // row, gives "NULL"; a failed query is reported and gives an empty string. The SQL is used as a
  // scalar subquery, so it must select a single column.
  std::string value(const std::string& sql) {
    auto d = db();
    auto v = d.query_value<std::optional<std::string>>("SELECT CAST((" + sql + ") AS TEXT)");
    EXPECT_TRUE(v) << sql << ": " << v.error().message;
    return v ? v->value_or("NULL") : "";
  }
  // Every segment row, every column quoted: equal only when no byte changed.
  std::string segment_rows() {
    // quote() writes NULL as a word. Without it, one NULL column would make the whole joined row
    // NULL and hide the other columns. The inner ORDER BY keeps two snapshots comparable.
    return value(
        "SELECT group_concat(quote(id) || '|' || quote(meeting_id) || '|' || quote(speaker) || '|' || quote(start_ms) "
        "|| '|' || quote(end_ms) || '|' || quote(text) || '|' || quote(speaker_name) || '|' || "
        "quote(speaker_name_manual) || '|' || quote(speaker_name_zoom_origin), char(10)) FROM "
        "(SELECT * FROM meeting_segments ORDER BY id)");
  }
  // speaker_name (or NULL) | manual | zoom origin of one segment.
  std::string segment(std::int64_t id) {
    // The name goes through coalesce because joining text to NULL gives NULL. A segment named by
    // hand reads "Dana|1|0", one without a name "NULL|0|0". A sealed name shows its stored form
    // here, not the opened one.
    return value("SELECT coalesce(speaker_name, 'NULL') || '|' || speaker_name_manual || '|' || speaker_name_zoom_origin "
                 "FROM meeting_segments WHERE id = " +
                 std::to_string(id));
  }
  // Seals a text for one purpose and one meeting, as the label says, for example "label:m1". A
  // value sealed under one label does not open under another, which the test of damaged values
  // relies on.
  std::string seal(const std::string& label, const std::string& plain) {
    auto sealed = zoom::encrypt_zoom_data(folder, label, plain, true);
    EXPECT_TRUE(sealed) << sealed.error();
    return sealed.value_or("");
  }
  // Stores the participants as the database holds them: a JSON array of names, sealed as one text
  // under the meeting's own roster label.
  void set_roster(const std::string& meeting, const std::vector<std::string>& names) {
    auto d = db();
    ASSERT_TRUE(d.execute("UPDATE meetings SET zoom_roster = ?1 WHERE id = ?2", seal("roster:" + meeting, json(names).dump()),
                          meeting));
  }
  // An entry in the store is addressed by the key's service name and a digest of the account
  // folder, so this removes the key of this fixture's account only.
  void remove_key(zoom::ZoomKey key) {
    ASSERT_TRUE(keys->remove(zoom::zoom_key_service(key), zoom::account_folder_digest(folder)));
  }
  // Keeps the order of the answer, since the order is what the list test checks.
  std::vector<std::string> ids_of(const json& meetings) {
    std::vector<std::string> out;
    for (const auto& m : meetings) out.push_back(m["id"]);
    return out;
  }
};

// ---- list and detail ----

TEST(MeetingList, NewestFirstWhateverTheStatusAndUnreadableRowsLeftOut) {
  Library h;
  // An empty library answers with an empty array, not null.
  EXPECT_EQ(h.ok("get_meetings"), json::array());
  h.add_meeting("a", 100, ", status", ", 'ready'");
  h.add_meeting("b", 300, ", status", ", 'recording'");
  h.add_meeting("c", 200, ", status", ", 'error'");
  h.add_meeting("d", 400, ", status", ", 'interrupted'");
  // SQLite accepts text in a column meant for numbers. Such a row cannot be read as a meeting, and
  // it must drop out without taking the rest of the list with it.
  h.exec("INSERT INTO meetings (id, title, started_at) VALUES ('text-start', 't', 'yesterday')");
  auto list = h.ok("get_meetings");
  // Ordered by start: 400, 300, 200, 100. The four statuses differ, so a filter or a sort by
  // status would show here.
  EXPECT_EQ(h.ids_of(list), (std::vector<std::string>{"d", "b", "c", "a"}));
  EXPECT_EQ(list[1]["status"], "recording");
  // Pins the number of fields per meeting, so adding or dropping one has to be done on purpose.
  EXPECT_EQ(list[0].size(), 27u);
  EXPECT_EQ(h.updates(), 0u);
}

// The segments are added out of order and mixed with one of another meeting, so both the sorting
// and the filter by meeting are needed to pass.
TEST(MeetingDetail, SegmentsInStartOrderAndTheMeetingAsListed) {
  Library h;
  h.add_meeting("m1", 5);
  h.add_meeting("m2", 6);
  h.add_segment("m1", "you", 900);
  h.add_segment("m2", "you", 0);
  h.add_segment("m1", "them", 100, "Ana", true);
  h.add_segment("m1", "them:2", 500);
  auto detail = h.ok("get_meeting_detail", {{"id", "m1"}});
  // The ordinary json type sorts its keys, which would hide the order in which they were sent. A
  // second call, parsed with ordered_json, keeps it.
  const auto in_order = nlohmann::ordered_json::parse(h.call("get_meeting_detail", {{"id", "m1"}}).json);
  std::vector<std::string> keys;
  for (auto it = in_order.begin(); it != in_order.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"zoom_participants", "meeting", "segments"}));
  EXPECT_EQ(detail["zoom_participants"], json::array());
  // m2 started later (6 against 5), so m1 is second in the list. Detail and list must describe the
  // meeting with identical fields.
  EXPECT_EQ(detail["meeting"], h.ok("get_meetings")[1]);
  std::vector<std::int64_t> starts;
  for (const auto& s : detail["segments"]) starts.push_back(s["start_ms"]);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{100, 500, 900}));
  EXPECT_EQ(detail["segments"][0]["speaker_name"], "Ana");
  EXPECT_EQ(detail["segments"][0]["speaker_name_zoom_origin"], false);
  // A segment without a name has the key with a null value; the key is not left out.
  EXPECT_TRUE(detail["segments"][1]["speaker_name"].is_null());

  EXPECT_EQ(h.error("get_meeting_detail", {{"id", "x"}}), "Meeting not found: x");
  EXPECT_EQ(h.keys->reads(), 0) << "no roster and no Zoom name: the store is never asked";
}

// Walks through a meeting part by part, as a caller would, and compares the joined ids with the
// detail fetched whole.
TEST(MeetingDetailParts, ConsecutivePartsHoldEverySegmentOnceInTheWholeDetailsOrder) {
  Library h;
  h.add_meeting("m1", 5);
  h.add_meeting("m2", 6);
  // Seven segments of m1, three of them starting at the same time, added out of order.
  for (const std::int64_t start : {700, 100, 300, 300, 0, 300, 900}) h.add_segment("m1", "you", start);
  // Starts at 50, between m1's segments at 0 and 100, so it would turn up in the first part if the
  // parts were not limited to one meeting.
  h.add_segment("m2", "you", 50);
  const json whole = h.ok("get_meeting_detail", {{"id", "m1"}});
  auto ids = [](const json& segments) {
    std::vector<std::int64_t> out;
    for (const auto& s : segments) out.push_back(s["id"]);
    return out;
  };
  struct Case {
    std::uint32_t limit;
    std::vector<std::size_t> sizes;  // of each part until the first shorter than the limit
  };
  // Seven segments with limit 3 give parts of 3, 3 and 1. With limit 7 the first part is full and
  // does not show that it was the last, so a second, empty one follows. Limit 1 needs eight calls
  // for the same reason.
  for (const Case& c : {Case{3, {3, 3, 1}}, Case{7, {7, 0}}, Case{1, {1, 1, 1, 1, 1, 1, 1, 0}}, Case{20000, {7}}}) {
    std::vector<std::int64_t> joined;
    std::vector<std::size_t> sizes;
    for (std::uint32_t offset = 0;; offset += c.limit) {
      const json part = h.ok("get_meeting_detail_part", {{"id", "m1"}, {"offset", offset}, {"limit", c.limit}});
      // Each part carries the meeting and its participants as well as the segments, the same as in
      // the whole detail.
      EXPECT_EQ(part["meeting"], whole["meeting"]) << c.limit;
      EXPECT_EQ(part["zoom_participants"], whole["zoom_participants"]) << c.limit;
      sizes.push_back(part["segments"].size());
      for (const auto id : ids(part["segments"])) joined.push_back(id);
      // A part shorter than the limit is the sign of the end; no total is sent.
      if (part["segments"].size() < c.limit) break;
      // Stops a walk that never gets a short part. The longest one in the table takes eight, so
      // twenty leaves room.
      ASSERT_LT(sizes.size(), 20u) << "the parts never end";
    }
    EXPECT_EQ(sizes, c.sizes) << c.limit;
    // Segments that start together need a fixed order among themselves. With limit 3 the starts
    // fall into 0, 100, 300, then 300, 300, 700, then 900: if the order of the three at 300
    // changed between calls, one could appear twice and another not at all.
    EXPECT_EQ(joined, ids(whole["segments"])) << "limit " << c.limit;
  }
  // Past the end: the meeting with no segments.
  const json past = h.ok("get_meeting_detail_part", {{"id", "m1"}, {"offset", 50}, {"limit", 10}});
  // An offset beyond the last segment is not an error.
  EXPECT_EQ(past["segments"], json::array());
  EXPECT_EQ(past["meeting"]["id"], "m1");
}

TEST(MeetingDetailParts, ALimitOutsideItsBoundsOrAMissingMeetingIsRefused) {
  Library h;
  h.add_meeting("m1", 5);
  h.add_segment("m1", "you", 0);
  const std::string bounds(lib::kDetailPartTooLong);
  // Zero is refused as well: a part of no segments would never move the offset forward.
  EXPECT_EQ(h.error("get_meeting_detail_part", {{"id", "m1"}, {"offset", 0}, {"limit", 0}}), bounds);
  EXPECT_EQ(h.error("get_meeting_detail_part", {{"id", "m1"}, {"offset", 0}, {"limit", lib::kDetailPartLimit + 1}}), bounds);
  // The limit itself is still allowed; only one more is refused. The part simply holds what there
  // is.
  EXPECT_EQ(h.ok("get_meeting_detail_part", {{"id", "m1"}, {"offset", 0}, {"limit", lib::kDetailPartLimit}})["segments"].size(), 1u);
  EXPECT_EQ(h.error("get_meeting_detail_part", {{"id", "x"}, {"offset", 0}, {"limit", 10}}), "Meeting not found: x");
  // A negative offset is refused too, but only the refusal is checked, not its wording.
  EXPECT_FALSE(h.error("get_meeting_detail_part", {{"id", "m1"}, {"offset", -1}, {"limit", 10}}).empty());
  EXPECT_EQ(h.updates(), 0u);
}

TEST(MeetingDetail, ZoomNamesOpenWithOneKeyReadAndReadAsNullOnceTheKeysAreGone) {
  Library h;
  h.add_meeting("m1", 5);
  h.set_roster("m1", {"Ana Zoom", "Bo Zoom"});
  const std::string ana = h.seal("label:m1", "Ana Zoom");
  const std::string bo = h.seal("label:m1", "Bo Zoom");
  // Even segments get Bo and odd ones Ana, and the first two are marked as named by hand. All
  // forty reuse the same two sealed values, so a key read for each segment would show clearly in
  // the count.
  for (int i = 0; i < 40; ++i) h.add_segment("m1", "them:1", i * 10, i % 2 ? ana : bo, i < 2, true);
  h.add_segment("m1", "you", 1000, "Typed me", true);
  h.add_segment("m1", "them:3", 1100, std::nullopt, false, true);  // a Zoom flag without a name
  // Sealing the names above has already used the store, so only the reads after this point belong
  // to the detail.
  const int before = h.keys->reads();

  auto detail = h.ok("get_meeting_detail", {{"id", "m1"}});
  EXPECT_EQ(detail["zoom_participants"], json({"Ana Zoom", "Bo Zoom"}));
  // Forty sealed names, then the typed one at 1000 and the nameless one at 1100, which puts those
  // two at index 40 and 41.
  ASSERT_EQ(detail["segments"].size(), 42u);
  EXPECT_EQ(detail["segments"][0]["speaker_name"], "Bo Zoom");
  EXPECT_EQ(detail["segments"][1]["speaker_name"], "Ana Zoom");
  EXPECT_EQ(detail["segments"][40]["speaker_name"], "Typed me");
  EXPECT_TRUE(detail["segments"][41]["speaker_name"].is_null());
  EXPECT_EQ(h.keys->reads() - before, 2) << "one read of each key for the whole detail";

  // With both keys gone nothing sealed can be opened any more, neither the roster nor the names.
  h.remove_key(zoom::ZoomKey::Main);
  h.remove_key(zoom::ZoomKey::Labels);
  detail = h.ok("get_meeting_detail", {{"id", "m1"}});
  EXPECT_EQ(detail["zoom_participants"], json::array());
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(detail["segments"][i]["speaker_name"].is_null()) << i;
  // The segment still says that its name came from Zoom, although the name itself can no longer be
  // read. The typed name was never sealed and stays readable.
  EXPECT_EQ(detail["segments"][0]["speaker_name_zoom_origin"], true);
  EXPECT_EQ(detail["segments"][40]["speaker_name"], "Typed me");
  // The two stores date from the sealing during set-up. A detail that made new keys for the
  // missing ones would raise the count.
  EXPECT_EQ(h.keys->stores(), 2) << "reading never makes a key";
}

TEST(MeetingDetail, DamagedSealedValuesReadAsAbsentAndNeverFailTheDetail) {
  Library h;
  h.add_meeting("m1", 5);
  h.exec("UPDATE meetings SET zoom_roster = 'garbage' WHERE id = 'm1'");
  // Seals and opens properly, but the bytes inside are not valid UTF-8 and so cannot be put into a
  // JSON answer.
  const std::string not_utf8 = h.seal("label:m1", "\xff\xfe");
  // Sealed for m2 and then stored in m1: the label does not match, so it must not open there.
  const std::string other_meeting = h.seal("label:m2", "Ana");
  // Belongs to the right meeting but was sealed as a roster, so it must not pass for a speaker
  // name.
  const std::string roster_key = h.seal("roster:m1", "\"Ana\"");
  // The last value is plain text under a Zoom flag. It too reads as null, so text that was never
  // sealed is not shown as a Zoom name.
  for (const auto& stored : {not_utf8, other_meeting, roster_key, std::string("Ana plain")}) h.add_segment("m1", "them", 1, stored, true, true);
  auto detail = h.ok("get_meeting_detail", {{"id", "m1"}});
  EXPECT_EQ(detail["zoom_participants"], json::array());
  for (const auto& s : detail["segments"]) EXPECT_TRUE(s["speaker_name"].is_null()) << s.dump();
  // The detail turns every failure into null. Calling the function directly shows that the reason
  // here was the text and not the seal.
  EXPECT_EQ(lib::open_zoom_speaker_label(h.folder, "m1", not_utf8).error(), lib::kLabelNotText);
}

// ---- edits ----

TEST(MeetingEdits, EachCommandWritesItsColumnAndAnnouncesAllButNotes) {
  Library h;
  // The summary error is filled in beforehand so that the sections case can show it being cleared:
  // its query expects the empty list followed by NULL.
  h.add_meeting("m1", 5, ", summary_error, action_items", ", 'upload_failed', '[]'");
  struct Case {
    std::string command;
    json args;
    std::string query;  // one value of the row
    std::string stored;
    bool announced;
  };
  const std::string where = " FROM meetings WHERE id = 'm1'";
  // All cases work on the same row in order, and each query runs straight after its own command.
  // An unknown id is answered like a success and announced, although no row changes. The sections
  // and items are given with their keys in another order than they are stored in: the commands
  // write id, heading, body and text, done whatever the argument's order.
  const std::vector<Case> cases = {
      {"update_meeting_title", {{"id", "nope"}, {"title", "x"}}, "SELECT count(*) FROM meetings WHERE title = 'x' OR title_custom = 1", "0", true},
      {"update_meeting_title", {{"id", "m1"}, {"title", ""}}, "SELECT quote(title) || title_custom" + where, "''1", true},
      {"update_meeting_title", {{"id", "m1"}, {"title", "  Kick-off  "}}, "SELECT title" + where, "  Kick-off  ", true},
      {"update_meeting_notes", {{"id", "m1"}, {"notes", "my notes"}}, "SELECT user_notes" + where, "my notes", false},
      {"update_meeting_template", {{"id", "m1"}, {"templateId", "any text"}}, "SELECT template_id" + where, "any text", true},
      {"set_meeting_sections", {{"id", "m1"}, {"sections", json::array()}}, "SELECT sections || quote(summary_error)" + where, "[]NULL", true},
      {"set_meeting_sections",
       {{"id", "m1"}, {"sections", {{{"body", "B \"q\""}, {"heading", "H"}, {"id", "s1"}}}}},
       "SELECT sections" + where,
       R"([{"id":"s1","heading":"H","body":"B \"q\""}])",
       true},
      {"set_meeting_action_items",
       {{"id", "m1"}, {"items", {{{"done", true}, {"text", "b"}}, {{"text", "a"}, {"done", false}}}}},
       "SELECT action_items" + where,
       R"([{"text":"b","done":true},{"text":"a","done":false}])",
       true},
      {"set_meeting_share_optout", {{"id", "m1"}, {"optout", true}}, "SELECT share_optout" + where, "1", true},
      {"set_meeting_share_optout", {{"id", "m1"}, {"optout", false}}, "SELECT share_optout" + where, "0", true},
      {"set_meeting_share_consent", {{"id", "m1"}, {"consent", true}}, "SELECT share_consent" + where, "1", true},
      {"set_meeting_share_consent", {{"id", "m1"}, {"consent", false}}, "SELECT share_consent" + where, "0", true},
  };
  for (const auto& c : cases) {
    const std::size_t before = h.updates();
    EXPECT_TRUE(h.ok(c.command, c.args).is_null()) << c.command;
    EXPECT_EQ(h.value(c.query), c.stored) << c.command << " " << c.args.dump();
    // Takes the difference around one command, so a second announcement fails just as a missing
    // one does.
    EXPECT_EQ(h.updates() - before, c.announced ? 1u : 0u) << c.command;
  }
  // The event goes to the main window and carries no data: it says that something changed, not
  // what.
  for (const auto& e : h.emitter->named("meetings-updated")) {
    EXPECT_EQ(e.window, "main");
    EXPECT_TRUE(e.payload.is_null());
  }
}

// Each stored text of the library has a longest length, in characters of any script: one more is
// refused in words and leaves the database as it was; the longest is stored whole.
TEST(MeetingTextBounds, ATextLongerThanItsBoundIsRefusedInWordsAndWritesNothing) {
  Library h;
  // Both meetings begin in the same folder, so that the rename has something to move and the notes
  // have an old text to lose.
  h.add_meeting("m1", 5, ", folder, user_notes", ", 'Old folder', 'old notes'");
  h.add_meeting("m2", 6, ", folder", ", 'Old folder'");
  // Repeats a string and not a char, because one character here can take several bytes: "名" takes
  // three in UTF-8 and the emoji four.
  auto repeat = [](const std::string& c, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += c;
    return out;
  };
  // One command with a bounded text. The loops put a text of the chosen length under `key` and
  // take the remaining arguments as they are.
  struct Case {
    std::string command;
    std::string key;  // the argument that holds the text
    json other;       // the other arguments
    std::size_t limit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"update_meeting_title", "title", {{"id", "m1"}}, lib::kMeetingTitleLimit, std::string(lib::kMeetingTitleTooLong)},
      {"update_meeting_notes", "notes", {{"id", "m1"}}, lib::kMeetingNotesLimit, std::string(lib::kMeetingNotesTooLong)},
      {"set_meeting_speaker_name", "name", {{"id", "m1"}, {"speaker", "them:1"}}, lib::kSpeakerNameLimit,
       std::string(lib::kSpeakerNameTooLong)},
      {"set_meeting_folder", "folder", {{"id", "m1"}}, lib::kFolderNameLengthLimit, std::string(lib::kFolderNameTooLong)},
      {"rename_meeting_folder", "to", {{"from", "Old folder"}}, lib::kFolderNameLengthLimit, std::string(lib::kFolderNameTooLong)},
      {"create_meeting_folder", "name", json::object(), lib::kFolderNameLengthLimit, std::string(lib::kFolderNameTooLong)},
  };
  // A snapshot of the columns and folder rows that these commands can write. Comparing it before
  // and after catches a partial write as well as a full one.
  auto everything = [&] {
    return h.value("SELECT group_concat(quote(title) || quote(title_custom) || quote(user_notes) || quote(folder) || "
                   "quote(speaker_names), char(10)) FROM (SELECT * FROM meetings ORDER BY id)") +
           "|" + h.value("SELECT group_concat(name) FROM meeting_folders");
  };
  for (const std::string c : {"名", "😀", "a"}) {
    for (const auto& k : cases) {
      const std::string before = everything();
      const std::size_t updates = h.updates();
      // Works on a copy, since the same case runs again with other characters and later with the
      // longest text.
      json args = k.other;
      args[k.key] = repeat(c, k.limit + 1);
      EXPECT_EQ(h.error(k.command, args), k.error) << k.command << " " << c;
      EXPECT_EQ(everything(), before) << k.command << " " << c;
      EXPECT_EQ(h.updates(), updates) << k.command << " " << c;
    }
  }
  // The longest of each is stored whole.
  for (const auto& k : cases) {
    json args = k.other;
    // A title of 300 such characters is 900 bytes long, so a bound counted in bytes would refuse
    // it.
    args[k.key] = repeat("名", k.limit);
    EXPECT_TRUE(h.call(k.command, args).ok) << k.command;
  }
  // SQLite's length() counts the characters of a text, not its bytes, so the numbers are the
  // bounds themselves.
  EXPECT_EQ(h.value("SELECT length(title) || ' ' || length(user_notes) FROM meetings WHERE id = 'm1'"), "300 100000");
  EXPECT_EQ(json::parse(h.value("SELECT speaker_names FROM meetings WHERE id = 'm1'"))["them:1"], repeat("名", 200));
  // By the time of the rename m1 has already been filed under the long name, so m2 is the only
  // meeting left in "Old folder" for it to move.
  EXPECT_EQ(h.value("SELECT length(folder) FROM meetings WHERE id = 'm2'"), "100") << "renamed into the longest name";
}

TEST(MeetingEdits, ArgumentsOfTheWrongTypeAreRefusedBeforeAnyWrite) {
  Library h;
  // Starts with a valid item so that toggling would have something to change if a bad index were
  // let through.
  h.add_meeting("m1", 5, ", action_items", R"(, '[{"text":"a","done":false}]')");
  struct Case {
    std::string command;
    json args;
    // Only the start is fixed, since the reason that follows depends on how the value failed to
    // convert.
    std::string error_start;
  };
  // The wrong values are near misses: the text "true" for a boolean, null, a negative and a
  // fractional index, and list entries that lack a required field. An argument that is missing
  // altogether has an error of its own.
  const std::vector<Case> cases = {
      {"set_meeting_share_optout", {{"id", "m1"}, {"optout", "true"}}, "invalid args `optout` for command `set_meeting_share_optout`: "},
      {"set_meeting_share_consent", {{"id", "m1"}, {"consent", nullptr}}, "invalid args `consent` for command `set_meeting_share_consent`: "},
      {"toggle_meeting_action_item", {{"id", "m1"}, {"index", -1}}, "invalid args `index` for command `toggle_meeting_action_item`: "},
      {"toggle_meeting_action_item", {{"id", "m1"}, {"index", 1.5}}, "invalid args `index` for command `toggle_meeting_action_item`: "},
      {"set_meeting_sections", {{"id", "m1"}, {"sections", {{{"id", "s"}, {"heading", "h"}}}}}, "invalid args `sections` for command `set_meeting_sections`: "},
      {"set_meeting_action_items", {{"id", "m1"}, {"items", {{{"text", "a"}}}}}, "invalid args `items` for command `set_meeting_action_items`: "},
      {"update_meeting_title", {{"id", "m1"}}, "command update_meeting_title missing required key title"},
  };
  // Taken once before the loop, so a write by any of the cases shows in the comparison afterwards.
  const std::string row = h.value("SELECT quote(title) || share_optout || share_consent || sections || action_items FROM meetings");
  for (const auto& c : cases) {
    const std::string e = h.error(c.command, c.args);
    EXPECT_TRUE(e.starts_with(c.error_start)) << c.command << " " << c.args.dump() << ": " << e;
  }
  EXPECT_EQ(h.value("SELECT quote(title) || share_optout || share_consent || sections || action_items FROM meetings"), row);
  EXPECT_EQ(h.updates(), 0u);
}

// Toggling reads the stored list, changes one entry and writes the whole list back, so a wrong
// index or an unreadable list must stop it before the write.
TEST(MeetingEdits, ToggleInvertsOneItemAndRefusesAnIndexPastTheEnd) {
  Library h;
  const std::string items = R"([{"text":"a","done":false},{"text":"b","done":true}])";
  h.add_meeting("m1", 5, ", action_items", ", '" + items + "'");
  h.add_meeting("broken", 6, ", action_items", ", 'not json'");
  const std::string query = "SELECT action_items FROM meetings WHERE id = 'm1'";

  // Two items have the indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(h.error("toggle_meeting_action_item", {{"id", "m1"}, {"index", 2}}), "Action item index out of range");
  EXPECT_EQ(h.updates(), 0u);
  EXPECT_EQ(h.value(query), items);

  EXPECT_TRUE(h.ok("toggle_meeting_action_item", {{"id", "m1"}, {"index", 1}}).is_null());
  // Only b changes, from true to false; a keeps both its value and its place.
  EXPECT_EQ(h.value(query), R"([{"text":"a","done":false},{"text":"b","done":false}])");
  EXPECT_EQ(h.updates(), 1u);
  EXPECT_TRUE(h.ok("toggle_meeting_action_item", {{"id", "m1"}, {"index", 1}}).is_null());
  // A second toggle restores exactly the first text, so the rewrite does not alter the spacing or
  // the order of keys.
  EXPECT_EQ(h.value(query), items);
  EXPECT_EQ(h.updates(), 2u);

  // A list that does not parse has no items, so even index 0 is out of range.
  for (int index : {0, 1, 7}) {
    EXPECT_EQ(h.error("toggle_meeting_action_item", {{"id", "broken"}, {"index", index}}), "Action item index out of range");
  }
  // The unreadable text stays as it was and is not replaced by an empty list.
  EXPECT_EQ(h.value("SELECT action_items FROM meetings WHERE id = 'broken'"), "not json");
  // Unlike the plain edits, which answer null for an unknown id, toggling needs the stored list
  // and so reports the missing meeting.
  EXPECT_EQ(h.error("toggle_meeting_action_item", {{"id", "nope"}, {"index", 0}}), "Meeting not found: nope");
  EXPECT_EQ(h.updates(), 2u);
}

// ---- folders ----

TEST(MeetingFolders, TheListStartsWithTheBuiltInNamesAndFoldsAsciiCaseOnly) {
  struct Case {
    std::vector<std::string> meeting_folders;  // "" for the empty text, "-" for NULL
    std::vector<std::string> folder_rows;
    std::vector<std::string> listed;
  };
  // The built-in names come first, then the names used by meetings, then the folder rows, and the
  // first spelling met is kept. So "business" disappears into "Business", and the meetings' "work"
  // wins over the row "Work". Only ASCII letters are folded, so "Ünicode" and "ünicode" stay two
  // folders. Empty and NULL names are not listed.
  const std::vector<Case> cases = {
      {{}, {}, {"Business", "Personal"}},
      {{"business", "work", "work"}, {"Work"}, {"Business", "Personal", "work"}},
      {{"alpha", "Zeta"}, {"Beta"}, {"Business", "Personal", "alpha", "Zeta", "Beta"}},
      {{"", "-", "Ünicode", "ünicode"}, {"PERSONAL"}, {"Business", "Personal", "Ünicode", "ünicode"}},
  };
  for (const auto& c : cases) {
    // A new library for each case, so names from one cannot show up in the next.
    Library h;
    int n = 0;
    for (const auto& f : c.meeting_folders) {
      ++n;
      // "-" becomes a real NULL, while an empty string is stored as an empty text; the two are
      // separate inputs.
      h.add_meeting("m" + std::to_string(n), n, ", folder", f == "-" ? ", NULL" : ", '" + f + "'");
    }
    for (const auto& r : c.folder_rows) h.exec("INSERT INTO meeting_folders (name) VALUES ('" + r + "')");
    EXPECT_EQ(h.ok("get_meeting_folders"), json(c.listed)) << json(c.meeting_folders).dump();
    EXPECT_EQ(h.updates(), 0u);
  }
}

TEST(MeetingFolders, FilingTrimsTheNameAndABlankOneUnfiles) {
  Library h;
  h.add_meeting("m1", 5);
  struct Case {
    json args;
    std::string stored;
  };
  // The cases share one row and run in order. "Work" is filed between two that unfile, so the NULL
  // expected next comes from that call and is not left over from an earlier one. An absent folder
  // argument counts the same as null.
  const std::vector<Case> cases = {
      {{{"id", "m1"}, {"folder", "  Work \t"}}, "Work"},
      {{{"id", "m1"}, {"folder", "\u3000Clients\u00a0"}}, "Clients"},  // every Unicode white space
      {{{"id", "m1"}, {"folder", "   "}}, "NULL"},
      {{{"id", "m1"}, {"folder", "Work"}}, "Work"},
      {{{"id", "m1"}, {"folder", nullptr}}, "NULL"},
      {{{"id", "m1"}, {"folder", "work"}}, "work"},
      {{{"id", "m1"}}, "NULL"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(h.ok("set_meeting_folder", c.args).is_null()) << c.args.dump();
    EXPECT_EQ(h.value("SELECT folder FROM meetings WHERE id = 'm1'"), c.stored) << c.args.dump();
  }
  // Every call is announced, including those that unfile the meeting.
  EXPECT_EQ(h.updates(), cases.size());
  EXPECT_EQ(h.value("SELECT count(*) FROM meeting_folders"), "0") << "filing never adds a folder row";
  // An unknown meeting is no error here; the call is announced although no row changes.
  EXPECT_TRUE(h.ok("set_meeting_folder", {{"id", "nope"}, {"folder", "X"}}).is_null());
  EXPECT_EQ(h.updates(), cases.size() + 1);
  EXPECT_TRUE(h.error("set_meeting_folder", {{"id", "m1"}, {"folder", 3}}).starts_with("invalid args `folder`"));
}

// Each case starts from the same four meetings and two folder rows. The answer names the meetings
// found under the old name, so a caller can tell which ones were affected.
TEST(MeetingFolders, RenameMovesMeetingsReplacesTheRowAndAnswersTheIds) {
  struct Case {
    std::string name;
    json args;
    json ids;
    std::string folders_after;  // id=folder of each meeting
    std::string rows_after;     // meeting_folders names
    bool announced = true;
  };
  // The old name must match exactly: "WORK" finds nothing, yet a row for the new name "Jobs" is
  // still made. The new name is trimmed, and a blank or absent one dissolves the folder. Renaming
  // "Work" leaves the separate folder "work" alone. A rename to the same name answers with the ids
  // but writes and announces nothing.
  const std::vector<Case> cases = {
      {"dissolve", {{"from", "Work"}, {"to", nullptr}}, json::array({"a", "b"}), "a=NULL,b=NULL,c=work,d=Home", "Empty,work"},
      {"dissolve by blank", {{"from", "Work"}, {"to", "  "}}, json::array({"a", "b"}), "a=NULL,b=NULL,c=work,d=Home", "Empty,work"},
      {"dissolve by absence", {{"from", "Work"}}, json::array({"a", "b"}), "a=NULL,b=NULL,c=work,d=Home", "Empty,work"},
      {"row only", {{"from", "Empty"}, {"to", " House "}}, json::array(), "a=Work,b=Work,c=work,d=Home", "House,work"},
      {"exact names", {{"from", "WORK"}, {"to", "Jobs"}}, json::array(), "a=Work,b=Work,c=work,d=Home", "Empty,Jobs,work"},
      {"case only", {{"from", "work"}, {"to", "Work"}}, json::array({"c"}), "a=Work,b=Work,c=Work,d=Home", "Empty,Work"},
      {"merge", {{"from", "Work"}, {"to", "Home"}}, json::array({"a", "b"}), "a=Home,b=Home,c=work,d=Home", "Empty,Home,work"},
      {"to itself", {{"from", "work"}, {"to", " work "}}, json::array({"c"}), "a=Work,b=Work,c=work,d=Home", "Empty,work", false},
      {"to itself, row only", {{"from", "Empty"}, {"to", "Empty"}}, json::array(), "a=Work,b=Work,c=work,d=Home", "Empty,work", false},
  };
  for (const auto& c : cases) {
    Library h;
    h.add_meeting("a", 1, ", folder", ", 'Work'");
    h.add_meeting("b", 2, ", folder", ", 'Work'");
    h.add_meeting("c", 3, ", folder", ", 'work'");
    h.add_meeting("d", 4, ", folder", ", 'Home'");
    h.exec("INSERT INTO meeting_folders (name) VALUES ('Empty'), ('work')");
    auto ids = h.ok("rename_meeting_folder", c.args);
    // The order of the returned ids is not part of what is checked, so they are sorted before the
    // comparison.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(h.value("SELECT group_concat(id || '=' || coalesce(folder, 'NULL')) FROM (SELECT * FROM meetings ORDER BY id)"),
              c.folders_after)
        << c.name;
    // SQLite compares bytes by default, so capital letters come first: "Empty,Jobs,work".
    EXPECT_EQ(h.value("SELECT group_concat(name) FROM (SELECT name FROM meeting_folders ORDER BY name)"), c.rows_after)
        << c.name;
    EXPECT_EQ(h.updates(), c.announced ? 1u : 0u) << c.name;
  }
  Library h;
  // Only the old name is required. The new one may be missing, since that means dissolving the
  // folder.
  EXPECT_TRUE(h.error("rename_meeting_folder", {{"to", "X"}}).starts_with("command rename_meeting_folder missing required key from"));
}

// ---- segment speaker names ----

// m1: voice them:1 on three segments (one named by hand), them:2 named meeting-wide, the
// microphone; m2 has a them:1 segment of its own. The roster of m1 is sealed.
struct Speakers : Library {
  // Row ids of the segments, kept so that the tests can address each one: s1 to s5 belong to m1,
  // the last to m2.
  std::int64_t s1, s2, s3, s4, s5, other;
  Speakers() {
    // Carol is a name for the whole voice and not for a segment, so s4 still has no name of its
    // own. That is what keeps a cascade away from it.
    add_meeting("m1", 5, ", speaker_names", R"(, '{"them:2":"Carol"}')");
    add_meeting("m2", 6);
    // Makes the roster's key but not the one for labels, so the account starts without a labels
    // key. The last test on single segments depends on this.
    set_roster("m1", {"Ana Zoom", "Bo Zoom"});
    s1 = add_segment("m1", "them:1", 0);
    s2 = add_segment("m1", "them:1", 10);
    s3 = add_segment("m1", "them:1", 20, "Typed", true);
    s4 = add_segment("m1", "them:2", 30);
    s5 = add_segment("m1", "you", 40);
    other = add_segment("m2", "them:1", 0);
  }
  // Only builds the arguments and sends nothing. Without a value for `zoom` the key is left out
  // altogether, which is a different call from sending false.
  json rename(std::int64_t segment, const std::string& name, bool cascade, std::optional<bool> zoom = std::nullopt,
              const std::string& meeting = "m1") {
    json args = {{"id", meeting}, {"segmentId", segment}, {"name", name}, {"cascade", cascade}};
    if (zoom) args["zoomOrigin"] = *zoom;
    return args;
  }
  // The name as the interface receives it, already opened if it was sealed, whereas segment()
  // shows the stored text. It searches m1 only; "NULL" means a segment without a name and
  // "missing" one that is not in the detail.
  std::string detail_name(std::int64_t segment) {
    const json detail = ok("get_meeting_detail", {{"id", "m1"}});
    for (const auto& s : detail["segments"]) {
      if (s["id"] == segment) return s["speaker_name"].is_null() ? "NULL" : s["speaker_name"].get<std::string>();
    }
    return "missing";
  }
};

TEST(SegmentSpeakerNames, LengthCountsCharactersOfAnyScriptWithoutTheSurroundingSpace) {
  Speakers h;
  auto repeat = [](const std::string& c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += c;
    return s;
  };
  for (const std::string c : {"名", "😀", "a"}) {
    const std::string name200 = repeat(c, 200);
    // The argument is longer than 200 characters, but the surrounding space is taken off before
    // counting. That includes the ideographic space U+3000 and the newline, and what is stored is
    // the bare name.
    EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s1, " \u3000" + name200 + "\n ", false)).is_null()) << c;
    EXPECT_EQ(h.segment(h.s1), name200 + "|1|0");
    // One character over the bound is refused for each script, and the name saved just before
    // stays.
    EXPECT_EQ(h.error("set_meeting_segment_speaker_name", h.rename(h.s1, repeat(c, 201), false)),
              "Speaker names must be 200 characters or fewer");
    EXPECT_EQ(h.segment(h.s1), name200 + "|1|0");
  }
}

TEST(SegmentSpeakerNames, CascadeNamesTheUnnamedSegmentsOfTheVoiceOnly) {
  Speakers h;
  // Of m1's segments, s1 is chosen and s2 is the same voice without a name, so both become Dana.
  // s3 keeps the name typed for it, and s4 is another voice.
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s1, "  Dana ", true)).is_null());
  EXPECT_EQ(h.segment(h.s1), "Dana|1|0");
  EXPECT_EQ(h.segment(h.s2), "Dana|0|0") << "the cascade never marks a segment manual";
  EXPECT_EQ(h.segment(h.s3), "Typed|1|0");
  EXPECT_EQ(h.segment(h.s4), "NULL|0|0");
  EXPECT_EQ(h.segment(h.other), "NULL|0|0") << "another meeting's voice of the same label";
  EXPECT_EQ(h.updates(), 1u);

  // A voice named meeting-wide: only the chosen segment.
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s4, "Eve", true)).is_null());
  EXPECT_EQ(h.segment(h.s4), "Eve|1|0");
  // Without cascade: only the chosen segment.
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s2, "Finn", false)).is_null());
  EXPECT_EQ(h.segment(h.s1), "Dana|1|0");
  EXPECT_EQ(h.segment(h.s2), "Finn|1|0");

  // Spaces only: unnamed, and nothing cascades.
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s1, " \t ", true)).is_null());
  EXPECT_EQ(h.segment(h.s1), "NULL|0|0");
  EXPECT_EQ(h.segment(h.s2), "Finn|1|0");
  // Four calls, four announcements: a cascade counts as one change however many segments it
  // reaches.
  EXPECT_EQ(h.updates(), 4u);
}

// Follows one Zoom name through its life: sealed when picked, copied by the cascade, saved again
// after the participant has gone, and finally replaced by a typed name.
TEST(SegmentSpeakerNames, AZoomSuggestionIsStoredSealedAndSpreadAsTheSameSealedValue) {
  Speakers h;
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s1, "Ana Zoom", true, true)).is_null());
  const std::string stored = h.value("SELECT speaker_name FROM meeting_segments WHERE id = " + std::to_string(h.s1));
  // The prefix marks a sealed value, so the name is not in the database in readable form.
  EXPECT_TRUE(stored.starts_with("orvalo-zoom-label-v1:")) << stored;
  EXPECT_EQ(h.segment(h.s1), stored + "|1|1");
  // The cascade copies the sealed value itself, so both rows hold the same text. s2 takes over the
  // Zoom flag but not the mark of being named by hand.
  EXPECT_EQ(h.segment(h.s2), stored + "|0|1");
  EXPECT_EQ(h.segment(h.s3), "Typed|1|0");
  EXPECT_EQ(h.detail_name(h.s1), "Ana Zoom");
  EXPECT_EQ(h.detail_name(h.s2), "Ana Zoom");

  // The participant leaves the roster: re-saving the name as it stands keeps it sealed and Zoom.
  h.set_roster("m1", {"Bo Zoom"});
  // No Zoom flag is sent and the roster no longer lists Ana. The trimmed name equals the one the
  // segment already has, and that is enough to keep it sealed; otherwise saving an unchanged name
  // would store it in the clear.
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s1, " Ana Zoom ", false)).is_null());
  const std::string resealed = h.value("SELECT speaker_name FROM meeting_segments WHERE id = " + std::to_string(h.s1));
  EXPECT_TRUE(resealed.starts_with("orvalo-zoom-label-v1:")) << resealed;
  EXPECT_EQ(h.segment(h.s1), resealed + "|1|1");
  EXPECT_EQ(h.detail_name(h.s1), "Ana Zoom");
  // A typed name replaces it in the clear.
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s1, "Ana Typed", false, false)).is_null());
  // Both the sealed value and the Zoom flag are gone, while the mark of being named by hand stays.
  EXPECT_EQ(h.segment(h.s1), "Ana Typed|1|0");
}

TEST(SegmentSpeakerNames, RefusedCallsLeaveEverySegmentRowAsItWas) {
  Speakers h;
  // A sealed name in another meeting: from now on the labels key must already exist to seal.
  ASSERT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s4, "Bo Zoom", false, true)).is_null());
  // Copies the sealed value straight into m2's segment, which gives the account a sealed name
  // outside the meeting being edited.
  h.exec("UPDATE meeting_segments SET speaker_name = (SELECT speaker_name FROM meeting_segments WHERE id = " +
         std::to_string(h.s4) + "), speaker_name_zoom_origin = 1 WHERE id = " + std::to_string(h.other));
  // Taken after the set-up, which made an announcement of its own.
  const std::size_t updates = h.updates();
  struct Case {
    std::string name;
    json args;
    std::string error;
    // Runs just before the case's call and does nothing unless it is set. What it changes stays in
    // force for the cases after it.
    std::function<void()> before = [] {};
  };
  // The order matters. "store unreadable" makes every read fail until the next case lifts that and
  // removes the labels key instead, and the last case runs without the key. Several cases ask for
  // a cascade, so a partial spread to s2 would show too.
  const std::vector<Case> cases = {
      {"too long", h.rename(h.s1, std::string(201, 'x'), true), "Speaker names must be 200 characters or fewer"},
      {"not in the roster", h.rename(h.s1, "Cy Zoom", true, true), "That Zoom suggestion is no longer available. Reopen the meeting or reconnect Zoom."},
      {"another meeting's segment", h.rename(h.other, "Dana", true), "Query returned no rows"},
      {"no such segment", h.rename(9999, "Dana", false), "Query returned no rows"},
      {"store unreadable", h.rename(h.s1, "Ana Zoom", true, true), std::string(zoom::message::kStoreUnavailable),
       [&] { h.keys->fail_reads("denied"); }},
      {"labels key gone", h.rename(h.s1, "Ana Zoom", true, true), std::string(lib::kLabelsKeyMissing),
       [&] {
         h.keys->fail_reads(std::nullopt);
         h.remove_key(zoom::ZoomKey::Labels);
       }},
      {"cascade missing", json{{"id", "m1"}, {"segmentId", h.s1}, {"name", "Dana"}},
       "command set_meeting_segment_speaker_name missing required key cascade"},
  };
  // Every column of every segment in both meetings, so a write to the wrong row is caught as well.
  const std::string rows = h.segment_rows();
  for (const auto& c : cases) {
    c.before();
    EXPECT_EQ(h.error("set_meeting_segment_speaker_name", c.args), c.error) << c.name;
    EXPECT_EQ(h.segment_rows(), rows) << c.name;
  }
  EXPECT_EQ(h.updates(), updates);
  EXPECT_FALSE(h.keys->get(zoom::zoom_key_service(zoom::ZoomKey::Labels), zoom::account_folder_digest(h.folder)))
      << "a missing labels key is never made again while sealed names need the old one";

  // Typing a plain name still works without the key.
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s1, "Dana", true)).is_null());
  // A typed name is not sealed and needs no key, and its cascade works too.
  EXPECT_EQ(h.segment(h.s1), "Dana|1|0");
  EXPECT_EQ(h.segment(h.s2), "Dana|0|0");
}

TEST(SegmentSpeakerNames, TheFirstZoomNameOfTheAccountMakesTheLabelsKey) {
  Speakers h;
  // The sealed roster alone does not make the labels key; the first sealed speaker name does.
  EXPECT_FALSE(zoom::zoom_labels_key_exists(h.folder).value());
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s5, "Bo Zoom", false, true)).is_null());
  EXPECT_TRUE(zoom::zoom_labels_key_exists(h.folder).value());
  EXPECT_EQ(h.detail_name(h.s5), "Bo Zoom");
  // An empty Zoom pick clears.
  EXPECT_TRUE(h.ok("set_meeting_segment_speaker_name", h.rename(h.s5, " ", true, true)).is_null());
  // A blank name clears the segment before the roster matters, so it is not refused as an unknown
  // participant, and the Zoom flag goes with the name.
  EXPECT_EQ(h.segment(h.s5), "NULL|0|0");
}

// ---- a set of segments (one block of the transcript) ----

json block(const std::string& meeting, const std::vector<std::int64_t>& ids, const std::string& name,
           std::optional<bool> zoom = std::nullopt) {
  // Arguments for naming a list of segments at once. There is no cascade here: the list itself
  // says which segments are meant.
  json args = {{"id", meeting}, {"segmentIds", ids}, {"name", name}};
  if (zoom) args["zoomOrigin"] = *zoom;
  return args;
}

TEST(SegmentSetSpeakerNames, EverySegmentOfTheSetTakesTheNameInOneAnnouncedChange) {
  Speakers h;
  // Three rows are written by one command and announced once, so the interface reloads a single
  // time.
  EXPECT_TRUE(h.ok("set_meeting_segments_speaker_name", block("m1", {h.s1, h.s2, h.s3}, "  Dana ")).is_null());
  EXPECT_EQ(h.segment(h.s1), "Dana|1|0");
  EXPECT_EQ(h.segment(h.s2), "Dana|1|0");
  EXPECT_EQ(h.segment(h.s3), "Dana|1|0") << "a set names the segments named by hand too";
  EXPECT_EQ(h.segment(h.s4), "NULL|0|0") << "nothing cascades to segments outside the set";
  EXPECT_EQ(h.segment(h.other), "NULL|0|0");
  EXPECT_EQ(h.updates(), 1u);

  // A blank name un-names the set; the one segment left out keeps its name.
  EXPECT_TRUE(h.ok("set_meeting_segments_speaker_name", block("m1", {h.s1, h.s3}, " ")).is_null());
  // Clearing removes the mark of being named by hand together with the name, so a later cascade
  // may fill these segments again.
  EXPECT_EQ(h.segment(h.s1), "NULL|0|0");
  EXPECT_EQ(h.segment(h.s2), "Dana|1|0");
  EXPECT_EQ(h.segment(h.s3), "NULL|0|0");
  EXPECT_EQ(h.updates(), 2u);

  // A Zoom pick is sealed on every segment of the set.
  EXPECT_TRUE(h.ok("set_meeting_segments_speaker_name", block("m1", {h.s4, h.s5}, "Bo Zoom", true)).is_null());
  EXPECT_EQ(h.detail_name(h.s4), "Bo Zoom");
  EXPECT_EQ(h.detail_name(h.s5), "Bo Zoom");
  // Counts the rows that have both the Zoom flag and the sealed prefix. Two means that s4 and s5,
  // and no others, were stored that way.
  EXPECT_EQ(h.value("SELECT count(*) FROM meeting_segments WHERE speaker_name_zoom_origin = 1 AND speaker_name LIKE "
                    "'orvalo-zoom-label-v1:%'"),
            "2");
  EXPECT_EQ(h.updates(), 3u);

  // An empty set changes nothing and announces nothing.
  EXPECT_TRUE(h.ok("set_meeting_segments_speaker_name", block("m1", {}, "Eve")).is_null());
  EXPECT_EQ(h.updates(), 3u);
}

// The set is named as a whole or not at all. Where one id is wrong, good ones stand before it, so
// a command that wrote row by row without undoing would leave a trace in the snapshot.
TEST(SegmentSetSpeakerNames, ARefusedSegmentLeavesEverySegmentOfTheSetAsItWas) {
  Speakers h;
  const std::string rows = h.segment_rows();
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  // Holds the same valid id one time more than allowed. Repeated ids count towards the limit, so
  // the length of the list is what is bounded, not the number of different segments.
  std::vector<std::int64_t> too_many(lib::kSegmentRenameLimit + 1, h.s1);
  const std::vector<Case> cases = {
      {"the last one is another meeting's", block("m1", {h.s1, h.s2, h.other}, "Dana"), "Query returned no rows"},
      {"one does not exist", block("m1", {h.s1, 9999, h.s2}, "Dana"), "Query returned no rows"},
      {"too long", block("m1", {h.s1, h.s2}, std::string(201, 'x')), "Speaker names must be 200 characters or fewer"},
      {"not in the roster", block("m1", {h.s1, h.s2}, "Cy Zoom", true),
       "That Zoom suggestion is no longer available. Reopen the meeting or reconnect Zoom."},
      {"too many", block("m1", too_many, "Dana"), std::string(lib::kTooManySegments)},
      {"ids not numbers", json{{"id", "m1"}, {"segmentIds", {"a"}}, {"name", "Dana"}}, ""},
  };
  for (const auto& c : cases) {
    const std::string error = h.error("set_meeting_segments_speaker_name", c.args);
    if (c.error.empty()) EXPECT_FALSE(error.empty()) << c.name;
    else EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(h.segment_rows(), rows) << c.name;
  }
  EXPECT_EQ(h.updates(), 0u);
}

TEST(MeetingSpeakerNameCommand, NamesALabelAndABlankNameRemovesItWithItsGuess) {
  Library h;
  // Two voices with a name and a guess each, so that changing one shows whether the other is left
  // alone. m2 uses the same label them:1 to catch a write to the wrong meeting.
  h.add_meeting("m1", 1, ", speaker_names, speaker_guesses",
                R"(, '{"them:1":"Old","them:2":"Bo"}', '{"them:1":"Guess One","them:2":"Guess Two"}')");
  h.add_meeting("m2", 2, ", speaker_names, speaker_guesses", R"(, '{"them:1":"Keep"}', '{"them:1":"Stay"}')");
  // Parses the stored map, so the comparison does not depend on the order or spacing of its text.
  auto names = [&](const std::string& id) {
    return json::parse(h.value("SELECT speaker_names FROM meetings WHERE id = '" + id + "'"));
  };
  auto guesses = [&](const std::string& id) {
    return json::parse(h.value("SELECT speaker_guesses FROM meetings WHERE id = '" + id + "'"));
  };

  EXPECT_TRUE(h.ok("set_meeting_speaker_name", {{"id", "m1"}, {"speaker", "them:1"}, {"name", "  Ana Lima \n"}}).is_null());
  EXPECT_EQ(names("m1"), json::parse(R"({"them:1":"Ana Lima","them:2":"Bo"})"));
  // Giving a name removes the guess for that voice as well, since the guess is no longer needed.
  // The guess for them:2 stays.
  EXPECT_EQ(guesses("m1"), json::parse(R"({"them:2":"Guess Two"})"));
  EXPECT_EQ(h.updates(), 1u);

  // Only spaces: the name and the guess go.
  EXPECT_TRUE(h.ok("set_meeting_speaker_name", {{"id", "m1"}, {"speaker", "them:2"}, {"name", "   "}}).is_null());
  EXPECT_EQ(names("m1"), json::parse(R"({"them:1":"Ana Lima"})"));
  // Removing the last guess leaves an empty object and not NULL, so the column still parses.
  EXPECT_EQ(guesses("m1"), json::object());
  EXPECT_EQ(h.updates(), 2u);

  // An id without a meeting: null, and no row changes.
  EXPECT_TRUE(h.ok("set_meeting_speaker_name", {{"id", "nope"}, {"speaker", "them:1"}, {"name", "X"}}).is_null());
  EXPECT_EQ(names("m2"), json::parse(R"({"them:1":"Keep"})"));
  EXPECT_EQ(guesses("m2"), json::parse(R"({"them:1":"Stay"})"));
  EXPECT_EQ(h.value("SELECT count(*) FROM meetings"), "2");

  // A stored map that does not parse starts again from empty.
  h.exec("UPDATE meetings SET speaker_names = 'not json' WHERE id = 'm2'");
  EXPECT_TRUE(h.ok("set_meeting_speaker_name", {{"id", "m2"}, {"speaker", "you"}, {"name", "Me"}}).is_null());
  // The unreadable text is replaced by a map that holds only the new name.
  EXPECT_EQ(names("m2"), json::parse(R"({"you":"Me"})"));
  // Only the guess for the named voice would go. This call named "you", so the one for them:1
  // stays, even though the map of names was started again.
  EXPECT_EQ(guesses("m2"), json::parse(R"({"them:1":"Stay"})"));
}

TEST(MeetingSpeakerNameCommand, ADatabaseErrorIsTheAnswerAndNothingIsAnnounced) {
  Library h;
  h.add_meeting("m1", 1);
  // Renaming the column makes the command's own SQL fail, which stands in for any error from the
  // database.
  h.exec("ALTER TABLE meetings RENAME COLUMN speaker_guesses TO guesses_elsewhere");
  const std::string error = h.error("set_meeting_speaker_name", {{"id", "m1"}, {"speaker", "them:1"}, {"name", "Ana"}});
  // SQLite's message names the missing column, so finding it here shows that the database's own
  // words reach the caller.
  EXPECT_NE(error.find("speaker_guesses"), std::string::npos) << error;
  // An announcement would make the interface reload for a change that did not happen.
  EXPECT_EQ(h.updates(), 0u);
}

}  // namespace
}  // namespace orvalo::commands
