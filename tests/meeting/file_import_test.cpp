// The import of export files and the way every import writes a meeting (rows, segments, history
// entry, announcement), on a temporary history.db.
#include "managers/meeting/file_import.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <string>

#include "import_fixture.h"
#include "logging/log.h"
#include "managers/history/page.h"
#include "managers/meeting/imported_meetings.h"
#include "managers/meeting/records.h"
#include "meeting_import/parse.h"
#include "support/small_filesystem.h"
#include "support/zip_writer.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
namespace mi = ::orvalo::meeting_import;
using nlohmann::json;
using testing::ImportFixture;
using testing::StoredSegment;
using testing::write_file;
using testing::write_zip;

std::string otter(const std::string& title, const std::string& first_words) {
  return title + "\nRecorded on: Mar 05, 2024\n\nAlice 0:00\n" + first_words + "\nBob 0:10\nreply\n";
}

class FileImport : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  std::expected<GranolaImportReport, std::string> import(mi::ImportSource source, const fs::path& path) {
    const auto labels = import_labels(source);
    return insert_imported_meetings(f_.target(), source, path.string(), std::string("Alice"), labels.source,
                                    labels.id_prefix);
  }
  // The library id of the one meeting titled `title` ("" when there is none or several).
  std::string id_of(const std::string& title) {
    std::string found;
    for (const auto& id : f_.meeting_ids()) {
      if (f_.meeting(id)->title != title) continue;
      if (!found.empty()) return "";
      found = id;
    }
    return found;
  }
  ImportFixture f_;
  fs::path dir_ = f_.env.root() / "exports";
};

// "<prefix>-<16 hexadecimal digits>".
bool is_content_id(const std::string& id, const std::string& prefix) {
  static const std::regex digest("[0-9a-f]{16}");
  return id.starts_with(prefix + "-") && std::regex_match(id.substr(prefix.size() + 1), digest);
}

// A transcript of many turns, each of another speaker (names with quotes, a backslash and
// letters beyond ASCII among them), some turns without text.
std::string crowded_transcript(int index, int turns) {
  std::string t = "Town hall " + std::to_string(index) + "\nRecorded on: Mar 05, 2024\n\n";
  for (int turn = 0; turn < turns; ++turn) {
    std::string name = "Guest " + std::to_string(turn);
    if (turn % 7 == 3) name += " \"Q\" \\ Zo\u00eb";
    t += name + " " + std::to_string(turn / 60) + ":" + std::to_string(10 + turn % 50) + "\n";
    if (turn % 5 != 4) t += "question " + std::to_string(turn) + " from the floor\n";
  }
  return t;
}

// An archive of long transcripts of many speakers is written as it is parsed: each meeting's
// row, speaker names and segments are the ones the parsed meeting gives, in both readings.
TEST_F(FileImport, ManySpeakersComeOutAsParsed) {
  write_zip(dir_ / "crowd.zip", {{"Town hall 0.txt", crowded_transcript(0, 3000)},
                                 {"Town hall 1.txt", crowded_transcript(1, 2500)},
                                 {"Town hall 2.txt", crowded_transcript(2, 40)}});
  auto parsed = mi::parse_meeting_import(mi::ImportSource::OtterTxt, (dir_ / "crowd.zip").string(), std::string("Alice"));
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0].speaker_names.size(), 3000u) << "every speaker, with text or not";
  EXPECT_EQ((*parsed)[0].speaker_names.at("them:4"), "Guest 3 \"Q\" \\ Zo\u00eb");
  EXPECT_EQ((*parsed)[0].segments.size(), 2400u);

  auto report = import(mi::ImportSource::OtterTxt, dir_ / "crowd.zip");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{3, 0, 3}));
  const auto labels = import_labels(mi::ImportSource::OtterTxt);
  for (const auto& meeting : *parsed) {
    SCOPED_TRACE(meeting.title);
    const ImportedMeetingRow want = imported_meeting_row(meeting, labels.source, labels.id_prefix);
    auto stored = f_.meeting(want.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, want.title);
    EXPECT_EQ(stored->duration_ms, want.duration_ms);
    // The text as one JSON value of the names would be, member by member.
    json names = json::object();
    for (const auto& [label, name] : meeting.speaker_names) names[label] = name;
    EXPECT_EQ(stored->speaker_names, names.dump());
    EXPECT_EQ(json::parse(stored->speaker_names).size(), meeting.speaker_names.size());
    const auto segments = f_.segments(want.id);
    ASSERT_EQ(segments.size(), want.segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i], (StoredSegment{want.segments[i].speaker, want.segments[i].start_ms, want.segments[i].end_ms,
                                            want.segments[i].text}))
          << i;
    }
  }

  // Taking the meeting over gives the same row and leaves nothing of it behind.
  mi::ImportedMeeting taken = (*parsed)[1];
  const ImportedMeetingRow copied = imported_meeting_row((*parsed)[1], labels.source, labels.id_prefix);
  const ImportedMeetingRow moved = imported_meeting_row(std::move(taken), labels.source, labels.id_prefix);
  EXPECT_EQ(moved.speaker_names, copied.speaker_names);
  EXPECT_EQ(moved.segments, copied.segments);
  EXPECT_EQ(moved.duration_ms, copied.duration_ms);
  EXPECT_TRUE(taken.segments.empty());
  EXPECT_TRUE(taken.speaker_names.empty());
}

TEST_F(FileImport, OtterFolderTwiceWritesOnceAndAnnouncesOnce) {
  write_file(dir_ / "otter" / "Weekly sync.txt", otter("Weekly sync", "hello all"));
  write_file(dir_ / "otter" / "Retro.txt", otter("Retro", "what went well"));
  write_file(dir_ / "otter" / "notes.md", "not a transcript");

  auto first = import(mi::ImportSource::OtterTxt, dir_ / "otter");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (GranolaImportReport{2, 0, 2}));
  const std::string weekly = id_of("Weekly sync");
  EXPECT_TRUE(is_content_id(weekly, "otter-Weekly sync")) << weekly;
  EXPECT_TRUE(is_content_id(id_of("Retro"), "otter-Retro")) << id_of("Retro");
  EXPECT_EQ(f_.meetings_updated(), 1u);
  EXPECT_EQ(f_.emitter->named("meetings-updated").front().window, "main");
  EXPECT_TRUE(f_.emitter->named("meetings-updated").front().payload.is_null());

  auto m = f_.meeting(weekly).value();
  EXPECT_EQ(m.title, "Weekly sync");
  EXPECT_EQ(m.source, "otter-import");
  EXPECT_EQ(m.template_id, "standard");
  EXPECT_EQ(m.status, "ready");
  EXPECT_EQ(m.has_system_audio, 0);
  EXPECT_EQ(m.usage_reported, 1);
  EXPECT_EQ(m.started_at, 1709596800000);
  EXPECT_EQ(m.duration_ms, 15000);
  EXPECT_EQ(json::parse(m.speaker_names), json::parse(R"({"them:1":"Bob"})"));
  EXPECT_EQ(m.folder, std::nullopt);
  EXPECT_EQ(f_.segments(weekly),
            (std::vector<StoredSegment>{{"you", 0, 10000, "hello all"}, {"them:1", 10000, 15000, "reply"}}));
  EXPECT_EQ(f_.history_entry(weekly),
            (std::tuple<std::int64_t, std::string, std::string>{1709596800, "Weekly sync", "otter-import"}));

  const auto segments_before = f_.table_count("meeting_segments");
  auto second = import(mi::ImportSource::OtterTxt, dir_ / "otter");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, (GranolaImportReport{0, 2, 2}));
  EXPECT_EQ(f_.table_count("meetings"), 2);
  EXPECT_EQ(f_.table_count("meeting_segments"), segments_before);
  EXPECT_EQ(f_.meetings_updated(), 1u);
}

TEST_F(FileImport, RepeatedNamesAndRowNumbersInOneArchiveAreStillDifferentMeetings) {
  // Same stem in two folders of one archive, different transcripts: two meetings.
  write_zip(dir_ / "otter.zip", {{"a/Standup.txt", otter("Standup A", "from a")},
                                 {"b/Standup.txt", otter("Standup B", "from b")},
                                 {"b/Other.TXT", otter("Other", "x")}});
  auto otter_report = import(mi::ImportSource::OtterTxt, dir_ / "otter.zip");
  ASSERT_TRUE(otter_report) << otter_report.error();
  EXPECT_EQ(*otter_report, (GranolaImportReport{3, 0, 3}));
  EXPECT_TRUE(is_content_id(id_of("Standup A"), "otter-Standup"));
  EXPECT_TRUE(is_content_id(id_of("Standup B"), "otter-Standup"));

  // Two CSV files without an id column both number their rows from 0.
  const std::string csv = "title,date,summary\nFirst,2024-03-05,one\nSecond,2024-03-06,two\n";
  write_zip(dir_ / "granola.zip", {{"one.csv", csv}, {"two.csv", "title,summary\nThird,three\n"}});
  auto csv_report = import(mi::ImportSource::GranolaCsv, dir_ / "granola.zip");
  ASSERT_TRUE(csv_report) << csv_report.error();
  EXPECT_EQ(*csv_report, (GranolaImportReport{3, 0, 3}));
  auto first = f_.meeting(id_of("First")).value();
  EXPECT_TRUE(is_content_id(first.id, "granola-csv-row")) << first.id;
  EXPECT_EQ(first.source, "granola-import");
  EXPECT_EQ(json::parse(first.sections), json::parse(R"([{"body":"one","heading":"Summary","id":"s0"}])"));
  EXPECT_EQ(first.sections.find("\"body\""), 2u) << "body is the first key: " << first.sections;
  EXPECT_EQ(first.duration_ms, 0);
  EXPECT_TRUE(f_.segments(first.id).empty());
  EXPECT_EQ(f_.history_entry(id_of("Second")).value(),
            (std::tuple<std::int64_t, std::string, std::string>{1709683200, "Second", "granola-import"}));
  EXPECT_NE(id_of("Third"), "");

  // The same archives again: every meeting is present.
  EXPECT_EQ(*import(mi::ImportSource::OtterTxt, dir_ / "otter.zip"), (GranolaImportReport{0, 3, 3}));
  EXPECT_EQ(*import(mi::ImportSource::GranolaCsv, dir_ / "granola.zip"), (GranolaImportReport{0, 3, 3}));
  EXPECT_EQ(f_.table_count("meetings"), 6);
}

// A later export of the same account: it numbers its rows from 0 again and names a recurring
// meeting's transcript as before; its new meetings are imported, the ones seen before skipped.
TEST_F(FileImport, ASecondExportImportsItsNewMeetingsAndSkipsTheOnesAlreadyImported) {
  write_file(dir_ / "march.csv", "title,date,summary\nPlanning,2024-03-05,plan\nRetro,2024-03-06,retro\n");
  write_file(dir_ / "april.csv", "title,date,summary\nRetro,2024-03-06,retro\nKickoff,2024-04-02,kick\n");
  EXPECT_EQ(*import(mi::ImportSource::GranolaCsv, dir_ / "march.csv"), (GranolaImportReport{2, 0, 2}));
  EXPECT_EQ(*import(mi::ImportSource::GranolaCsv, dir_ / "april.csv"), (GranolaImportReport{1, 1, 2}));
  EXPECT_NE(id_of("Kickoff"), "");
  EXPECT_NE(id_of("Retro"), "");  // once

  write_file(dir_ / "march" / "Weekly sync.txt", otter("Weekly sync", "march topics"));
  write_file(dir_ / "april" / "Weekly sync.txt", otter("Weekly sync", "april topics"));
  EXPECT_EQ(*import(mi::ImportSource::OtterTxt, dir_ / "march"), (GranolaImportReport{1, 0, 1}));
  EXPECT_EQ(*import(mi::ImportSource::OtterTxt, dir_ / "april"), (GranolaImportReport{1, 0, 1}));
  EXPECT_EQ(*import(mi::ImportSource::OtterTxt, dir_ / "april"), (GranolaImportReport{0, 1, 1}));
  EXPECT_EQ(f_.count("kind = 'meeting'"), 5);
}

// Libraries hold meetings imported under the earlier ids ("granola-csv-row-0", "otter-<stem>"):
// the same file again still finds them; another meeting that had the same earlier id imports.
TEST_F(FileImport, MeetingsStoredUnderEarlierIdsAreStillFoundPresent) {
  write_file(dir_ / "march.csv", "title,date,summary\nPlanning,2024-03-05,plan\n");
  write_file(dir_ / "april.csv", "title,date,summary\nKickoff,2024-04-02,kick\n");
  write_file(dir_ / "Weekly sync.txt", otter("Weekly sync", "march topics"));
  // What an earlier version wrote: the same rows under the row number and the file stem.
  for (auto [source, path] : {std::pair{mi::ImportSource::GranolaCsv, dir_ / "march.csv"},
                              std::pair{mi::ImportSource::OtterTxt, dir_ / "Weekly sync.txt"}}) {
    const auto labels = import_labels(source);
    auto meetings = mi::parse_meeting_import(source, path.string(), std::string("Alice"));
    ASSERT_TRUE(meetings);
    auto writer = ImportWriter::open(f_.target());
    ASSERT_TRUE(writer);
    for (auto meeting : *meetings) {
      meeting.id = *meeting.earlier_id;
      meeting.earlier_id.reset();
      EXPECT_EQ(writer->write(imported_meeting_row(meeting, labels.source, labels.id_prefix), 0),
                ImportWriter::Outcome::Imported);
    }
    (void)writer->finish("earlier", meetings->size());
  }
  ASSERT_EQ(f_.meeting_ids(), (std::vector<std::string>{"granola-csv-row-0", "otter-Weekly sync"}));

  EXPECT_EQ(*import(mi::ImportSource::GranolaCsv, dir_ / "march.csv"), (GranolaImportReport{0, 1, 1}));
  EXPECT_EQ(*import(mi::ImportSource::OtterTxt, dir_ / "Weekly sync.txt"), (GranolaImportReport{0, 1, 1}));
  EXPECT_EQ(*import(mi::ImportSource::GranolaCsv, dir_ / "april.csv"), (GranolaImportReport{1, 0, 1}));
  write_file(dir_ / "Weekly sync.txt", otter("Weekly sync", "april topics"));
  EXPECT_EQ(*import(mi::ImportSource::OtterTxt, dir_ / "Weekly sync.txt"), (GranolaImportReport{1, 0, 1}));
  EXPECT_EQ(f_.table_count("meetings"), 4);
}

TEST_F(FileImport, MeetingsWhoseIdCannotNameAFolderAreSkippedWhileTheOthersImport) {
  const std::string long_id(190, 'x');  // "granola-csv-" + 190 bytes is over 200
  write_file(dir_ / "ids.csv", "id,title,summary\nok-1,Fine,a\n../up,Up,b\nx/y,Slash,c\nbell\x07,Bell,d\n" + long_id +
                                   ",Long,e\nok-2,Also fine,f\n");
  auto report = import(mi::ImportSource::GranolaCsv, dir_ / "ids.csv");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{2, 4, 6}));
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"granola-csv-ok-1", "granola-csv-ok-2"}));
  EXPECT_EQ(f_.count("kind = 'meeting'"), 2);
}

TEST_F(FileImport, ParserAndDatabaseErrorsWriteNothing) {
  write_file(dir_ / "broken.zip", "this is not a zip archive at all");
  write_file(dir_ / "empty" / "readme.md", "nothing");
  // The second file's quote is never closed: the first file's rows are not written either.
  write_file(dir_ / "later" / "a.csv", "title,summary\nA,x\n");
  write_file(dir_ / "later" / "b.csv", "title,summary\nB,\"open\n");
  struct Case {
    mi::ImportSource source;
    fs::path path;
    std::string error_start;
  };
  const Case cases[] = {
      {mi::ImportSource::OtterTxt, dir_ / "broken.zip", "zip_unreadable: "},
      {mi::ImportSource::GranolaCsv, dir_ / "broken.ZIP", "No such file or directory"},
      {mi::ImportSource::GranolaCsv, dir_ / "empty", "csv_no_rows"},
      {mi::ImportSource::OtterTxt, dir_ / "empty", "otter_no_transcripts"},
      {mi::ImportSource::GranolaCsv, dir_ / "later", "csv_unreadable: unclosed quote in the record starting on line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto report = import(c.source, c.path);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().starts_with(c.error_start)) << report.error();
  }
  EXPECT_EQ(f_.table_count("meetings"), 0);
  EXPECT_EQ(f_.meetings_updated(), 0u);

  // history.db that cannot be opened: its folder is a file.
  write_file(dir_ / "one.txt", otter("One", "words"));
  ImportTarget target = f_.target();
  target.db_path = dir_ / "one.txt" / "history.db";
  auto report = insert_imported_meetings(target, mi::ImportSource::OtterTxt, (dir_ / "one.txt").string(), std::nullopt,
                                         "otter-import", "otter");
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "unable to open database file");
}

// A CSV row that cannot be read is not lost without a word: it counts as skipped and in
// total_found, and the log names its line. A stray quote swallowed rows 3 and 4 of this file.
TEST_F(FileImport, RowsThatCannotBeReadCountAsSkippedAndAreNamedInTheLog) {
  write_file(dir_ / "stray.csv", "title,summary\nA,one\nB,\"oops two\nC,three\nD,\"four\"\n");
  logging::LogCapture logs;
  auto report = import(mi::ImportSource::GranolaCsv, dir_ / "stray.csv");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{.imported = 3, .skipped = 1, .total_found = 4}));
  EXPECT_NE(id_of("A"), "");
  EXPECT_NE(id_of("C"), "");
  EXPECT_NE(id_of("D"), "");
  EXPECT_EQ(f_.table_count("meetings"), 3);
  EXPECT_TRUE(logs.contains("granola-import import: 1 part of the export could not be read (line 3: a quote opened on "
                            "this line is only closed on a later line)"));
  EXPECT_TRUE(logs.contains("granola-import import: 3 imported, 1 skipped of 4"));

  // Again: the three are present, the unreadable row is still counted.
  auto again = import(mi::ImportSource::GranolaCsv, dir_ / "stray.csv");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (GranolaImportReport{.imported = 0, .skipped = 4, .total_found = 4}));
}

TEST(ImportedMeetingRow, SectionsSegmentEndsAndDuration) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> ends;
    std::int64_t duration;
  };
  const Case cases[] = {
      {"spread", {0, 200, 10000}, {1000, 10000, 15000}, 15000},
      {"none", {}, {}, 0},
      {"one", {7000}, {12000}, 12000},
      {"out of order", {5000, 1000}, {6000, 6000}, 6000},
      {"near the top", {INT64_MAX - 10}, {INT64_MAX}, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mi::ImportedMeeting meeting{.id = "m", .title = "T"};
    for (auto start : c.starts) meeting.segments.push_back({"you", "w", start});
    auto row = imported_meeting_row(meeting, "otter-import", "otter");
    ASSERT_EQ(row.segments.size(), c.ends.size());
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      EXPECT_EQ(row.segments[i].start_ms, c.starts[i]);
      EXPECT_EQ(row.segments[i].end_ms, c.ends[i]);
    }
    EXPECT_EQ(row.duration_ms, c.duration);
  }
  mi::ImportedMeeting notes{.id = "n", .title = "T", .sections = {{"Summary", "a \"b\""}, {"Next", "é"}},
                            .folder = "Clients"};
  auto row = imported_meeting_row(notes, "granola-import", "granola-csv");
  EXPECT_EQ(row.id, "granola-csv-n");
  EXPECT_EQ(row.sections,
            R"([{"body":"a \"b\"","heading":"Summary","id":"s0"},{"body":"é","heading":"Next","id":"s1"}])");
  EXPECT_EQ(row.speaker_names, "{}");
  EXPECT_EQ(row.folder, std::optional<std::string>("Clients"));
}

// The sections column is the text the general JSON writer gives for the same array, byte for byte
// (a row written earlier is compared with it when an export is imported again): escapes, control
// characters, DEL, characters beyond ASCII, empty texts, no sections, and text that is not UTF-8.
TEST(ImportedMeetingRow, SectionsAreTheGeneralWritersText) {
  const std::vector<std::vector<mi::ImportedSection>> cases = {
      {},
      {{"", ""}},
      {{"Summary", "quote \" backslash \\ slash / tab \t line\n return\r"}},
      {{"Controls", std::string("\x01\x08\x0c\x1f nul:") + std::string(1, '\0') + " del:\x7f"}},
      {{"Über", "é 日本 🎉 \u2028"}, {"Second", std::string(5000, 'x') + "\"" + std::string(5000, 'y')}},
      {{"Broken", "caf\xc3"}, {"Also", "\xff\xfe ok"}},
      {{"Heading \xe2\x82", "body"}},
  };
  for (const auto& sections : cases) {
    SCOPED_TRACE(sections.empty() ? std::string("none") : sections.front().heading);
    nlohmann::ordered_json want = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < sections.size(); ++i) {
      nlohmann::ordered_json section;
      section["body"] = sections[i].body;
      section["heading"] = sections[i].heading;
      section["id"] = "s" + std::to_string(i);
      want.push_back(std::move(section));
    }
    mi::ImportedMeeting meeting{.id = "m", .title = "T", .sections = sections};
    EXPECT_EQ(imported_meeting_row(meeting, "granola-import", "granola-csv").sections,
              want.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

// Writes rows straight through the writer, as every import does.
class Writer : public ::testing::Test {
 protected:
  ImportedMeetingRow row(const std::string& id, std::vector<std::string> texts = {}) {
    ImportedMeetingRow r{.id = id, .title = "Title " + id, .source = "otter-import", .started_at = 1'700'000'000'000};
    std::int64_t at = 0;
    for (auto& t : texts) {
      r.segments.push_back({"you", at, at + 1000, t});
      at += 1000;
    }
    return r;
  }
  ImportFixture f_;
};

TEST_F(Writer, AFailedSegmentLeavesNoTraceAndTheNextImportWritesTheMeetingWhole) {
  f_.exec(
      "CREATE TRIGGER refuse_third BEFORE INSERT ON meeting_segments WHEN NEW.text = 'third' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::vector<ImportedMeetingRow> rows{row("a", {"one"}), row("b", {"first", "second", "third", "fourth"}),
                                             row("c", {"only"})};
  {
    auto w = ImportWriter::open(f_.target()).value();
    EXPECT_EQ(w.write(rows[0], 0), ImportWriter::Outcome::Imported);
    EXPECT_EQ(w.write(rows[1], 1), ImportWriter::Outcome::Failed);
    EXPECT_EQ(w.write(rows[2], 2), ImportWriter::Outcome::Imported);
    EXPECT_EQ(w.finish("test import", 3),
              (GranolaImportReport{.imported = 2, .skipped = 0, .total_found = 3, .failed = 1, .failure = "write_failed"}));
  }
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(f_.segments("b").empty());
  EXPECT_EQ(f_.history_entry("b"), std::nullopt);

  f_.exec("DROP TRIGGER refuse_third");
  auto w = ImportWriter::open(f_.target()).value();
  for (std::size_t i = 0; i < rows.size(); ++i) w.write(rows[i], i);
  EXPECT_EQ(w.finish("test import", 3), (GranolaImportReport{1, 2, 3}));
  EXPECT_EQ(f_.segments("b").size(), 4u);
  EXPECT_EQ(f_.segments("b")[2], (StoredSegment{"you", 2000, 3000, "third"}));
  EXPECT_TRUE(f_.history_entry("b"));
  EXPECT_EQ(f_.meetings_updated(), 2u);
}

TEST_F(Writer, HistoryTimestampIsTruncatedTowardZeroAndNeedsTheHistoryManager) {
  auto w = ImportWriter::open(f_.target()).value();
  auto early = row("early");
  early.started_at = -1500;
  w.write(early, 0);
  auto late = row("late");
  late.started_at = 2999;
  w.write(late, 1);
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(std::get<0>(f_.history_entry("early").value()), -1);
  EXPECT_EQ(std::get<0>(f_.history_entry("late").value()), 2);
  EXPECT_EQ(f_.meeting("early")->started_at, -1500);

  ImportTarget without = f_.target();
  without.history = nullptr;
  auto w2 = ImportWriter::open(without).value();
  EXPECT_EQ(w2.write(row("alone"), 0), ImportWriter::Outcome::Imported);
  ASSERT_TRUE(w2.flush());
  EXPECT_TRUE(f_.meeting("alone"));
  EXPECT_EQ(f_.history_entry("alone"), std::nullopt);
}

// Several batches: the ids already written (earlier in the open batch or in a committed one) are
// skipped, every other meeting comes out whole with its history entry, announced once.
TEST_F(Writer, ManyMeetingsCommitInBatchesAndDuplicatesAcrossThemAreSkipped) {
  const std::size_t unique = 2 * kImportBatchMeetings + 38;
  std::vector<ImportedMeetingRow> rows;
  for (std::size_t i = 0; i < unique; ++i) rows.push_back(row("m" + std::to_string(i), {"a" + std::to_string(i), "b"}));
  rows[2] = rows[1];                                      // a duplicate inside the open batch
  for (std::size_t i = 0; i < 50; ++i) rows.push_back(rows[i]);  // duplicates of a committed batch
  auto w = ImportWriter::open(f_.target()).value();
  std::size_t present = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) present += w.write(rows[i], i) == ImportWriter::Outcome::Present;
  EXPECT_EQ(present, 51u);
  EXPECT_EQ(w.finish("test import", rows.size()),
            (GranolaImportReport{static_cast<std::uint32_t>(unique - 1), 51, static_cast<std::uint32_t>(rows.size())}));
  EXPECT_EQ(f_.table_count("meetings"), static_cast<std::int64_t>(unique - 1));
  EXPECT_EQ(f_.table_count("meeting_segments"), static_cast<std::int64_t>(2 * (unique - 1)));
  EXPECT_EQ(f_.count("kind = 'meeting'"), static_cast<std::int64_t>(unique - 1));
  EXPECT_EQ(f_.meeting("m2"), std::nullopt);
  for (const std::string id : {"m0", "m1", "m255", "m256", "m511", "m512", "m549"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(f_.segments(id), (std::vector<StoredSegment>{{"you", 0, 1000, "a" + id.substr(1)}, {"you", 1000, 2000, "b"}}));
    EXPECT_TRUE(f_.history_entry(id));
  }
  EXPECT_EQ(f_.meetings_updated(), 1u);
}

// A failure that ends the whole transaction takes the batch's earlier meetings with it: they are
// named as not imported and counted as failed, none of them keeps a row, a segment or a history
// entry, and the next import writes them whole.
TEST_F(Writer, AFailureThatEndsTheBatchReportsEveryMeetingOfItAndLeavesNoneHalfWritten) {
  f_.exec(
      "CREATE TRIGGER end_batch BEFORE INSERT ON meeting_segments WHEN NEW.text = 'poison' "
      "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END;");
  const std::vector<ImportedMeetingRow> rows{row("a", {"one", "two"}), row("b", {"three"}), row("a", {"one", "two"}),
                                             row("p", {"first", "poison"}), row("c", {"only"})};
  {
    logging::LogCapture logs;
    auto w = ImportWriter::open(f_.target()).value();
    EXPECT_EQ(w.write(rows[0], 0), ImportWriter::Outcome::Imported);
    EXPECT_EQ(w.write(rows[1], 1), ImportWriter::Outcome::Imported);
    EXPECT_EQ(w.write(rows[2], 2), ImportWriter::Outcome::Present);
    EXPECT_EQ(w.write(rows[3], 3), ImportWriter::Outcome::Failed);
    EXPECT_EQ(w.write(rows[4], 4), ImportWriter::Outcome::Imported);
    EXPECT_EQ(w.finish("test import", rows.size()),
              (GranolaImportReport{.imported = 1, .skipped = 1, .total_found = 5, .failed = 3, .failure = "write_failed"}));
    for (const char* id : {"a", "b", "p"}) {
      EXPECT_TRUE(logs.contains(std::string("Meeting ") + id + " not imported: refused")) << id;
    }
    EXPECT_FALSE(logs.contains("Meeting c not imported"));
  }
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"c"}));
  EXPECT_EQ(f_.table_count("meeting_segments"), 1);
  for (const char* id : {"a", "b", "p"}) EXPECT_EQ(f_.history_entry(id), std::nullopt) << id;
  EXPECT_TRUE(f_.history_entry("c"));
  EXPECT_EQ(f_.meetings_updated(), 1u);

  f_.exec("DROP TRIGGER end_batch");
  auto w = ImportWriter::open(f_.target()).value();
  for (std::size_t i = 0; i < rows.size(); ++i) w.write(rows[i], i);
  EXPECT_EQ(w.finish("test import", rows.size()), (GranolaImportReport{3, 2, 5}));
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"c", "a", "b", "p"}));
  EXPECT_EQ(f_.segments("a"), (std::vector<StoredSegment>{{"you", 0, 1000, "one"}, {"you", 1000, 2000, "two"}}));
  EXPECT_EQ(f_.segments("p").size(), 2u);
  for (const char* id : {"a", "b", "p"}) EXPECT_TRUE(f_.history_entry(id)) << id;
}

// History entries that cannot be written cost no meeting: the batch's meetings are stored and
// counted, the entries are all left out (never some of them) and no "history-updated" is sent.
TEST_F(Writer, HistoryEntriesThatCannotBeWrittenLeaveTheMeetingsStored) {
  f_.exec(
      "CREATE TRIGGER refuse_entry BEFORE INSERT ON transcription_history WHEN NEW.file_name = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::size_t updates_before = f_.updates();
  auto w = ImportWriter::open(f_.target()).value();
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(w.write(row(id, {"one"}), 0), ImportWriter::Outcome::Imported);
  EXPECT_EQ(w.finish("test import", 3), (GranolaImportReport{3, 0, 3}));
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f_.table_count("meeting_segments"), 3);
  for (const char* id : {"a", "b", "c"}) EXPECT_EQ(f_.history_entry(id), std::nullopt) << id;
  EXPECT_EQ(f_.updates(), updates_before);
  EXPECT_EQ(f_.meetings_updated(), 1u);
}

// The history entries of a batch are committed with its meetings and announced once that commit
// is done; what the import wrote ends up in the database file itself, not only in its log, so
// the next writer of history.db does not have the import's copying to do.
TEST_F(Writer, AFinishedImportLeavesItsMeetingsAndEntriesInTheDatabaseFile) {
  {
    const std::size_t before = f_.updates();
    auto w = ImportWriter::open(f_.target()).value();
    for (const char* id : {"a", "b"}) w.write(row(id, {"one", "two"}), 0);
    EXPECT_EQ(f_.updates(), before);  // nothing committed yet, nothing announced
    EXPECT_EQ(f_.history_entry("a"), std::nullopt);
    EXPECT_TRUE(w.flush());
    EXPECT_EQ(f_.updates(), before + 1);
    EXPECT_TRUE(f_.history_entry("a"));
    w.write(row("c", {"three"}), 2);
    EXPECT_EQ(w.finish("test import", 3), (GranolaImportReport{3, 0, 3}));
    EXPECT_EQ(f_.updates(), before + 2);
    // The file alone, as it would be read with its log lost, once finish() has returned.
    const fs::path alone = f_.env.root() / "alone" / "history.db";
    fs::create_directories(alone.parent_path());
    fs::copy_file(history::database_path(f_.folder), alone);
    auto db = core::sqlite::Database::open(alone, core::sqlite::kDefaultOpenFlags).value();
    auto count = [&](const std::string& sql) {
      auto n = db.query_value<std::int64_t>(sql);
      return n ? *n : -1;  // -1: the file does not even hold the tables yet
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_segments"), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transcription_history WHERE kind = 'meeting'"), 3);
  }
}

// A Granola export of many meetings, more than the import reads ahead of its writes, with a few
// meetings of over a megabyte among them (each of those is read alone): every meeting is stored in
// the export's order with the row its parse gives, can be read back whole and found by a search
// of the history.
TEST_F(FileImport, AnExportLargerThanItsReadAheadIsStoredWholeInOrderAndFound) {
  constexpr int kMeetings = 2600;
  const std::string line = "- a point of the list to keep in mind\n";
  std::string csv = "id,title,created_at,summary\n";
  for (int i = 0; i < kMeetings; ++i) {
    const bool large = i == 0 || i == kMeetings / 2 || i == kMeetings - 1;
    std::string summary = "# Notes " + std::to_string(i) + "\n";
    const std::size_t lines = large ? (1536u << 10) / line.size() : 4000 / line.size();
    for (std::size_t k = 0; k < lines; ++k) summary += line;
    csv += "m" + std::to_string(i) + ",Sync " + std::to_string(i) + (i == 1234 ? " zanzibar" : "") +
           ",2024-03-05T10:30:00Z,\"" + summary + "\"\n";
  }
  ASSERT_GT(csv.size(), std::size_t{12} << 20);
  write_file(dir_ / "big.csv", csv);
  auto parsed = mi::parse_meeting_import(mi::ImportSource::GranolaCsv, (dir_ / "big.csv").string(), std::nullopt);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kMeetings));

  auto report = import(mi::ImportSource::GranolaCsv, dir_ / "big.csv");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{kMeetings, 0, kMeetings}));

  const auto labels = import_labels(mi::ImportSource::GranolaCsv);
  std::vector<std::string> want_ids;
  for (const auto& m : *parsed) want_ids.push_back(imported_meeting_row(m, labels.source, labels.id_prefix).id);
  ASSERT_EQ(f_.meeting_ids(), want_ids);
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{1234}, std::size_t{kMeetings / 2},
                              std::size_t{kMeetings - 1}}) {
    SCOPED_TRACE(i);
    const auto want = imported_meeting_row((*parsed)[i], labels.source, labels.id_prefix);
    const auto stored = f_.meeting(want.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, want.title);
    EXPECT_EQ(stored->sections, want.sections);
    EXPECT_EQ(stored->started_at, want.started_at);
    EXPECT_EQ(stored->duration_ms, want.duration_ms);
    auto loaded = load_meeting(history::database_path(f_.folder), want.id);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->sections.size(), (*parsed)[i].sections.size());
    for (std::size_t k = 0; k < loaded->sections.size(); ++k) {
      EXPECT_EQ(loaded->sections[k].heading, (*parsed)[i].sections[k].heading);
      EXPECT_EQ(loaded->sections[k].body, (*parsed)[i].sections[k].body);
    }
  }
  EXPECT_EQ(f_.count("kind = 'meeting'"), kMeetings);
  auto db = f_.db();
  auto found = history::read_history_page(db, {.kind = history::PageKind::Meeting, .words = {"zanzibar"}});
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->total, 1u);
  EXPECT_EQ(found->entries.at(0).file_name, want_ids[1234]);
  EXPECT_EQ(f_.meetings_updated(), 1u);
}

// Counts, for every file SQLite opens while it is the default file system, whether something was
// written to it after its last sync.
class SyncProbe {
 public:
  SyncProbe() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "import-sync-probe";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pNext = nullptr;
    vfs_.xOpen = &open;
    self() = this;
    EXPECT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
  }
  ~SyncProbe() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
    self() = nullptr;
  }
  SyncProbe(const SyncProbe&) = delete;
  SyncProbe& operator=(const SyncProbe&) = delete;

  // Writes to the files whose name ends in `suffix`, and whether any came after their last sync.
  std::pair<std::size_t, bool> state(std::string_view suffix) {
    std::lock_guard lock(mutex_);
    std::size_t writes = 0;
    bool unsynced = false;
    for (const auto& [name, file] : files_) {
      if (!name.ends_with(suffix)) continue;
      writes += file.writes;
      unsynced = unsynced || file.unsynced;
    }
    return {writes, unsynced};
  }

 private:
  struct Tally {
    std::size_t writes = 0;
    bool unsynced = false;
  };
  struct File {
    sqlite3_file base;
    SyncProbe* probe;
    std::string* name;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static SyncProbe*& self() {
    static SyncProbe* probe = nullptr;
    return probe;
  }
  static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    SyncProbe* probe = self();
    File* file = of(f);
    file->probe = probe;
    file->name = nullptr;
    file->base.pMethods = nullptr;
    const int rc = probe->real_->xOpen(probe->real_, name, file->real(), flags, out_flags);
    if (rc != SQLITE_OK || !file->real()->pMethods) return rc;
    file->name = new std::string(name ? name : "");
    file->base.pMethods = &kMethods;
    return rc;
  }
  static int close(sqlite3_file* f) {
    const int rc = of(f)->real()->pMethods->xClose(of(f)->real());
    delete of(f)->name;
    return rc;
  }
  static int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    {
      std::lock_guard lock(of(f)->probe->mutex_);
      auto& tally = of(f)->probe->files_[*of(f)->name];
      ++tally.writes;
      tally.unsynced = true;
    }
    return of(f)->real()->pMethods->xWrite(of(f)->real(), data, n, at);
  }
  static int sync(sqlite3_file* f, int flags) {
    std::lock_guard lock(of(f)->probe->mutex_);
    const int rc = of(f)->real()->pMethods->xSync(of(f)->real(), flags);
    if (rc == SQLITE_OK) of(f)->probe->files_[*of(f)->name].unsynced = false;
    return rc;
  }
  static inline const sqlite3_io_methods kMethods = {
      3,
      &close,
      [](sqlite3_file* f, void* d, int n, sqlite3_int64 at) { return of(f)->real()->pMethods->xRead(of(f)->real(), d, n, at); },
      &write,
      [](sqlite3_file* f, sqlite3_int64 size) { return of(f)->real()->pMethods->xTruncate(of(f)->real(), size); },
      &sync,
      [](sqlite3_file* f, sqlite3_int64* size) { return of(f)->real()->pMethods->xFileSize(of(f)->real(), size); },
      [](sqlite3_file* f, int l) { return of(f)->real()->pMethods->xLock(of(f)->real(), l); },
      [](sqlite3_file* f, int l) { return of(f)->real()->pMethods->xUnlock(of(f)->real(), l); },
      [](sqlite3_file* f, int* r) { return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), r); },
      [](sqlite3_file* f, int op, void* arg) { return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg); },
      [](sqlite3_file* f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); },
      [](sqlite3_file* f) { return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real()); },
      [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return of(f)->real()->pMethods->xShmMap(of(f)->real(), page, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int flags) { return of(f)->real()->pMethods->xShmLock(of(f)->real(), offset, n, flags); },
      [](sqlite3_file* f) { of(f)->real()->pMethods->xShmBarrier(of(f)->real()); },
      [](sqlite3_file* f, int remove) { return of(f)->real()->pMethods->xShmUnmap(of(f)->real(), remove); },
      [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return of(f)->real()->pMethods->xFetch(of(f)->real(), at, n, out); },
      [](sqlite3_file* f, sqlite3_int64 at, void* p) { return of(f)->real()->pMethods->xUnfetch(of(f)->real(), at, p); },
  };

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::mutex mutex_;
  std::map<std::string, Tally> files_;
};

// Batches are committed without waiting for the disk; when the import returns, what it committed
// is on the disk all the same, also when a reader that started before it keeps the log from
// being copied into the file (the copy is what otherwise writes the log out).
TEST_F(Writer, WhatAFinishedImportCommittedIsOnTheDiskWhileAReaderHoldsTheLog) {
  ASSERT_TRUE(f_.db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  auto reader = f_.db();
  ASSERT_TRUE(reader.exec("BEGIN"));
  ASSERT_TRUE(reader.query_value<std::int64_t>("SELECT COUNT(*) FROM meetings"));
  SyncProbe probe;
  {
    auto w = ImportWriter::open(f_.target()).value();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w.write(row("early" + std::to_string(i), {"one"}), i), ImportWriter::Outcome::Imported);
    ASSERT_TRUE(w.flush());
    EXPECT_EQ(probe.state("-wal").second, true) << "a batch's commit waits for the disk";
    EXPECT_EQ(w.write(row("late", {"two"}), 3), ImportWriter::Outcome::Imported);
    ASSERT_TRUE(w.flush());  // the last commit of the import, with no batch left for finish()
    EXPECT_EQ(w.finish("test import", 4), (GranolaImportReport{4, 0, 4}));
    const auto [writes, unsynced] = probe.state("-wal");
    EXPECT_GT(writes, 0u);
    EXPECT_FALSE(unsynced) << "the import returned with commits of it only in memory";
  }
  ASSERT_TRUE(reader.exec("COMMIT"));
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"early0", "early1", "early2", "late"}));
}

// Through the file import: a CSV with a repeated id and a row the database refuses gives the same
// library as before, with the refused meeting alone missing.
TEST_F(FileImport, ADuplicateAndARefusedRowLeaveTheOtherMeetingsWhole) {
  f_.exec(
      "CREATE TRIGGER refuse_title BEFORE INSERT ON meetings WHEN NEW.title = 'Refused' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  write_file(dir_ / "export.csv",
             "id,title,summary\nk1,Kickoff,a\nk2,Refused,b\nk1,Kickoff again,c\nk3,Retro,d\n");
  logging::LogCapture logs;
  auto report = import(mi::ImportSource::GranolaCsv, dir_ / "export.csv");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{.imported = 2, .skipped = 1, .total_found = 4, .failed = 1, .failure = "write_failed"}));
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"granola-csv-k1", "granola-csv-k3"}));
  EXPECT_EQ(f_.meeting("granola-csv-k1")->title, "Kickoff");
  EXPECT_EQ(f_.count("kind = 'meeting'"), 2);
  EXPECT_TRUE(logs.contains("Meeting granola-csv-k2 not imported: refused"));
  EXPECT_EQ(f_.meetings_updated(), 1u);
}

// A disk that fills up during an import: history.db lies on a file system with a few pages left
// (a small tmpfs in a namespace of the test's own). The import is not "skipped — already in your
// library": the report counts the meetings as failed and names the full disk, and none is written.
TEST_F(FileImport, AFullDiskIsAFailureNotASkip) {
  write_file(dir_ / "export.csv", "id,title,summary\nk1,Kickoff,a\nk2,Retro,b\n");
  {
    auto d = f_.db();
    ASSERT_TRUE(d.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  const fs::path library = managers::history::database_path(f_.folder);
  const fs::path full = f_.env.root() / "full";
  fs::create_directories(full);
  const auto labels = import_labels(mi::ImportSource::GranolaCsv);
  auto answer = testing::in_small_filesystem(full, 2 * 1024 * 1024, [&]() -> std::string {
    std::error_code ec;
    fs::copy_file(library, full / "history.db", ec);
    if (ec) return "copy: " + ec.message();
    // Room for the log's index (32 KiB) and less than one page of the log itself.
    if (!testing::fill_leaving(full, "filler", 36 * 1024)) return "filler";
    ImportTarget target = f_.target();
    target.db_path = full / "history.db";
    target.history = nullptr;
    target.emitter = nullptr;
    auto report = insert_imported_meetings(target, mi::ImportSource::GranolaCsv, (dir_ / "export.csv").string(),
                                           std::string("Alice"), labels.source, labels.id_prefix);
    if (!report) return "refused: " + report.error();
    fs::remove(full / "filler", ec);
    auto db = managers::history::open_connection(target.db_path);
    const auto rows = db ? db->query_value<std::int64_t>("SELECT COUNT(*) FROM meetings") : std::unexpected(db.error());
    return std::to_string(report->imported) + " " + std::to_string(report->skipped) + " " +
           std::to_string(report->total_found) + " " + std::to_string(report->failed) + " " +
           report->failure.value_or("-") + " rows=" + (rows ? std::to_string(*rows) : rows.error().message);
  });
  if (!answer && answer.error().starts_with("unavailable: ")) GTEST_SKIP() << answer.error();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "0 0 2 2 disk_full rows=0");
}

// SQLite's refusals by the name the report gives them.
TEST(ImportWriteFailure, Names) {
  using core::sqlite::Error;
  EXPECT_EQ(write_failure_name(Error{SQLITE_FULL, "database or disk is full"}), "disk_full");
  EXPECT_EQ(write_failure_name(Error{SQLITE_IOERR_WRITE, "disk I/O error"}), "write_failed");
  EXPECT_EQ(write_failure_name(Error{SQLITE_READONLY_DBMOVED, "attempt to write a readonly database"}), "read_only");
  EXPECT_EQ(write_failure_name(Error{SQLITE_BUSY, "database is locked"}), "busy");
  EXPECT_EQ(write_failure_name(Error{SQLITE_CONSTRAINT_TRIGGER, "refused"}), "write_failed");
}

TEST(ImportedMeetingId, UsableIds) {
  struct Case {
    std::string id;
    bool usable;
  };
  const Case cases[] = {
      {"otter-Weekly sync", true},
      {"wispr-" + std::string(194, 'a'), true},   // 200 bytes
      {"wispr-" + std::string(195, 'a'), false},  // 201 bytes
      {"granola-é日本", true},
      {"", false},
      {"..", false},
      {"otter-a/b", false},
      {"otter-a\\b", false},
      {std::string("otter-a\0b", 9), false},
      {"otter-a\nb", false},
      {"otter-a\x7f", false},
      {"otter-a\xc2\x85", false},  // U+0085, a C1 control
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_imported_meeting_id(c.id).has_value(), c.usable) << json(c.id).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace orvalo::managers::meeting
