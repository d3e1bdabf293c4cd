#include "meeting_import/granola_csv.h"

#include <gtest/gtest.h>

#include <set>

#include "support/fake_clock.h"

namespace orvalo::meeting_import {
namespace {

using Sections = std::vector<ImportedSection>;
using Segments = std::vector<ImportedSegment>;

// Bytes from memory, handed out in small pieces (7 bytes unless told) so records cross buffer ends;
// optionally a read failure after `fail_after` bytes.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes, std::size_t fail_after = std::string::npos, std::size_t piece = 7)
      : bytes_(std::move(bytes)), fail_after_(fail_after), piece_(piece) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
    if (pos_ >= fail_after_) return std::unexpected(std::string("Input/output error (os error 5)"));
    std::size_t n = std::min({size, bytes_.size() - pos_, piece_, fail_after_ - pos_});
    std::copy_n(bytes_.data() + pos_, n, buffer);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t fail_after_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

class GranolaCsv : public ::testing::Test {
 protected:
  std::expected<std::vector<ImportedMeeting>, std::string> parse(std::string csv,
                                                                 std::size_t fail_after = std::string::npos) {
    MemorySource source(std::move(csv), fail_after);
    std::vector<ImportedMeeting> out;
    auto done = parse_granola_csv(source, out, clock_);
    if (!done) return std::unexpected(done.error());
    return out;
  }
  testing::FakeClock clock_;
};

TEST_F(GranolaCsv, ExactColumnsWithTranscriptAndMarkdown) {
  auto rows = parse(
      "document_title,created_at,summary,transcript\r\n"
      "Board review,2024-03-05T10:30:00Z,\"Intro line\n## Decisions\n- ship it, now\",\"first\r\n\n  second  \nthird\"\r\n");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  const ImportedMeeting& m = rows->front();
  EXPECT_EQ(m.earlier_id, "row-0");
  EXPECT_TRUE(m.id.starts_with("row-") && m.id.size() == 4 + 16) << m.id;
  EXPECT_EQ(m.title, "Board review");
  EXPECT_EQ(m.started_at, 1'709'634'600'000);
  EXPECT_EQ(m.sections, (Sections{{"Summary", "Intro line"}, {"Decisions", "- ship it, now"}}));
  EXPECT_EQ(m.segments, (Segments{{"unknown", "first", 0}, {"unknown", "second", 1}, {"unknown", "third", 2}}));
  EXPECT_TRUE(m.speaker_names.empty());
  EXPECT_FALSE(m.folder);
}

TEST_F(GranolaCsv, ColumnsFoundByContainmentOnlyWithoutAnExactName) {
  auto rows = parse("Meeting Title,Created At,Summary\nPlan,2024-03-05,notes here\n");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).title, "Plan");
  EXPECT_EQ(rows->at(0).started_at, 1'709'596'800'000);

  auto no_date = parse("Title,When,Summary\nPlan,2024-03-05,notes\n");
  ASSERT_TRUE(no_date);
  EXPECT_EQ(no_date->at(0).started_at, clock_.now_unix_ms());

  // "name" is an exact match, so "Meeting Title" is not looked at for the title.
  auto exact_wins = parse("Meeting Title,name,summary\nA,B,s\n");
  ASSERT_TRUE(exact_wins);
  EXPECT_EQ(exact_wins->at(0).title, "B");
}

TEST_F(GranolaCsv, NotesMarkdownServesSummaryAndNotes) {
  auto rows = parse("title,notes_markdown\nT,\"before\n# Head\nunder\"\n");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).sections,
            (Sections{{"Summary", "before"}, {"Head", "under"}, {"My notes", "before"}, {"Head", "under"}}));
}

TEST_F(GranolaCsv, RowsIdsTitlesAndSkippedRecords) {
  const std::string long_title(200, 'x');
  auto rows = parse(
      "title,summary,id,workspace_name,date\n"
      "Only title,,,,\n"                        // row 0: nothing to import
      ",second,,Team A,\n"                      // row 1
      "a,b,c,d,e,f\n"                           // row 2: one field too many
      "\xff\xfe,x,,,\n"                         // row 3: not UTF-8
      "\"" + long_title + "\",third,abc,,\n"    // row 4
      "\n"                                      // a blank line is no record
      "Ünïcödé,\"fourth, with \"\"quotes\"\"\",,,\n");  // row 5
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ(rows->at(0).earlier_id, "row-1");
  EXPECT_EQ(rows->at(0).title, "Imported meeting");
  EXPECT_EQ(rows->at(0).folder, "Team A");
  EXPECT_EQ(rows->at(1).id, "abc");
  EXPECT_EQ(rows->at(1).earlier_id, std::nullopt);
  EXPECT_EQ(rows->at(1).title, std::string(120, 'x'));
  EXPECT_EQ(rows->at(2).earlier_id, "row-5");
  EXPECT_EQ(rows->at(2).sections, (Sections{{"Summary", "fourth, with \"quotes\""}}));
}

// Without an id column, what tells rows apart gives the id: a later export that numbers the same
// meeting differently gives it the same id, and a different meeting at the same row number another.
TEST_F(GranolaCsv, RowIdsComeFromTheRowsContent) {
  auto first = parse("title,date,summary,notes,transcript\nPlan,2024-03-05,s,n,t\nRetro,2024-03-06,s,n,t\n");
  auto later = parse("title,date,summary,notes,transcript\nRetro,2024-03-06,s,n,t\nPlan,2024-03-05,s,n,t\n");
  ASSERT_TRUE(first && later);
  EXPECT_EQ(first->at(0).id, later->at(1).id);
  EXPECT_EQ(first->at(1).id, later->at(0).id);
  EXPECT_NE(first->at(0).id, first->at(1).id);
  EXPECT_EQ(first->at(0).earlier_id, later->at(0).earlier_id);  // both "row-0"
  // Each field counts, and where one field ends matters.
  const std::vector<std::string> variants = {
      "Plan,2024-03-05,s,n,t", "Plan,2024-03-07,s,n,t", "Plan,2024-03-05,S,n,t", "Plan,2024-03-05,s,N,t",
      "Plan,2024-03-05,s,n,T", "Pla,n2024-03-05,s,n,t",
  };
  std::set<std::string> ids;
  for (const auto& v : variants) ids.insert(parse("title,date,summary,notes,transcript\n" + v + "\n")->at(0).id);
  EXPECT_EQ(ids.size(), variants.size());
}

TEST_F(GranolaCsv, AnUnclosedQuoteRefusesTheFileNamingTheLine) {
  struct Case {
    std::string csv, error;
  };
  const std::vector<Case> cases = {
      {"title,summary\nOne,fine\nTwo,\"never closed\nThree,lost\nFour,lost\n",
       "csv_unreadable: unclosed quote in the record starting on line 3"},
      {"title,summary\r\nOne,\"multi\r\nline\"\r\n\r\nTwo,\"open", "csv_unreadable: unclosed quote in the record starting on line 5"},
      {"\"title,summary\nOne,x\n", "csv_unreadable: unclosed quote in the record starting on line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.csv);
    std::vector<ImportedMeeting> out;
    MemorySource source(c.csv);
    auto done = parse_granola_csv(source, out, clock_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_TRUE(out.empty());
  }
}

// A row that cannot be read is counted with its line, never dropped silently; the rows around it
// are read. A stray quote that a later line's opening quote "closes" swallowed the lines between:
// its line is counted and the lines after it are read as rows of their own, with their own row
// numbers. A quote closed on its own line and followed by text stays lenient (the text joins).
TEST_F(GranolaCsv, RowsThatCannotBeReadAreCountedNeverDropped) {
  struct Case {
    const char* name;
    std::string csv;
    std::vector<std::string> rows;  // "<earlier id>|<title>|<first section body>"
    std::vector<std::string> unreadable;
    CsvLimits limits;
  };
  const std::vector<Case> cases = {
      {"stray quote closed by a later line's quote",
       "title,summary\nA,one\nB,\"oops two\nC,three\nD,\"four\"\n",
       {"row-0|A|one", "row-2|C|three", "row-3|D|four"},
       {"line 3: a quote opened on this line is only closed on a later line"}},
      {"stray quote in the first field, CR LF lines",
       "title,summary\r\n\"A,one\r\nB,two\r\nC,\"three\"\r\n",
       {"row-1|B|two", "row-2|C|three"},
       {"line 2: a quote opened on this line is only closed on a later line"}},
      {"a real multi-line field closed by text after its quote",
       "title,summary\nA,\"line one\nline two\"tail\nB,two\n",
       {"row-2|B|two"},
       {"line 2: a quote opened on this line is only closed on a later line",
        "line 3: 1 fields where the header has 2"}},
      {"lenient text after a quote closed on its own line",
       "title,summary\nA,\"one\"more\nB,\"multi\nline\"\n",
       {"row-0|A|onemore", "row-1|B|multi\nline"},
       {}},
      {"fields that do not match the header, and not UTF-8",
       "title,summary\nA,one,extra\nB\n\xff,two\nC,three\n",
       {"row-3|C|three"},
       {"line 2: 3 fields where the header has 2", "line 3: 1 fields where the header has 2",
        "line 4: not valid UTF-8"}},
      {"a record over the bound is read through, the next is read",
       "title,summary\nA,\"" + std::string(200, 'x') + "\nstill A\"\nB,two\n",
       {"row-1|B|two"},
       {"line 2: record larger than 100 bytes"},
       {.max_record_bytes = 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.csv);
    std::vector<std::string> rows;
    UnreadableParts unreadable;
    auto done = read_granola_csv(
        source,
        [&](ImportedMeeting&& m) {
          rows.push_back(m.earlier_id.value_or(m.id) + "|" + m.title + "|" +
                         (m.sections.empty() ? std::string() : m.sections.front().body));
        },
        unreadable, clock_, c.limits);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(unreadable.where, c.unreadable);
    EXPECT_EQ(unreadable.count, c.unreadable.size());
  }
}

// The collecting form reports the same through its optional UnreadableParts.
TEST_F(GranolaCsv, CollectedRowsReportWhatCouldNotBeRead) {
  MemorySource source("title,summary\nA,one\nB,\"oops two\nC,three\nD,\"four\"\n");
  std::vector<ImportedMeeting> out;
  UnreadableParts unreadable;
  unreadable.prefix = "file 2, ";
  ASSERT_TRUE(parse_granola_csv(source, out, clock_, &unreadable));
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(unreadable.count, 1u);
  EXPECT_EQ(unreadable.where,
            (std::vector<std::string>{"file 2, line 3: a quote opened on this line is only closed on a later line"}));
}

TEST_F(GranolaCsv, TitleIsCutAtCharactersNotBytes) {
  std::string title;
  for (int i = 0; i < 130; ++i) title += "é";
  auto rows = parse("title,summary\n" + title + ",s\n");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).title.size(), 240u);
}

TEST_F(GranolaCsv, Errors) {
  EXPECT_EQ(parse("notes,date\nn,2024-03-05\n").error(), "csv_unrecognized");
  EXPECT_EQ(parse("").error(), "csv_unrecognized");
  EXPECT_EQ(parse("\xff,summary\nx,y\n").error(), "csv_unreadable: header is not valid UTF-8");
  EXPECT_EQ(parse("title,summary\n", 3).error(), "csv_unreadable: Input/output error (os error 5)");
}

TEST_F(GranolaCsv, ReadFailureAfterTheHeaderKeepsEarlierRows) {
  const std::string csv = "title,summary\nA,one\nB,two\nC,three\n";
  auto rows = parse(csv, csv.find("C,"));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(1).title, "B");
  // The rest of the file is counted as not read, with where it starts.
  MemorySource source(csv, csv.find("C,"));
  UnreadableParts unreadable;
  ASSERT_TRUE(read_granola_csv(source, [](ImportedMeeting&&) {}, unreadable, clock_));
  EXPECT_EQ(unreadable.where, (std::vector<std::string>{"line 4 onwards: Input/output error (os error 5)"}));
}

TEST_F(GranolaCsv, QuotedLineBreaksAndLoneCarriageReturns) {
  auto rows = parse("title,summary\rA,\"line one\r\nline two\"\rB,x");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).sections, (Sections{{"Summary", "line one\nline two"}}));
  EXPECT_EQ(rows->at(1).title, "B");
}

// How the source hands out its bytes changes nothing: one byte at a time, a few, or everything
// in one read (long runs of plain text inside and outside quotes), every row and every row that
// cannot be read come out the same, as does the error that ends a reading.
TEST_F(GranolaCsv, RecordsReadTheSameWhateverPiecesTheBytesComeIn) {
  const std::string long_text(100'000, 'w');
  const std::vector<std::pair<std::string, CsvLimits>> cases = {
      {"document_title,created_at,summary,transcript\r\n"
       "Board review,2024-03-05T10:30:00Z,\"Intro line\n## Decisions\n- ship it, now\",\"first\r\n\n  second  \nthird\"\r\n"
       "Plain,2024-03-06,\"a \"\"quoted\"\" word, and more\",one line\n",
       {}},
      {"title,summary\nA,one\nB,\"oops two\nC,three\nD,\"four\"\n", {}},
      {"title,summary\r\n\"A,one\r\nB,two\r\nC,\"three\"\r\n", {}},
      {"title,summary\nA,\"line one\nline two\"tail\nB,two\n", {}},
      {"title,summary\nA,\"one\"more\nB,\"multi\nline\"\n", {}},
      {"title,summary\nA,one,extra\nB\n\xff,two\nC,three\n", {}},
      {"title,summary\nLong," + long_text + "\nQuoted,\"" + long_text + ",\n" + long_text + "\"\n", {}},
      {"title,summary\nA,\"" + std::string(200, 'x') + "\nstill A\"\nB,two\nC," + std::string(150, 'y') + "\nD,d\n",
       {.max_record_bytes = 100}},
      {"title,summary\nA,\"" + std::string(97, 'x') + "\"\nB,\"" + std::string(98, 'x') + "\"\n", {.max_record_bytes = 100}},
      {"title,summary\nOne,fine\nTwo,\"never closed " + long_text + "\nThree,lost\n", {}},
      {"title,summary\nA,a\nB," + std::string(150, 'y'), {.max_record_bytes = 100}},
  };
  auto describe = [&](const std::string& csv, const CsvLimits& limits, std::size_t piece) {
    MemorySource source(csv, std::string::npos, piece);
    std::string out;
    UnreadableParts unreadable;
    auto done = read_granola_csv(
        source,
        [&](ImportedMeeting&& m) {
          out += m.id + "|" + m.earlier_id.value_or("-") + "|" + m.title + "|" + std::to_string(m.started_at) + "|";
          for (const auto& s : m.sections) out += s.heading + "=" + s.body + ";";
          for (const auto& s : m.segments) out += std::to_string(s.start_ms) + ":" + s.text + ";";
          out += "\n";
        },
        unreadable, clock_, limits);
    for (const auto& where : unreadable.where) out += "unreadable " + where + "\n";
    if (!done) out += "error " + done.error();
    return out;
  };
  for (const auto& [csv, limits] : cases) {
    SCOPED_TRACE(csv.substr(0, 80));
    const std::string whole = describe(csv, limits, csv.size());
    EXPECT_FALSE(whole.empty());
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      EXPECT_EQ(describe(csv, limits, piece), whole) << piece;
    }
  }
  // A record that ends the file past the bound, without a line break after it, is over it too.
  const auto& [last_csv, last_limits] = cases.back();
  const std::string last = describe(last_csv, last_limits, 4096);
  EXPECT_TRUE(last.ends_with("|Summary=a;\nunreadable line 3: record larger than 100 bytes\n")) << last;
  // The long fields arrive whole, commas and line breaks inside the quotes kept.
  const auto& [long_csv, no_limits] = cases[6];
  auto rows = parse(long_csv);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).sections, (Sections{{"Summary", long_text}}));
  EXPECT_EQ(rows->at(1).sections, (Sections{{"Summary", long_text + ",\n" + long_text}}));
}

TEST(MarkdownSections, Headings) {
  struct Case {
    std::string text;
    Sections sections;
  };
  const Case cases[] = {
      {"Intro line\n## Decisions\n- ship it", {{"Summary", "Intro line"}, {"Decisions", "- ship it"}}},
      {"# Empty\n## Next\ntext", {{"Next", "text"}}},
      {"###\nbody", {{"Summary", "###\nbody"}}},
      {"  # Indented  \n    code kept\n", {{"Indented", "code kept"}}},
      {"\u3000# Wide space\nx", {{"Wide space", "x"}}},
      {"", {}},
      {"   \n\n", {}},
      {"a\n# B\nb\n# C\n", {{"Summary", "a"}, {"B", "b"}}},
      {"a #not heading", {{"Summary", "a #not heading"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_markdown_sections(c.text, "Summary"), c.sections) << c.text;
}

}  // namespace
}  // namespace orvalo::meeting_import
