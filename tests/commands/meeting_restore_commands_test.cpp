// create_meeting_folder and import_cloud_meetings through the dispatcher, as the page calls them:
// the folder rules, and the strict reading of the mirror's list (a bad element refuses all of it).
#include <gtest/gtest.h>

#include "command_harness.h"
#include "commands/meetings/restore_commands.h"
#include "meeting/bin_fixture.h"

namespace orvalo::managers::meeting::upload::test {
namespace {

using nlohmann::json;

// Each test gets a new account and harness, so folder rows and event counts start from nothing.
// SetUp registers the account's manager in the harness state, which must happen before the first
// command is called. `account_` is declared first and so outlives `harness_` on teardown.
class RestoreCommands : public ::testing::Test {
 protected:
  void SetUp() override { harness_.state.manage(account_.shared_manager()); }

  // The sort is by bytes, capitals before small letters, and the expected lists below depend on
  // it: "Clients" comes before "clients".
  std::vector<std::string> folders() {
    auto db = account_.db();
    auto stmt = db.prepare("SELECT name FROM meeting_folders ORDER BY name").value();
    std::vector<std::string> out;
    while (stmt.step().value()) out.push_back(stmt.get<std::string>(0).value());
    return out;
  }
  // A running total since the test began, not the events of the last call.
  std::size_t updates() { return account_.events("meetings-updated").size(); }

  // The smallest meeting the import accepts: the optional fields are present as null, while
  // `user_notes`, `segments` and `sections` are left out. Tests add or erase a key to make a bad
  // one.
  static json meeting(const std::string& id) {
    return json{{"id", id}, {"title", "T " + id}, {"source", nullptr}, {"started_at", 1000}, {"duration_ms", 5},
                {"status", nullptr}, {"folder", nullptr}, {"company_domain", nullptr}, {"captured_mode", nullptr}};
  }

  BinAccount account_;
  commands::harness::CommandHarness harness_;
};

TEST_F(RestoreCommands, FolderNamesAreTrimmedKeptOnceAndCaseSensitive) {
  EXPECT_EQ(harness_.ok("create_meeting_folder", {{"name", "  Clients  "}}), json(nullptr));
  EXPECT_EQ(folders(), std::vector<std::string>{"Clients"});
  EXPECT_EQ(updates(), 1u);
  EXPECT_EQ(harness_.ok("create_meeting_folder", {{"name", "Clients"}}), json(nullptr));
  EXPECT_EQ(folders(), std::vector<std::string>{"Clients"});
  // An existing name adds no row but is still announced, so the total goes from 1 to 2.
  EXPECT_EQ(updates(), 2u);
  EXPECT_EQ(harness_.ok("create_meeting_folder", {{"name", "clients"}}), json(nullptr));
  EXPECT_EQ(folders(), (std::vector<std::string>{"Clients", "clients"}));
  for (const char* blank : {"", "   ", "\t\n "}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(harness_.error("create_meeting_folder", {{"name", blank}}), "folder name is empty");
  }
  EXPECT_EQ(folders().size(), 2u);
  // Still 3 after the blank names: a refused name sends no event.
  EXPECT_EQ(updates(), 3u);
}

// Names that differ only in the white space around them are one folder, whichever white space it
// is: after "Clients" exists, each of these answers what the ASCII-padded name answers and adds
// no second row that would look the same.
TEST_F(RestoreCommands, AnyUnicodeWhiteSpaceAroundANameIsTheExistingFolder) {
  ASSERT_EQ(harness_.ok("create_meeting_folder", {{"name", "Clients"}}), json(nullptr));
  // The answer for plain spaces is recorded here and used as the yardstick for each Unicode case
  // below.
  const json ascii_answer = harness_.ok("create_meeting_folder", {{"name", " Clients "}});
  ASSERT_EQ(folders(), std::vector<std::string>{"Clients"});
  const struct {
    const char* what;
    const char* name;
  } cases[] = {
      {"no-break spaces", "\u00a0Clients\u00a0"},
      {"narrow no-break space", "Clients\u202f"},
      {"ideographic spaces", "\u3000Clients\u3000"},
      {"em space and line separator", "\u2003Clients\u2028"},
      {"next line and tab", "\u0085\tClients"},
      {"mixed", " \u00a0\u2009Clients\u205f\u1680 "},
  };
  // Two creations have been announced by now, so the six cases take the total from 2 to 8, one
  // event each.
  std::size_t sent = updates();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(harness_.ok("create_meeting_folder", {{"name", c.name}}), ascii_answer);
    EXPECT_EQ(folders(), std::vector<std::string>{"Clients"});
    EXPECT_EQ(updates(), ++sent) << "announced as the ASCII case is";
  }
  for (const char* blank : {"\u00a0", "\u3000\u2028 ", "\u00a0\t\u202f"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(harness_.error("create_meeting_folder", {{"name", blank}}), "folder name is empty");
  }
  // Inner white space and the zero-width characters are part of the name.
  EXPECT_EQ(harness_.ok("create_meeting_folder", {{"name", "\u00a0Big\u00a0Clients\u00a0"}}), json(nullptr));
  // U+FEFF is not white space in Unicode, so it is not trimmed and this becomes a separate folder.
  // Its UTF-8 form starts with byte EF, which sorts it after the ASCII names.
  EXPECT_EQ(harness_.ok("create_meeting_folder", {{"name", "\ufeffClients"}}), json(nullptr));
  EXPECT_EQ(folders(), (std::vector<std::string>{"Big\u00a0Clients", "Clients", "\ufeffClients"}));
}

TEST_F(RestoreCommands, AFolderInADatabaseThatCannotBeOpenedIsItsErrorAndNoEvent) {
  // SQLite can create a missing database file but not missing parent folders, so opening this path
  // fails.
  const fs::path nowhere = account_.meetings_dir().parent_path() / "missing" / "deeper" / "history.db";
  // Called directly rather than through the harness, because the path has to differ from the
  // account's own database.
  auto made = commands::create_meeting_folder(nowhere, &account_.app(), "Clients");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "unable to open database file");
  EXPECT_EQ(updates(), 0u);
}

TEST_F(RestoreCommands, ImportAnswersTheCountAndMissingNotesAreEmpty) {
  EXPECT_EQ(harness_.ok("import_cloud_meetings", {{"meetings", json::array({meeting("m1"), meeting("m2")})}}), json(2));
  EXPECT_EQ(account_.db().query_value<std::string>("SELECT user_notes FROM meetings WHERE id = 'm1'").value(), "");
  // "m1" is already stored, so it is skipped and not counted.
  EXPECT_EQ(harness_.ok("import_cloud_meetings", {{"meetings", json::array({meeting("m1")})}}), json(0));
  EXPECT_EQ(harness_.ok("import_cloud_meetings", {{"meetings", json::array()}}), json(0));
  // One event for the first import as a whole, not one per meeting; the two imports that added
  // nothing sent none.
  EXPECT_EQ(updates(), 1u);
}

TEST_F(RestoreCommands, ABadElementRefusesTheWholeListBeforeAnythingIsWritten) {
  auto null_notes = meeting("bad");
  // Leaving the notes out is accepted, as the import test shows, but an explicit null is not.
  null_notes["user_notes"] = nullptr;
  auto fraction = meeting("bad");
  fraction["started_at"] = 1.5;
  auto too_big = meeting("bad");
  // This is 2^64 - 1, above the largest signed 64-bit value, 9223372036854775807.
  too_big["duration_ms"] = 18446744073709551615ull;
  auto no_title = meeting("bad");
  no_title.erase("title");
  auto bad_segment = meeting("bad");
  bad_segment["segments"] = json::array({json{{"speaker", "you"}, {"text", "hi"}}});  // no start_ms
  auto bad_section = meeting("bad");
  bad_section["sections"] = json::array({json{{"id", "s"}, {"heading", "h"}}});  // no body
  for (const auto& bad : {null_notes, fraction, too_big, no_title, bad_segment, bad_section}) {
    SCOPED_TRACE(bad.dump());
    // The valid "first" stands before the bad element, so an import that wrote while it read would
    // leave a row behind and the count below would not be 0.
    EXPECT_FALSE(harness_.error("import_cloud_meetings", {{"meetings", json::array({meeting("first"), bad})}}).empty());
  }
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(updates(), 0u);
}

}  // namespace
}  // namespace orvalo::managers::meeting::upload::test
