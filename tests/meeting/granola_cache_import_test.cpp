// The Granola cache import, with cache files the test writes into a temporary HOME.
#include "managers/meeting/granola_cache_import.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "import_fixture.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ImportFixture;
using testing::StoredSegment;
using testing::write_file;

// Checks the import from cache file to database: each fixture test writes files into the Granola
// folder under a temporary HOME, runs read_granola_cache, and compares the returned report or
// error with the stored rows and the emitted events. The report's three numbers are documents
// imported, documents skipped and documents found. A document with id d1 becomes the meeting
// granola-d1, so this minimal cache lets a test tell by the title which file was read. The tests
// go from file names and folder states to JSON shapes, and then to the contents of documents and
// transcripts.
json one_document(const std::string& title) {
  return {{"documents", {{"d1", {{"title", title}, {"created_at", "2024-03-05T10:30:00Z"}}}}}};
}

// GoogleTest builds a new fixture object for each test, so meetings imported by one test do not
// count as already present in another.
class GranolaImport : public ::testing::Test {
 protected:
  fs::path folder() const { return f_.env.home() / "Library/Application Support/Granola"; }
  // The text is written as given and need not be JSON, which lets tests store truncated or sealed
  // content.
  void cache(const std::string& name, const std::string& text) { write_file(folder() / name, text); }
  std::expected<GranolaImportReport, std::string> run() { return read_granola_cache(f_.target()); }
  ImportFixture f_;
};

TEST(GranolaCacheVersion, Names) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> version;
  };
  // An empty optional means the name is not a cache file. A plus sign and leading zeros are
  // accepted, so +7 and 007 both give 7, while a minus sign, a space, missing digits, a capital C
  // or a trailing suffix are refused. 4294967295 is the largest 32-bit unsigned value, and one
  // more gives no version instead of wrapping to 0.
  const Case cases[] = {
      {"cache-v3.json", 3},          {"cache-v10.json", 10},        {"cache-v+7.json", 7},
      {"cache-v007.json", 7},        {"cache-v4294967295.json", 4294967295u},
      {"cache-v4294967296.json", {}}, {"cache-v.json", {}},          {"cache-vx.json", {}},
      {"cache-v+.json", {}},         {"cache-v-1.json", {}},        {"cache-v-.json", {}},
      {"cache-v3.enc", {}},          {"cache-v 3.json", {}},        {"Cache-v3.json", {}},
      {"cache-v3.json.bak", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(granola_cache_version(c.name), c.version) << c.name;
}

TEST_F(GranolaImport, TheHighestVersionIsRead) {
  // Versions have to be compared as numbers: as text, cache-v9 would sort after cache-v10 and win.
  // All three files use the same document id, so the stored title shows which one was read.
  cache("cache-v3.json", one_document("Version three").dump());
  cache("cache-v10.json", one_document("Version ten").dump());
  cache("cache-v9.json", one_document("Version nine").dump());
  // The higher number on an .enc file must neither win nor stop the import while a readable .json
  // is there.
  cache("cache-v11.enc", "sealed");
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{1, 0, 1}));
  EXPECT_EQ(f_.meeting("granola-d1")->title, "Version ten");
}

// All three names parse to version 5, so only the order of the directory listing decides between
// them. That order depends on the file system, so the test lists the folder itself instead of
// fixing a winner.
TEST_F(GranolaImport, BetweenEqualVersionsTheFirstListedWins) {
  cache("cache-v5.json", one_document("plain").dump());
  cache("cache-v+5.json", one_document("plus").dump());
  cache("cache-v005.json", one_document("zeros").dump());
  std::string first;
  DIR* dir = ::opendir(folder().c_str());
  ASSERT_TRUE(dir);
  while (dirent* e = ::readdir(dir)) {
    // The prefix check passes over the . and .. entries, which may come before the cache files.
    if (std::string(e->d_name).starts_with("cache-v")) {
      first = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  const std::string expected = first == "cache-v5.json" ? "plain" : first == "cache-v+5.json" ? "plus" : "zeros";
  ASSERT_TRUE(run());
  EXPECT_EQ(f_.meeting("granola-d1")->title, expected) << "first listed: " << first;
}

// The error tells apart a folder without a usable name, one with only an encrypted cache, a
// missing folder and a missing home directory.
TEST_F(GranolaImport, FolderErrors) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::string error;
  };
  const Case cases[] = {
      {"empty and x versions", {"cache-v.json", "cache-vx.json"}, "granola_cache_unrecognized"},
      {"only encrypted", {"cache-v3.enc"}, "granola_encrypted"},
      {"nothing at all", {}, "granola_cache_unrecognized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the folder keeps the files of one case from deciding the next; recreating it makes
    // the case without files an empty folder, not a missing one.
    fs::remove_all(folder());
    fs::create_directories(folder());
    // The .enc file gets valid JSON too, so granola_encrypted has to come from its name and not
    // from its content.
    for (const auto& name : c.files) cache(name, one_document("x").dump());
    EXPECT_EQ(run().error(), c.error);
  }
  fs::remove_all(folder());
  EXPECT_EQ(run().error(), "granola_not_installed");
  // HOME is unset last, since the import needs it to get as far as the folder errors above.
  f_.env.set("HOME", std::nullopt);
  EXPECT_EQ(run().error(), "no home directory");
  EXPECT_EQ(f_.table_count("meetings"), 0);
}

TEST_F(GranolaImport, ShapesAndMalformedCaches) {
  const json state = {{"documents", {{"a", {{"title", "Shaped"}}}}}};
  struct Case {
    std::string name;
    std::string text;
    std::string error_start;  // empty: the one document imports
  };
  // The documents may sit at the top level, under state, or in a JSON text stored as the string
  // cache, which takes a second parse. The truncated case keeps 20 characters and so ends just
  // after the quote that opens title. The case that is not UTF-8 is written by hand because dump()
  // throws on such a string.
  const Case cases[] = {
      {"cache string holding a state", json{{"cache", json{{"state", state}}.dump()}}.dump(), ""},
      {"cache string holding the documents", json{{"cache", state.dump()}}.dump(), ""},
      {"state key", json{{"state", state}}.dump(), ""},
      {"top level", state.dump(), ""},
      {"cache object is not looked into", json{{"cache", json{{"state", {{"x", 1}}}}}, {"documents", state["documents"]}}.dump(), ""},
      {"truncated", state.dump().substr(0, 20), "[json.exception.parse_error"},
      {"broken cache string", json{{"cache", "{\"state\": {"}}.dump(), "[json.exception.parse_error"},
      {"no documents", json{{"state", {{"transcripts", json::object()}}}}.dump(), "granola_cache_unrecognized"},
      {"documents not an object", json{{"documents", json::array()}}.dump(), "granola_cache_unrecognized"},
      {"state not an object", json{{"state", 3}}.dump(), "granola_cache_unrecognized"},
      {"top level array", "[1, 2]", "granola_cache_unrecognized"},
      {"not UTF-8", "{\"documents\": {\"a\": {\"title\": \"\xff\"}}}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own database. With a shared one, the document a from the first case
    // would already be stored, and the next good case would report {0, 1, 1} instead of {1, 0, 1}.
    ImportFixture f;
    write_file(f.env.home() / "Library/Application Support/Granola/cache-v3.json", c.text);
    auto report = read_granola_cache(f.target());
    if (c.error_start.empty()) {
      ASSERT_TRUE(report) << report.error();
      EXPECT_EQ(*report, (GranolaImportReport{1, 0, 1}));
      EXPECT_EQ(f.meeting("granola-a")->title, "Shaped");
    } else {
      ASSERT_FALSE(report);
      // Only the start is compared, because the rest of a parser message varies with the position
      // and kind of the error.
      EXPECT_TRUE(report.error().starts_with(c.error_start)) << report.error();
      EXPECT_EQ(f.table_count("meetings"), 0);
      EXPECT_EQ(f.meetings_updated(), 0u);
    }
  }
}

TEST_F(GranolaImport, DocumentsNotesAndTranscripts) {
  // Each document covers one set of fallbacks, and the transcript of b-notes mixes entries that
  // are kept with ones that are dropped: blank, missing or non-string text, and an entry that is
  // no object.
  const json cache_json = {
      {"documents",
       {{"b-notes",
         {{"title", "Notes meeting"},
          {"created_at", "2024-03-05T12:30:00.250+02:00"},
          {"notes_markdown", "  # Plan\n- ship  "},
          {"notes_plain", "plain ignored"}}},
        {"a-null-markdown", {{"title", ""}, {"notes_markdown", nullptr}, {"notes_plain", "plain text"}}},
        {"c-plain", {{"notes_plain", "only plain"}, {"created_at", "yesterday"}}},
        {"d-not-object", 7},
        {"e-long", {{"title", std::string(130, 'x')}, {"notes_markdown", "   "}}}}},
      {"transcripts",
       {{"b-notes",
         json::array({{{"text", "  "}, {"start_timestamp", 900.0}, {"source", "mic"}},
                      {{"text", " first "}, {"start_timestamp", 1000.0}, {"source", "mic"}},
                      "not an entry",
                      {{"text", "second"}, {"start_timestamp", 1002.5}, {"source", "Microphone"}},
                      {{"start_timestamp", 1003.0}},
                      {{"text", 5}, {"start_timestamp", 1004.0}},
                      {{"text", "third"}, {"start_timestamp", 1001}, {"source", "microphone"}},
                      {{"text", "earlier"}, {"start_timestamp", 10.0}},
                      {{"text", "dated"}, {"start_timestamp", "1970-01-01T00:16:43Z"}, {"source", 1}},
                      {{"text", "bad date"}, {"start_timestamp", "soon"}}})},
        {"c-plain", "not an array"}}}};
  cache("cache-v1.json", cache_json.dump());
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{5, 0, 5}));
  // nlohmann::json keeps object keys sorted, so a-null-markdown is stored first although b-notes
  // is written first above.
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"granola-a-null-markdown", "granola-b-notes", "granola-c-plain",
                                                        "granola-d-not-object", "granola-e-long"}));

  auto b = f_.meeting("granola-b-notes").value();
  EXPECT_EQ(b.title, "Notes meeting");
  EXPECT_EQ(b.source, "granola-import");
  EXPECT_EQ(b.template_id, "standard");
  EXPECT_EQ(b.status, "ready");
  EXPECT_EQ(b.usage_reported, 1);
  // 12:30:00.250 at +02:00 is 10:30:00.250 UTC, and the milliseconds are kept.
  EXPECT_EQ(b.started_at, 1709634600250);
  EXPECT_EQ(b.sections, R"([{"body":"  # Plan\n- ship  ","heading":"Notes","id":"notes"}])");
  EXPECT_EQ(b.duration_ms, 5000);  // the last accepted entry ("bad date", time 0) starts at 0
  // Times count from the first kept entry, at 1000 s; the blank one at 900 s does not set the
  // base. So 1002.5 s becomes 2500 ms, the date 00:16:43 is 1003 s and becomes 3000 ms, and
  // earlier or unreadable times become 0. Each segment lasts 5000 ms. Only the exact sources mic
  // and microphone give "you", so Microphone gives "them".
  EXPECT_EQ(f_.segments("granola-b-notes"), (std::vector<StoredSegment>{
                                                {"you", 0, 5000, "first"},
                                                {"them", 2500, 7500, "second"},
                                                {"you", 1000, 6000, "third"},
                                                {"them", 0, 5000, "earlier"},
                                                {"them", 3000, 8000, "dated"},
                                                {"them", 0, 5000, "bad date"},
                                            }));
  // The history row holds whole seconds, so the 250 ms are dropped here.
  EXPECT_EQ(f_.history_entry("granola-b-notes"),
            (std::tuple<std::int64_t, std::string, std::string>{1709634600, "Notes meeting", "granola-import"}));

  auto a = f_.meeting("granola-a-null-markdown").value();
  EXPECT_EQ(a.title, "");
  // A notes_markdown key that is present but null still hides notes_plain, so no section is made;
  // c-plain lacks the key and gets its plain notes.
  EXPECT_EQ(a.sections, "[]");
  EXPECT_EQ(a.started_at, f_.now_ms());
  EXPECT_EQ(a.duration_ms, 0);

  auto c = f_.meeting("granola-c-plain").value();
  EXPECT_EQ(c.title, "Imported meeting");
  EXPECT_EQ(c.sections, R"([{"body":"only plain","heading":"Notes","id":"notes"}])");
  EXPECT_EQ(c.started_at, f_.now_ms());
  // A transcript that is not an array is ignored, and its meeting is still imported.
  EXPECT_TRUE(f_.segments("granola-c-plain").empty());

  EXPECT_EQ(f_.meeting("granola-d-not-object")->title, "Imported meeting");
  EXPECT_EQ(f_.meeting("granola-e-long")->title, std::string(120, 'x'));
  EXPECT_EQ(f_.meeting("granola-e-long")->sections, "[]");
  // One event covers the whole import, not one per meeting.
  EXPECT_EQ(f_.meetings_updated(), 1u);

  // A second run finds all five ids stored, skips them and sends no further event.
  auto again = run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (GranolaImportReport{0, 5, 5}));
  EXPECT_EQ(f_.meetings_updated(), 1u);
}

TEST_F(GranolaImport, TheEdgeCaseTranscript) {
  const json cache_json = {
      {"documents", {{"m", {{"title", "T"}}}}},
      {"transcripts",
       {{"m", json::array({{{"text", "one"}, {"start_timestamp", 1000.0}},
                           {{"text", "two"}, {"start_timestamp", 1002.5}},
                           {{"text", "three"}, {"start_timestamp", 1001.0}}})}}}};
  cache("cache-v2.json", cache_json.dump());
  ASSERT_TRUE(run());
  // Segments keep the order of the file and are not sorted by time.
  EXPECT_EQ(f_.segments("granola-m"), (std::vector<StoredSegment>{{"them", 0, 5000, "one"},
                                                                  {"them", 2500, 7500, "two"},
                                                                  {"them", 1000, 6000, "three"}}));
  // The duration is the end of the last entry, 1000 + 5000, and not the largest end, 7500.
  EXPECT_EQ(f_.meeting("granola-m")->duration_ms, 6000);
}

TEST_F(GranolaImport, EmptyDocumentsReportNothingAndSendNothing) {
  // The value of cache is itself JSON text, hence the escaped quotes. An empty documents object
  // counts as a valid cache, unlike a missing one.
  cache("cache-v1.json", R"({"cache": "{\"state\": {\"documents\": {}}}"})");
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{0, 0, 0}));
  EXPECT_EQ(f_.meetings_updated(), 0u);
}

TEST_F(GranolaImport, UnusableDocumentIdsAreSkippedWhileTheOthersImport) {
  cache("cache-v1.json", json{{"documents", {{"ok", json::object()}, {"a/b", json::object()}, {"tab\t", json::object()}}}}.dump());
  auto report = run();
  ASSERT_TRUE(report) << report.error();
  // The ids with a slash and a tab count as skipped and still belong to the total of 3.
  EXPECT_EQ(*report, (GranolaImportReport{1, 2, 3}));
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"granola-ok"}));
}

}  // namespace
}  // namespace orvalo::managers::meeting
