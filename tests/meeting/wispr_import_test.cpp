// The Wispr Flow meetings import, with a database the test creates in a temporary HOME in WAL
// mode and keeps open, so that its -wal and -shm companions exist while it is read.
#include "managers/meeting/wispr_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "import_fixture.h"

namespace orvalo::managers::meeting {
namespace {

namespace fs = std::filesystem;
namespace sqlite = ::orvalo::core::sqlite;
using testing::ImportFixture;

constexpr const char* kSchema =
    "CREATE TABLE Meetings (id, title, createdAt, endedAt, participantNames, summary, notes, "
    "isDeleted INTEGER DEFAULT 0, isTourDemo INTEGER DEFAULT 0, other TEXT)";

fs::path wispr_db(const fs::path& home) { return home / "Library/Application Support/Wispr Flow/flow.sqlite"; }

// A leftover import folder in the temporary folder, if any.
bool import_folder_left(const fs::path& tmp) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    if (e.path().filename().string().starts_with("orvalo-wispr-meetings-import")) return true;
  }
  return false;
}

class WisprImport : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(wispr_db(f_.env.home()).parent_path());
    fs::create_directories(f_.env.tmp_dir());
    source_ = sqlite::Database::open(wispr_db(f_.env.home())).value();
    ASSERT_TRUE(source_->exec("PRAGMA journal_mode=WAL"));
    ASSERT_TRUE(source_->exec(kSchema));
  }
  void add(const std::string& values) {
    auto done = source_->exec("INSERT INTO Meetings (id, title, createdAt, endedAt, participantNames, summary, notes, "
                              "isDeleted, isTourDemo) VALUES " + values);
    ASSERT_TRUE(done) << done.error().message << "\n" << values;
  }
  ImportFixture f_;
  std::optional<sqlite::Database> source_;
};

TEST_F(WisprImport, RowsOfTheOtherApplicationsStoreBecomeMeetings) {
  std::string accented;  // 130 characters, 260 bytes
  for (int i = 0; i < 130; ++i) accented += "é";
  add("('m1', 'Planning', '2024-05-02 14:03:27.512 +0200', 1714651467512, '[ \"Ana\",  \"Bo\" ]', "
      "'  Key points  ', 'my notes', 0, 0)");
  add("('m2', 'Iso date', '2024-05-02T14:03:27Z', NULL, 'Ana, Bo', '   ', NULL, 0, 0)");
  add("('m3', '" + accented + "', '2024-05-02 14:03:27.512 +0200', 1714651400000, NULL, NULL, '', 0, 0)");
  add("(4, 'Integer id', '2024-05-02 14:03:27.512 +0200', NULL, NULL, NULL, NULL, 0, 0)");
  add("('m5', NULL, '2024-05-02 14:03:27.512 +0200', NULL, NULL, NULL, NULL, 0, 0)");
  add("('m6', 'Deleted', '2024-05-02 14:03:27.512 +0200', NULL, NULL, NULL, NULL, 1, 0)");
  add("('m7', 'Demo', '2024-05-02 14:03:27.512 +0200', NULL, NULL, NULL, NULL, 0, 1)");
  add("('m8', 'Ended as text', '2024-05-02 14:03:27.512 +0200', '1714651467512', NULL, NULL, NULL, 0, 0)");
  add("('m9', 'Number summary', '2024-05-02 14:03:27.512 +0200', NULL, '[1, 2]', 42, NULL, 0, 0)");
  ASSERT_TRUE(fs::exists(wispr_db(f_.env.home()).string() + "-wal"));
  ASSERT_TRUE(fs::exists(wispr_db(f_.env.home()).string() + "-shm"));

  auto report = read_wispr_meetings(f_.target());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{3, 0, 3}));
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"wispr-m1", "wispr-m2", "wispr-m3"}));

  auto m1 = f_.meeting("wispr-m1").value();
  EXPECT_EQ(m1.title, "Planning");
  EXPECT_EQ(m1.source, "wispr-import");
  EXPECT_EQ(m1.template_id, "standard");
  EXPECT_EQ(m1.status, "ready");
  EXPECT_EQ(m1.usage_reported, 1);
  EXPECT_EQ(m1.started_at, 1714651407512);
  EXPECT_EQ(m1.duration_ms, 60000);
  EXPECT_EQ(m1.sections, R"([{"body":"Key points","heading":"Summary","id":"summary"}])");
  EXPECT_EQ(m1.participants, "[ \"Ana\",  \"Bo\" ]");
  EXPECT_EQ(m1.user_notes, "my notes");
  EXPECT_EQ(m1.speaker_names, "{}");
  EXPECT_TRUE(f_.segments("wispr-m1").empty());
  EXPECT_EQ(f_.history_entry("wispr-m1"),
            (std::tuple<std::int64_t, std::string, std::string>{1714651407, "Planning", "wispr-import"}));

  auto m2 = f_.meeting("wispr-m2").value();
  EXPECT_EQ(m2.started_at, f_.now_ms());
  EXPECT_EQ(m2.duration_ms, 0);
  EXPECT_EQ(m2.sections, "[]");
  EXPECT_EQ(m2.participants, "[]");
  EXPECT_EQ(m2.user_notes, "");

  auto m3 = f_.meeting("wispr-m3").value();
  EXPECT_EQ(m3.title, accented.substr(0, 240));  // 120 characters of two bytes
  EXPECT_EQ(m3.duration_ms, 0);                  // ended before it started
  EXPECT_EQ(f_.meetings_updated(), 1u);

  EXPECT_FALSE(import_folder_left(f_.env.tmp_dir()));

  auto again = read_wispr_meetings(f_.target());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, (GranolaImportReport{0, 3, 3}));
  EXPECT_EQ(f_.meetings_updated(), 1u);
}

TEST_F(WisprImport, TheSourceIsOnlyRead) {
  add("('m1', 'One', '2024-05-02 14:03:27.512 +0200', NULL, NULL, NULL, NULL, 0, 0)");
  const fs::path db = wispr_db(f_.env.home());
  const auto before = fs::last_write_time(db);
  const auto wal_before = fs::file_size(db.string() + "-wal");
  auto report = read_wispr_meetings(f_.target());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->imported, 1u);
  EXPECT_EQ(fs::last_write_time(db), before);
  EXPECT_EQ(fs::file_size(db.string() + "-wal"), wal_before);
  EXPECT_EQ(source_->query_value<std::int64_t>("SELECT COUNT(*) FROM Meetings").value(), 1);
}

TEST_F(WisprImport, LibraryFoundAndErrors) {
  EXPECT_TRUE(wispr_library_found());
  f_.env.set("HOME", std::nullopt);
  EXPECT_FALSE(wispr_library_found());
  EXPECT_EQ(read_wispr_meetings(f_.target()).error(), "no home directory");
  f_.env.set("HOME", std::string("\xff\xfe"));
  EXPECT_FALSE(wispr_library_found());
  EXPECT_EQ(read_wispr_meetings(f_.target()).error(), "no home directory");

  const fs::path other = f_.env.root() / "other-home";
  f_.env.set("HOME", other.string());
  EXPECT_FALSE(wispr_library_found());
  EXPECT_EQ(read_wispr_meetings(f_.target()).error(), "wispr_not_found");

  // A folder in the database's place passes the presence step and fails at the copy.
  fs::create_directories(wispr_db(other));
  EXPECT_FALSE(wispr_library_found());
  auto folder = read_wispr_meetings(f_.target());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");

  // A symbolic link to the real database counts.
  fs::remove(wispr_db(other));
  fs::create_symlink(wispr_db(f_.env.home()), wispr_db(other));
  EXPECT_TRUE(wispr_library_found());

  fs::remove(wispr_db(other));
  testing::write_file(wispr_db(other), "this is not a database, only some text that is long enough to look like one");
  auto not_sqlite = read_wispr_meetings(f_.target());
  ASSERT_FALSE(not_sqlite);
  EXPECT_EQ(not_sqlite.error(), "file is not a database");

  fs::remove(wispr_db(other));
  {
    auto empty = sqlite::Database::open(wispr_db(other)).value();
    ASSERT_TRUE(empty.exec("CREATE TABLE Other (x)"));
  }
  auto no_table = read_wispr_meetings(f_.target());
  ASSERT_FALSE(no_table);
  EXPECT_EQ(no_table.error(), "no such table: Meetings");

  EXPECT_EQ(f_.table_count("meetings"), 0);
  EXPECT_EQ(f_.meetings_updated(), 0u);
  EXPECT_FALSE(import_folder_left(f_.env.tmp_dir()));
}

TEST_F(WisprImport, UnusableIdsAreSkippedAndCounted) {
  add("('ok', 'Fine', '2024-05-02 14:03:27.512 +0200', NULL, NULL, NULL, NULL, 0, 0)");
  add("('../../etc', 'Up', '2024-05-02 14:03:27.512 +0200', NULL, NULL, NULL, NULL, 0, 0)");
  add("('" + std::string(200, 'x') + "', 'Long', '2024-05-02 14:03:27.512 +0200', NULL, NULL, NULL, NULL, 0, 0)");
  auto report = read_wispr_meetings(f_.target());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, (GranolaImportReport{1, 2, 3}));
  EXPECT_EQ(f_.meeting_ids(), (std::vector<std::string>{"wispr-ok"}));
}

}  // namespace
}  // namespace orvalo::managers::meeting
