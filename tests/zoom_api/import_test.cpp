// The participant import on a real migrated history.db, against a fake Zoom and a fake broker on
// 127.0.0.1 with an in-memory credential store: the occurrence bounds, the merge rules, sealing,
// the failures that leave the roster as it was, and one meetings-updated per import.
#include "zoom_api/import.h"

#include <gtest/gtest.h>

#include "zoom/messages.h"
#include "zoom/sealing.h"
#include "zoom_api/messages.h"
#include "zoom_world.h"

namespace orvalo::zoom_api {
namespace {

using test::page_json;
using test::ZoomWorld;
namespace fs = std::filesystem;

// Runs `import_zoom_participants` through a table of cases, with a fresh ZoomWorld and Archive
// built for each. A case's `arrange` stores m1's roster and serves the report pages, and its `run`
// turns the import's result into a string. The loop then compares that string, reads m1's roster
// back through Archive and lets `check` look at events, requests or raw storage. Two shorter tests
// at the end call `read_zoom_roster` and `merge_roster_names` directly.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

class Archive {
 public:
  explicit Archive(ZoomWorld& w, const std::string& slot = "slot-a") : w_(w), slot_(slot), db_(w.history(slot)) {}

  const fs::path& db() const { return db_; }
  // Seals the roster under the context "roster:" plus the id, which must match the id it is later
  // read with. An empty roster is stored as the plain text "[]", not sealed.
  void add(const std::string& id, const std::vector<std::string>& roster = {}) {
    std::string stored = "[]";
    if (!roster.empty()) {
      auto sealed = zoom::encrypt_zoom_data(w_.folder(slot_), "roster:" + id, core::json::encode(roster), true);
      ASSERT_TRUE(sealed);
      stored = *sealed;
    }
    put(id, stored);
  }
  // Writes the column exactly as given, so a case can plant a value that `add` would not produce.
  void put(const std::string& id, const std::string& stored) {
    auto conn = managers::history::open_connection(db_);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute("INSERT INTO meetings (id, title, source, started_at, status, zoom_roster) "
                              "VALUES (?1,'t','zoom',0,'ready',?2)",
                              id, stored));
  }
  // Opens its own connection and returns the raw column. The bracketed fallbacks make a missing
  // database or row show up in the failed comparison.
  std::string stored(const std::string& id) const {
    auto conn = managers::history::open_connection(db_);
    if (!conn) return "(no db)";
    return conn->template query_value<std::string>("SELECT zoom_roster FROM meetings WHERE id = ?1", id).value_or("(no row)");
  }
  // The roster as read_zoom_roster opens it, or its sentence.
  std::string names(const std::string& id) const {
    // The error sentence takes the place of the list, so `Case::roster` can expect either one as a
    // plain string.
    auto roster = zoom::read_zoom_roster(w_.folder(slot_), id, stored(id));
    return roster ? core::json::encode(*roster) : roster.error();
  }

 private:
  ZoomWorld& w_;
  std::string slot_;
  fs::path db_;
};

std::string s(std::string_view v) { return std::string(v); }

std::string outcome(const std::expected<std::uint64_t, std::string>& r) {
  return r ? "ok " + std::to_string(*r) : r.error();
}

struct Case {
  std::string name;
  std::function<void(ZoomWorld&, Archive&)> arrange;
  std::function<std::string(ZoomWorld&, Archive&)> run;
  std::string expected;
  std::string roster;  // m1's roster afterwards, as read back
  // Does nothing by default, so a row may leave out its last field.
  std::function<void(ZoomWorld&, Archive&)> check = [](ZoomWorld&, Archive&) {};
};

TEST(ZoomParticipantImport, EdgeCases) {
  // Returns a closure that owns copies of both ids, because it runs long after this call has
  // ended.
  auto import = [](std::string id = "m1", std::string uuid = "uuid-1") {
    return [id, uuid](ZoomWorld& w, Archive& a) { return outcome(import_zoom_participants(a.db(), id, uuid, &w.emitter())); };
  };
  // Serves one page under the empty token, which is what the first request asks for. `page_json`
  // leaves the next token empty, so the report ends there.
  auto report = [](std::vector<std::string> names) {
    return [names](ZoomWorld& w, Archive& a) {
      a.add("m1");
      w.zoom().page("", page_json(names));
    };
  };
  // Counts broker requests too, so a rejected import must stop before the connection check as well
  // as before the report.
  auto no_zoom_request = [](ZoomWorld& w, Archive&) {
    EXPECT_EQ(w.zoom().api_requests().size(), 0u);
    EXPECT_EQ(w.broker().requests(), 0u);
  };
  auto no_event = [](ZoomWorld& w, Archive&) { EXPECT_TRUE(w.emitter().named("meetings-updated").empty()); };
  // The lengths separate characters from bytes: `k200` is 600 bytes and is kept, while `e201` is
  // just 402 bytes and is dropped.
  const std::string e200 = repeat("é", 200), e201 = repeat("é", 201), k200 = repeat("日", 200);

  const std::vector<Case> cases = {
      {"a uuid of 256 bytes", report({"Ana"}), import("m1", std::string(256, 'u')), "ok 1", R"(["Ana"])"},
      {"a uuid of 257 bytes", report({"Ana"}), import("m1", std::string(257, 'u')), s(message::kSelectOccurrence), "[]",
       no_zoom_request},
      {"an empty uuid", report({"Ana"}), import("m1", ""), s(message::kSelectOccurrence), "[]", no_zoom_request},
      {"an empty report seals an empty roster", report({}), import(), "ok 0", "[]",
       [](ZoomWorld&, Archive& a) { EXPECT_TRUE(a.stored("m1").starts_with(zoom::kMainPrefix)) << a.stored("m1"); }},
      {"the same occurrence twice", report({"Ana", "Bo"}),
       [](ZoomWorld& w, Archive& a) {
         const std::string first = outcome(import_zoom_participants(a.db(), "m1", "uuid-1", &w.emitter()));
         // Keeps the first sealed text, since the second import adds no names but still writes the
         // roster again and announces it.
         const std::string sealed = a.stored("m1");
         const std::string second = outcome(import_zoom_participants(a.db(), "m1", "uuid-1", &w.emitter()));
         EXPECT_NE(a.stored("m1"), sealed) << "sealed again with a fresh nonce";
         return first + ", " + second;
       },
       "ok 2, ok 0", R"(["Ana","Bo"])",
       [](ZoomWorld& w, Archive&) { EXPECT_EQ(w.emitter().named("meetings-updated").size(), 2u); }},
      {"duplicates, case, trim and spaces only",
       [](ZoomWorld& w, Archive& a) {
         a.add("m1", {"Bo"});
         // Traced against the stored "Bo": " Ana " trims to a new name and "Ana" repeats it, while
         // "ana" differs by case and is added. The blanks and the no-break space trim to nothing,
         // both forms of "Bo" are already stored, and "Cy\t" becomes "Cy". That makes three added.
         w.zoom().page("", page_json({" Ana ", "Ana", "ana", "   ", "\u00a0", "Bo", "Bo ", "Cy\t"}));
       },
       import(), "ok 3", R"(["Bo","Ana","ana","Cy"])",
       [](ZoomWorld& w, Archive&) {
         const auto sent = w.emitter().named("meetings-updated");
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].window, "main");
       }},
      {"200 characters of two and three bytes, not 201", report({e201, e200, k200, repeat("日", 201)}), import(), "ok 2",
       "[\"" + e200 + "\",\"" + k200 + "\"]"},
      {"names appended to a stored roster keep its order",
       [](ZoomWorld& w, Archive& a) {
         a.add("m1", {"Zed", "Amy"});
         // The first page points to "p2". "Amy" is already stored, so "Bea" and then "Al" are
         // added, giving "ok 2".
         w.zoom().page("", page_json({"Amy", "Bea"}, "p2"));
         w.zoom().page("p2", page_json({"Al"}));
       },
       import(), "ok 2", R"(["Zed","Amy","Bea","Al"])"},
      {"an unknown meeting id", report({"Ana"}), import("m-missing"), s(message::kMeetingNotFound), "[]",
       [](ZoomWorld& w, Archive& a) {
         EXPECT_EQ(w.zoom().api_requests().size(), 1u) << "the report is fetched first";
         EXPECT_EQ(a.stored("m1"), "[]");
         EXPECT_TRUE(w.emitter().named("meetings-updated").empty());
       }},
      {"a sealed roster that is not an array",
       [](ZoomWorld& w, Archive& a) {
         // The context is right for m1, so this opens correctly and fails because the content is
         // an object instead of a list of names.
         auto sealed = zoom::encrypt_zoom_data(w.folder(), "roster:m1", R"({"names":["Ana"]})", false);
         ASSERT_TRUE(sealed);
         a.put("m1", *sealed);
         w.zoom().page("", page_json({"Bo"}));
       },
       [](ZoomWorld& w, Archive& a) {
         // Compares the raw sealed text, because `names` gives just the error sentence and could
         // not show that the bytes stayed the same.
         const std::string before = a.stored("m1");
         const std::string answer = outcome(import_zoom_participants(a.db(), "m1", "uuid-1", &w.emitter()));
         EXPECT_EQ(a.stored("m1"), before);
         return answer;
       },
       s(zoom::message::kRosterUnreadable), s(zoom::message::kRosterUnreadable), no_event},
      {"a roster sealed for another meeting",
       [](ZoomWorld& w, Archive& a) {
         // Stored in m1's row but sealed under m2's context, so both the import and the later read
         // refuse it.
         auto sealed = zoom::encrypt_zoom_data(w.folder(), "roster:m2", R"(["Ana"])", false);
         ASSERT_TRUE(sealed);
         a.put("m1", *sealed);
         w.zoom().page("", page_json({"Bo"}));
       },
       import(), s(zoom::message::kNotAuthentic), s(zoom::message::kNotAuthentic), no_event},
      {"the database of another account",
       [](ZoomWorld& w, Archive& a) {
         a.add("m1", {"Ana"});
         w.zoom().page("", page_json({"Bo"}));
         Archive other(w, "slot-b");
         // m1 also exists in slot-b, so the refusal comes from slot-a being the active account and
         // not from a missing meeting.
         other.put("m1", "[]");
       },
       [](ZoomWorld& w, Archive&) {
         Archive other(w, "slot-b");
         const std::string answer = outcome(import_zoom_participants(other.db(), "m1", "uuid-1", &w.emitter()));
         EXPECT_EQ(other.stored("m1"), "[]");
         return answer;
       },
       s(message::kAccountChanged), R"(["Ana"])", no_event},
      {"no database in the account folder", report({"Ana"}),
       [](ZoomWorld& w, Archive&) {
         return outcome(import_zoom_participants(w.folder() / "absent.db", "m1", "uuid-1", &w.emitter()));
       },
       s(message::kOpenMeeting), "[]",
       [](ZoomWorld& w, Archive&) { EXPECT_FALSE(fs::exists(w.folder() / "absent.db")) << "never created"; }},
      {"a failed report writes nothing",
       [](ZoomWorld& w, Archive& a) {
         a.add("m1", {"Ana"});
         w.zoom().page("", page_json({"Bo"}, "p2"));
         // Page "p2" names itself as the next page. The import gives up on the repeated token, and
         // neither "Bo" nor "Cy" reaches the roster.
         w.zoom().page("p2", page_json({"Cy"}, "p2"));
       },
       import(), s(message::kIncompletePaging), R"(["Ana"])", no_event},
      {"signed out", report({"Ana"}),
       [](ZoomWorld& w, Archive& a) {
         // The Zoom credentials from `connect` are still saved here; ending the cloud session
         // alone is enough to stop the import.
         cloud_auth::set_session(std::nullopt);
         return outcome(import_zoom_participants(a.db(), "m1", "uuid-1", &w.emitter()));
       },
       s(zoom::message::kSignInFirst), "[]", no_zoom_request},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world per case starts the event and request counts at zero, and its destructor resets
    // the global session, configuration and account. It is declared before the archive, which
    // holds a reference to it.
    ZoomWorld world;
    world.connect(3600);
    Archive archive(world);
    c.arrange(world, archive);
    EXPECT_EQ(c.run(world, archive), c.expected);
    EXPECT_EQ(archive.names("m1"), c.roster);
    c.check(world, archive);
  }
}

TEST(ZoomParticipantImport, EmptyStoredRosterReadsEmptyWithoutTheStore) {
  ZoomWorld world;
  // No `connect` comes first, so no credentials have been saved; the plain "[]" is answered
  // without a single read of the store.
  auto roster = zoom::read_zoom_roster(world.folder(), "m1", "[]");
  ASSERT_TRUE(roster);
  EXPECT_TRUE(roster->empty());
  EXPECT_EQ(world.store().reads(), 0);
}

TEST(ZoomParticipantImport, MergeIgnoresAddressesAndKeepsFirstSeenOrder) {
  // "Bo" stays although it shares Ana's address, " Ana" merges with "Ana" despite a different
  // address, and the entry without a name is dropped.
  const std::vector<Participant> fetched = {
      {"Ana", "ana@example.com"}, {"", "nameless@example.com"}, {"Bo", "ana@example.com"}, {" Ana", "other@example.com"}};
  EXPECT_EQ(merge_roster_names({"Cy"}, fetched), (std::vector<std::string>{"Cy", "Ana", "Bo"}));
}

}  // namespace
}  // namespace orvalo::zoom_api
