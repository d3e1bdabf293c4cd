#include "meeting_import/parse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include "meeting_import/preview.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"
#include "support/zip_writer.h"

namespace orvalo::meeting_import {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

using testing::write_zip;
using testing::ZipEntry;

// Sets the "encrypted" flag of the entry `name` in its local header and its directory record,
// as an archive made with a password has it.
void mark_encrypted(const fs::path& zip, const std::string& name) {
  std::string bytes = testing::read_file(zip);
  for (const auto& [signature, flags_at, name_at] : {std::tuple{std::string("PK\x03\x04", 4), 6, 30},
                                                       std::tuple{std::string("PK\x01\x02", 4), 8, 46}}) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
      if (bytes.compare(at + name_at, name.size(), name) == 0) bytes[at + flags_at] |= 1;
    }
  }
  write_file(zip, bytes);
}

std::string otter(const std::string& title, const std::string& words) {
  return title + "\nRecorded on: Mar 05, 2024\n\nAlice 0:01\n" + words + "\nBob 0:05\nreply\n";
}

class ParseImport : public ::testing::Test {
 protected:
  std::expected<std::vector<ImportedMeeting>, std::string> parse(ImportSource source, const fs::path& path,
                                                                 ParseLimits limits = {}) {
    return parse_meeting_import(source, path.string(), std::string("Alice"), clock_, limits);
  }
  std::vector<std::string> titles(const std::vector<ImportedMeeting>& meetings) {
    std::vector<std::string> out;
    // The earlier id (row number, file stem) names where each meeting came from.
    for (const auto& m : meetings) out.push_back(m.earlier_id.value_or(m.id) + "|" + m.title);
    return out;
  }
  fs::path dir_ = testing::make_temp_folder("meeting-import");
  testing::FakeClock clock_;
};

TEST(HasExtension, Table) {
  struct Case {
    const char* path;
    const char* ext;
    bool expected;
  };
  const Case cases[] = {
      {"a.zip", "zip", true},      {"a.ZIP", "zip", true},     {"dir.zip/a.txt", "zip", false}, {".zip", "zip", false},
      {"..", "zip", false},        {"a.zipx", "zip", false},   {"a.zi", "zip", false},          {"a", "zip", false},
      {"a.tar.zip", "zip", true},  {"x/.txt", "txt", false},   {"a.TxT", "txt", true},          {"a.zip/", "zip", true},
      {"a.\xff\xfe\xfd", "zip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_extension(c.path, c.ext), c.expected) << c.path;
}

TEST_F(ParseImport, OtterArchiveSkipsWhatIsNoTranscript) {
  const fs::path zip = dir_ / "export.ZIP";
  write_zip(zip, {
                     {"b/Second.txt", otter("Second", "two")},
                     {"folder/", "", ZipEntry::Folder},
                     {"link.txt", "b/Second.txt", ZipEntry::Link},
                     {"notes.md", otter("Markdown", "x")},
                     {"locked.txt", otter("Locked", "x")},
                     {"empty.txt", "Title only\n"},
                     {"bad.txt", std::string("Alice 0:01\n\xff\xfe\n")},
                     {"a/Second.txt", otter("Same stem", "again")},
                     {"UPPER.TXT", otter("Upper", "three")},
                     {".txt", otter("Dot", "four")},
                 });
  mark_encrypted(zip, "locked.txt");
  auto meetings = parse(ImportSource::OtterTxt, zip);
  ASSERT_TRUE(meetings) << meetings.error();
  EXPECT_EQ(titles(*meetings), (std::vector<std::string>{"Second|Second", "Second|Same stem", "UPPER|Upper", ".txt|Dot"}));
  EXPECT_EQ(meetings->front().segments.front().speaker, "you");
  EXPECT_EQ(meetings->front().started_at, 1'709'596'800'000);
}

TEST_F(ParseImport, DamagedEntryDoesNotHideTheRest) {
  const fs::path zip = dir_ / "damaged.zip";
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i * 7919 % 1000) + " of a long turn\n";
  write_zip(zip, {{"first.txt", otter("First", big)}, {"second.txt", otter("Second", "ok")}});
  // Flip bytes inside the first entry's compressed data (past its local header).
  std::string bytes = testing::read_file(zip);
  const std::size_t data = bytes.find("first.txt") + 40;
  for (std::size_t i = data; i < data + 64; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  write_file(zip, bytes);
  auto meetings = parse(ImportSource::OtterTxt, zip);
  ASSERT_TRUE(meetings) << meetings.error();
  EXPECT_EQ(titles(*meetings), (std::vector<std::string>{"second|Second"}));
}

TEST_F(ParseImport, ArchiveErrors) {
  write_file(dir_ / "text.zip", "this is not a zip archive at all");
  auto not_zip = parse(ImportSource::OtterTxt, dir_ / "text.zip");
  ASSERT_FALSE(not_zip);
  EXPECT_TRUE(not_zip.error().starts_with("zip_unreadable: ")) << not_zip.error();
  EXPECT_TRUE(parse(ImportSource::GranolaCsv, dir_ / "text.zip").error().starts_with("zip_unreadable: "));

  auto missing = parse(ImportSource::OtterTxt, dir_ / "missing.zip");
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  write_zip(dir_ / "none.zip", {{"a.md", "x"}});
  EXPECT_EQ(parse(ImportSource::OtterTxt, dir_ / "none.zip").error(), "otter_no_transcripts");
  EXPECT_EQ(parse(ImportSource::GranolaCsv, dir_ / "none.zip").error(), "csv_no_rows");
}

TEST_F(ParseImport, ArchiveBombIsStoppedAtTheBound) {
  // 70 MiB of zeros deflate to about 70 KiB. A CSV record over its bound is read through to its
  // end (kept nowhere), so two entries inflate 140 MiB, past a 100 MiB archive bound; a 70 MiB
  // transcript entry alone is too large.
  const std::string zeros(70u << 20, '0');
  write_zip(dir_ / "bomb.zip", {{"a.csv", "title,summary\nA,\"" + zeros + "\"\n"},
                                {"b.csv", "title,summary\nB,\"" + zeros + "\"\n"}});
  ASSERT_LT(fs::file_size(dir_ / "bomb.zip"), 1u << 20);
  EXPECT_EQ(parse(ImportSource::GranolaCsv, dir_ / "bomb.zip", {.max_archive_bytes = 100u << 20}).error(),
            "zip_unreadable: archive too large");
  // Under the default bound the oversized records are unreadable rows: nothing to import.
  EXPECT_EQ(parse(ImportSource::GranolaCsv, dir_ / "bomb.zip").error(), "csv_no_rows");

  // Nine entries whose declared sizes add up past the bound: refused before any is inflated. Their
  // data is damaged, which reading would only find entry by entry (and skip each).
  std::vector<ZipEntry> nine;
  for (int i = 0; i < 9; ++i) nine.push_back({"t" + std::to_string(i) + ".txt", otter("T", std::string(1u << 20, 'w'))});
  write_zip(dir_ / "declared.zip", nine);
  std::string bytes = testing::read_file(dir_ / "declared.zip");
  for (int i = 0; i < 9; ++i) {
    const std::size_t data = bytes.find("t" + std::to_string(i) + ".txt") + 40;
    for (std::size_t k = data; k < data + 64; ++k) bytes[k] = static_cast<char>(bytes[k] ^ 0x5a);
  }
  write_file(dir_ / "declared.zip", bytes);
  EXPECT_EQ(parse(ImportSource::OtterTxt, dir_ / "declared.zip", {.max_archive_bytes = 8u << 20}).error(),
            "zip_unreadable: archive too large");
  EXPECT_EQ(parse(ImportSource::OtterTxt, dir_ / "declared.zip", {.max_archive_bytes = 16u << 20}).error(),
            "otter_no_transcripts");

  write_zip(dir_ / "txtbomb.zip", {{"a.txt", "Alice 0:01\n" + zeros}, {"b.txt", otter("Small", "fits")}});
  auto meetings = parse(ImportSource::OtterTxt, dir_ / "txtbomb.zip");
  ASSERT_TRUE(meetings) << meetings.error();
  EXPECT_EQ(titles(*meetings), (std::vector<std::string>{"b|Small"}));
}

TEST_F(ParseImport, OtterFolderAndSingleFile) {
  write_file(dir_ / "f" / "b.txt", otter("B", "two"));
  write_file(dir_ / "f" / "a.TXT", otter("A", "one"));
  write_file(dir_ / "f" / "c.md", otter("C", "three"));
  write_file(dir_ / "f" / "empty.txt", "");
  fs::create_directories(dir_ / "f" / "sub.txt");
  auto folder = parse(ImportSource::OtterTxt, dir_ / "f");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(titles(*folder), (std::vector<std::string>{"a|A", "b|B"}));

  // A single file is read as Otter whatever its extension.
  write_file(dir_ / "call.log", otter("Log", "words"));
  auto single = parse(ImportSource::OtterTxt, dir_ / "call.log");
  ASSERT_TRUE(single);
  EXPECT_EQ(titles(*single), (std::vector<std::string>{"call|Log"}));

  EXPECT_EQ(parse(ImportSource::OtterTxt, dir_ / "f" / "empty.txt").error(), "otter_no_transcripts");
  write_file(dir_ / "big.txt", otter("Big", std::string(2000, 'w')));
  EXPECT_EQ(parse(ImportSource::OtterTxt, dir_ / "big.txt", {.max_text_file_bytes = 1000}).error(),
            "file too large (over 1000 bytes)");
  EXPECT_EQ(parse(ImportSource::OtterTxt, dir_ / "nope").error(), "No such file or directory (os error 2)");
  // A FIFO under a transcript's name is refused at once: no writer ever comes.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(parse(ImportSource::OtterTxt, dir_ / "pipe.txt").error(), "not a regular file");
}

TEST_F(ParseImport, GranolaFolderArchiveAndSingleFile) {
  write_file(dir_ / "g" / "2.csv", "title,summary\nSecond,s2\n");
  write_file(dir_ / "g" / "1.CSV", "title,summary\nFirst,s1\nThird,s3\n");
  write_file(dir_ / "g" / "x.txt", "title,summary\nNot read,x\n");
  auto folder = parse(ImportSource::GranolaCsv, dir_ / "g");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(titles(*folder), (std::vector<std::string>{"row-0|First", "row-1|Third", "row-0|Second"}));

  write_file(dir_ / "h" / "a.csv", "title,summary\nA,x\n");
  write_file(dir_ / "h" / "b.csv", "notes\nonly\n");
  EXPECT_EQ(parse(ImportSource::GranolaCsv, dir_ / "h").error(), "csv_unrecognized");
  fs::create_directories(dir_ / "empty");
  EXPECT_EQ(parse(ImportSource::GranolaCsv, dir_ / "empty").error(), "csv_no_rows");

  write_zip(dir_ / "g.zip", {{"dir/", "", ZipEntry::Folder},
                             {"one.csv", "title,summary\nOne,x\n"},
                             {"link.csv", "one.csv", ZipEntry::Link},
                             {"two.Csv", "title,summary\nTwo,y\n"}});
  auto zip = parse(ImportSource::GranolaCsv, dir_ / "g.zip");
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(titles(*zip), (std::vector<std::string>{"row-0|One", "row-0|Two"}));

  write_file(dir_ / "single.txt", "title,summary\nS,x\n");
  EXPECT_EQ(titles(*parse(ImportSource::GranolaCsv, dir_ / "single.txt")), (std::vector<std::string>{"row-0|S"}));
}

TEST_F(ParseImport, PreviewCountsAndSamples) {
  std::vector<ZipEntry> entries;
  for (int i = 1; i <= 5; ++i) entries.push_back({"t" + std::to_string(i) + ".txt", otter("T" + std::to_string(i), "w")});
  write_zip(dir_ / "five.zip", entries);
  auto preview = preview_meeting_import(ImportSource::OtterTxt, (dir_ / "five.zip").string(), std::nullopt, clock_);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->total, 5u);
  EXPECT_EQ(preview->with_transcripts, 5u);
  ASSERT_EQ(preview->sample.size(), 3u);
  EXPECT_EQ(preview->sample[2], (PreviewRow{"T3", 1'709'596'800'000, 0, 2}));

  write_file(dir_ / "notes.csv", "title,summary,notes\nA,héllo,\nB,\"# H\nabc\",de\n");
  auto csv = preview_meeting_import(ImportSource::GranolaCsv, (dir_ / "notes.csv").string(), std::nullopt, clock_);
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->with_transcripts, 0u);
  EXPECT_EQ(csv->sample, (std::vector<PreviewRow>{{"A", clock_.now_unix_ms(), 5, 0}, {"B", clock_.now_unix_ms(), 5, 0}}));
  EXPECT_EQ(*preview_meeting_import(ImportSource::GranolaCsv, (dir_ / "notes.csv").string(), std::nullopt, clock_), *csv);
}

// Runs `call` on a thread of its own and gives its answer. Should it still wait after the deadline
// (a FIFO opened for reading waits for a writer), the test fails and the FIFOs' other ends are
// opened so that the reader ends.
std::string answer_or_release(std::function<std::string()> call, const std::vector<fs::path>& fifos) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto done = answer->get_future();
  std::thread([answer, call = std::move(call)] { answer->set_value(call()); }).detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the call still waits on a FIFO";
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      for (const auto& f : fifos) {
        const int w = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
      }
    }
  }
  return done.get();
}

// A FIFO under an export's name (an archive, a CSV or a transcript) is refused at once, by the
// import's parse and by the preview alike: no writer ever comes.
TEST_F(ParseImport, AFifoUnderAnExportsNameIsRefusedAtOnce) {
  const fs::path zip = dir_ / "pipe.zip", csv = dir_ / "pipe.csv", txt = dir_ / "pipe.txt";
  for (const auto& f : {zip, csv, txt}) ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
  const struct {
    ImportSource source;
    fs::path path;
    bool preview;
  } cases[] = {
      {ImportSource::OtterTxt, zip, false},   {ImportSource::GranolaCsv, zip, false},
      {ImportSource::OtterTxt, zip, true},    {ImportSource::GranolaCsv, zip, true},
      {ImportSource::GranolaCsv, csv, false}, {ImportSource::OtterTxt, txt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + (c.preview ? " (preview)" : ""));
    const std::string error = answer_or_release(
        [&]() -> std::string {
          if (c.preview) {
            auto p = preview_meeting_import(c.source, c.path.string(), std::nullopt, clock_);
            return p ? "previewed" : p.error();
          }
          auto m = parse(c.source, c.path);
          return m ? "parsed" : m.error();
        },
        {zip, csv, txt});
    EXPECT_EQ(error, "not a regular file");
  }
}

// Meetings go to the sink one by one as they are read, not once the whole export is: the sink for
// the first file of a folder runs before the second file is read, so a file damaged meanwhile is
// found damaged (and counted as unreadable).
TEST_F(ParseImport, MeetingsReachTheSinkAsTheyAreRead) {
  write_file(dir_ / "f" / "a.txt", otter("A", "one"));
  write_file(dir_ / "f" / "b.txt", otter("B", "two"));
  std::vector<std::string> seen;
  auto tally = read_meeting_import(
      ImportSource::OtterTxt, (dir_ / "f").string(), std::nullopt,
      [&](ImportedMeeting&& m) {
        seen.push_back(m.title);
        write_file(dir_ / "f" / "b.txt", "Alice 0:01\n\xff\n");
      },
      clock_);
  ASSERT_TRUE(tally) << tally.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"A"}));
  EXPECT_EQ(tally->meetings, 1u);
  EXPECT_EQ(tally->unreadable.count, 1u);
  EXPECT_EQ(tally->unreadable.where, (std::vector<std::string>{"file 2: stream did not contain valid UTF-8"}));
}

// What cannot be read is counted and named by position, never dropped silently; a meeting with
// more records than the bounds counts as unreadable (never shortened), and the others still come.
TEST_F(ParseImport, UnreadablePartsAreCountedAndNamed) {
  std::string four_turns = "Four\n";
  for (int i = 0; i < 4; ++i) four_turns += "Alice 0:0" + std::to_string(i) + "\nturn " + std::to_string(i) + "\n";
  const fs::path zip = dir_ / "otter.zip";
  write_zip(zip, {
                     {"ok.txt", otter("Ok", "fine")},
                     {"bad.txt", std::string("Alice 0:01\n\xff\xfe\n")},
                     {"locked.txt", otter("Locked", "x")},
                     {"long.txt", four_turns},
                     {"big.txt", otter("Big", std::string(3000, 'w'))},
                     {"empty.txt", "Title only\n"},  // no turn: no meeting, but nothing unreadable either
                     {"readme.md", "\xff"},          // not a transcript by name
                 });
  mark_encrypted(zip, "locked.txt");
  UnreadableParts unreadable;
  auto meetings = parse_meeting_import(ImportSource::OtterTxt, zip.string(), std::nullopt, clock_,
                                       {.max_text_file_bytes = 2000, .max_segments = 3}, &unreadable);
  ASSERT_TRUE(meetings) << meetings.error();
  EXPECT_EQ(titles(*meetings), (std::vector<std::string>{"ok|Ok"}));
  EXPECT_EQ(unreadable.count, 4u);
  EXPECT_EQ(unreadable.where, (std::vector<std::string>{"file 2: not valid UTF-8", "file 3: encrypted",
                                                        "file 4: more than 3 turns",
                                                        "file 5: file too large (over 2000 bytes)"}));

  // More speakers than the bound: that transcript is unreadable, the others still come.
  std::string crowd = "Crowd\n";
  for (int i = 0; i < 4; ++i) crowd += "Guest " + std::to_string(i) + " 0:01\n";
  crowd += "Guest 0 0:02\nhello\n";
  const fs::path crowded = dir_ / "crowded.zip";
  write_zip(crowded, {{"ok.txt", otter("Ok", "fine")}, {"crowd.txt", crowd}});
  UnreadableParts speakers;
  auto few = parse_meeting_import(ImportSource::OtterTxt, crowded.string(), std::nullopt, clock_,
                                  {.max_speakers = 3}, &speakers);
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ(titles(*few), (std::vector<std::string>{"ok|Ok"}));
  EXPECT_EQ(speakers.where, (std::vector<std::string>{"file 2: more than 3 speakers"}));
  auto enough = parse_meeting_import(ImportSource::OtterTxt, crowded.string(), std::nullopt, clock_, {.max_speakers = 4});
  ASSERT_TRUE(enough) << enough.error();
  EXPECT_EQ(enough->size(), 2u);
  EXPECT_EQ(ParseLimits{}.max_speakers, 200'000u);

  // CSV files of a folder: rows named by file and line.
  write_file(dir_ / "g" / "1.csv", "title,summary,transcript\nA,x,\"l1\nl2\nl3\nl4\"\nB,y,\nC,z,too,many\n");
  write_file(dir_ / "g" / "2.csv", "title,summary\n\"# a\n# b\n# c\",\"# one\nx\n# two\ny\n# three\nz\"\nD,w\n");
  UnreadableParts rows;
  auto csv = parse_meeting_import(ImportSource::GranolaCsv, (dir_ / "g").string(), std::nullopt, clock_,
                                  {.max_segments = 3, .max_sections = 2}, &rows);
  ASSERT_TRUE(csv) << csv.error();
  EXPECT_EQ(titles(*csv), (std::vector<std::string>{"row-1|B", "row-1|D"}));
  EXPECT_EQ(rows.count, 3u);
  EXPECT_EQ(rows.where, (std::vector<std::string>{"file 1, line 2: transcript of more than 3 lines",
                                                  "file 1, line 7: 4 fields where the header has 3",
                                                  "file 2, line 2: notes of more than 2 sections"}));
}

// Random, truncated and byte-flipped inputs end in meetings or one of the parsers' errors.
TEST_F(ParseImport, DamagedInputsNeverCrash) {
  std::mt19937 rng(20261216);
  const std::string csv_seed = "title,summary,transcript,date\n\"A, b\",\"# H\ntext\",\"l1\nl2\",2024-03-05\nB,x,,1709634600\n";
  const std::string otter_seed = otter("Seed", "some words here");
  write_zip(dir_ / "seed.zip", {{"a.txt", otter_seed}, {"b.csv", csv_seed}, {"c/", "", ZipEntry::Folder}});
  const std::string zip_seed = testing::read_file(dir_ / "seed.zip");
  const std::vector<std::string> allowed{"otter_no_transcripts", "csv_no_rows", "csv_unrecognized", "csv_unreadable: ",
                                         "zip_unreadable: "};
  auto mutate = [&](std::string s) {
    switch (rng() % 3) {
      case 0: s.resize(rng() % (s.size() + 1)); break;
      case 1:
        for (int k = 0; k < 1 + static_cast<int>(rng() % 8); ++k) {
          if (!s.empty()) s[rng() % s.size()] = static_cast<char>(rng());
        }
        break;
      default: {
        std::string random(rng() % 300, '\0');
        for (char& c : random) c = static_cast<char>(rng() % 4 == 0 ? "\",\n#\r:"[rng() % 6] : rng());
        s = random;
      }
    }
    return s;
  };
  for (int i = 0; i < 1500; ++i) {
    const std::string name = i % 3 == 0 ? "in.zip" : (i % 3 == 1 ? "in.txt" : "in.csv");
    const std::string& seed = i % 3 == 0 ? zip_seed : (i % 3 == 1 ? otter_seed : csv_seed);
    write_file(dir_ / name, mutate(seed));
    for (ImportSource source : {ImportSource::OtterTxt, ImportSource::GranolaCsv}) {
      auto result = parse(source, dir_ / name);
      if (result) {
        EXPECT_FALSE(result->empty());
        continue;
      }
      const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const std::string& p) { return result.error().starts_with(p); }) ||
                         result.error() == "stream did not contain valid UTF-8";
      EXPECT_TRUE(known) << result.error();
    }
  }
}


// The check before an import answers as the whole reading would (its error, or none), although
// past each file's first meeting it only reads the records through: exports whose error, if any,
// comes from a record after the first meeting, from the last file, or from having no meeting.
TEST_F(ParseImport, GranolaCheckAnswersAsTheWholeReading) {
  const std::string many_rows = [] {
    std::string rows;
    for (int i = 0; i < 50; ++i) rows += "Row " + std::to_string(i) + ",\"sum\nmary\",\n";
    return rows;
  }();
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // one: a file; several: a folder
    bool zipped = false;
    ParseLimits limits{};
  };
  const std::vector<Case> cases = {
      {"plain", {{"a.csv", "title,summary,transcript\n" + many_rows}}},
      {"open quote after many meetings", {{"a.csv", "title,summary\n" + many_rows + "Last,\"never closed\n"}}},
      {"open quote in a swallowed record", {{"a.csv", "title,summary\nOne,x\nTwo,\"a\nb\" tail\nThree,\"open"}}},
      {"a swallowed record's lines read again hold a quote mid-field",
       {{"a.csv", "title,summary\nOne,x\nTwo,\"a\nb\"t\nThree,x\n"}}},
      {"header only", {{"a.csv", "title,summary\n"}}},
      {"rows without content", {{"a.csv", "title,summary,notes\nOne,,\nTwo, , \n"}}},
      {"first rows unreadable, a meeting after", {{"a.csv", "title,summary\nOne,x,extra\n\xff,\xfe\nTwo,kept\n"}}},
      {"only unreadable rows", {{"a.csv", "title,summary\nOne,x,extra\nTwo,\xff\n"}}},
      {"unrecognised header", {{"a.csv", "name,when\nOne,today\n"}}},
      {"header not UTF-8", {{"a.csv", "title,\xffsummary\nOne,x\n"}}},
      {"record over its bound, then an open quote",
       {{"a.csv", "title,summary\nOne,x\nTwo," + std::string(300, 'y') + "\nThree,\"open"}},
       false,
       ParseLimits{.max_record_bytes = 100}},
      {"too many transcript lines only", {{"a.csv", "title,transcript\nOne,\"a\nb\nc\"\n"}}, false,
       ParseLimits{.max_segments = 2}},
      {"folder: the second file's header", {{"a.csv", "title,summary\nOne,x\n"}, {"b.csv", "name,when\nx,y\n"}}},
      {"folder: the second file's open quote",
       {{"a.csv", "title,summary\nOne,x\n"}, {"b.csv", "title,summary\nTwo,y\nThree,\"open"}}},
      {"folder: no file has a meeting", {{"a.csv", "title,summary\n"}, {"b.csv", "title,summary\nOne,\n"}}},
      {"archive: the second file's open quote",
       {{"a.csv", "title,summary\n" + many_rows}, {"b.csv", "title,summary\nTwo,y\nThree,\"open"}},
       true},
      {"archive: over the archive bound after the first meeting",
       {{"a.csv", "title,summary\nOne,x\n"}, {"b.csv", "title,summary\n" + many_rows + many_rows}},
       true,
       ParseLimits{.max_archive_bytes = 2000}},
      {"archive: plain", {{"a.csv", "title,summary\n" + many_rows}, {"b.csv", "title,summary\nTwo,y\n"}}, true},
  };
  int errors = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir_ / std::to_string(&c - cases.data());
    fs::path path;
    if (c.zipped) {
      std::vector<ZipEntry> entries;
      for (const auto& [name, text] : c.files) entries.push_back({name, text});
      fs::create_directories(root);
      path = root / "export.zip";
      write_zip(path, entries);
    } else if (c.files.size() == 1) {
      fs::create_directories(root);
      path = root / c.files[0].first;
      write_file(path, c.files[0].second);
    } else {
      path = root / "export";
      fs::create_directories(path);
      for (const auto& [name, text] : c.files) write_file(path / name, text);
    }
    const auto whole = read_meeting_import(ImportSource::GranolaCsv, path.string(), std::nullopt,
                                           [](ImportedMeeting&&) {}, clock_, c.limits);
    const auto checked = check_meeting_import(ImportSource::GranolaCsv, path.string(), std::nullopt, clock_, c.limits);
    ASSERT_EQ(checked.has_value(), whole.has_value()) << (whole ? checked.error() : whole.error());
    if (!whole) {
      ++errors;
      EXPECT_EQ(checked.error(), whole.error());
    }
  }
  EXPECT_GE(errors, 9);  // the table holds both answers
}

}  // namespace
}  // namespace orvalo::meeting_import
