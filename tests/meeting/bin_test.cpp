// The Recently-deleted bin on a real migrated history.db: what the snapshot holds and how it is
// written, what a bin leaves where, what a failure leaves alone, and putting the rows back into a
// table whose layout has changed.
#include "managers/meeting/bin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <latch>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "bin_fixture.h"
#include "cloud_auth/cloud_auth.h"
#include "logging/log.h"
#include "managers/meeting/recently_deleted.h"
#include "managers/meeting/saved_rows.h"
#include "support/orvalo_instance.h"

namespace orvalo::managers::meeting::upload::test {
namespace {

using namespace std::chrono_literals;

SavedValue text(std::string s) { return {std::move(s)}; }
SavedValue integer(std::int64_t v) { return {v}; }

const SavedValue* value_of(const SavedRow& row, std::string_view name) {
  for (const auto& [n, v] : row)
    if (n == name) return &v;
  return nullptr;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class MeetingBin : public ::testing::Test {
 protected:
  // A meeting whose values test every storage class: text in an integer column, a sealed roster,
  // REAL 1.0 and a BLOB (in two columns a later version might have added), three segments with
  // another meeting's segment between them.
  void insert_rich_meeting() {
    account_.exec(
        "ALTER TABLE meetings ADD COLUMN score REAL;"
        "ALTER TABLE meetings ADD COLUMN keepsake BLOB;"
        "INSERT INTO meetings (id, title, source, started_at, duration_ms, status, zoom_roster, score, keepsake) VALUES "
        "('mtg-1', 'Budget', 'manual', 1700000000000, 'about an hour', 'ready', 'orvalo-zoom-v1:c2VhbGVk', 1.0, X'00FF10');"
        "INSERT INTO meetings (id, title, started_at) VALUES ('mtg-2', 'Other', 1);"
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('mtg-1', 'you', 0, 1000, 'first');"
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('mtg-2', 'you', 0, 5, 'elsewhere');"
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, speaker_name_zoom_origin) "
        "VALUES ('mtg-1', 'them:1', 1000, 2000, 'second', 'orvalo-zoom-label-v1:bGFiZWw=', 1);"
        "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, speaker_name_manual) "
        "VALUES ('mtg-1', 'them', 2000, 3000, 'third', 'Ana', 1);");
    orvalo::testing::write_file(account_.meetings_dir() / "mtg-1" / "meeting.wav", "RIFF");
  }

  // What the restore of the bin does: the snapshot judged whole, the folder back, the rows back
  // as the text is read again, the snapshot file gone.
  void restore(const std::string& id) {
    auto text = read_snapshot_text(account_.entry(id));
    ASSERT_TRUE(text) << text.error();
    auto head = decode_snapshot_head(*text);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->meeting, decode_snapshot(*text).value().meeting);
    fs::rename(account_.entry(id), account_.meetings_dir() / id);
    fs::remove(account_.meetings_dir() / id / kSnapshotFileName);
    auto db = account_.db();
    auto meeting_columns = table_columns(db, SavedTable::Meetings).value();
    auto segment_columns = table_columns(db, SavedTable::MeetingSegments).value();
    auto restored = restore_snapshot_text(db, *text, meeting_columns, segment_columns);
    ASSERT_TRUE(restored) << restored.error();
  }

  // The meeting's rows as the bin reads them, segments without their ids.
  std::vector<SavedRow> saved(const std::string& id) {
    auto db = account_.db();
    auto rows = read_saved_rows(db, kSelectSavedMeeting, id, table_columns(db, SavedTable::Meetings).value()).value();
    auto segments =
        read_saved_rows(db, kSelectSavedSegments, id, table_columns(db, SavedTable::MeetingSegments).value()).value();
    rows.insert(rows.end(), segments.begin(), segments.end());
    return rows;
  }

  BinAccount account_;
};

TEST_F(MeetingBin, BinThenRestoreGivesEveryValueBackWithItsStorageClassAndNewSegmentIds) {
  insert_rich_meeting();
  const auto meeting_before = account_.dump("meetings", "id = 'mtg-1'");
  const auto segments_before = account_.dump("meeting_segments", "meeting_id = 'mtg-1'", {"id"});
  const std::int64_t old_max_id = account_.count("SELECT MAX(id) FROM meeting_segments");
  ASSERT_EQ(segments_before.size(), 3u);

  ASSERT_TRUE(bin_meeting(account_.manager(), "mtg-1"));
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-1'"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-1'"), 0);
  EXPECT_FALSE(fs::exists(account_.meetings_dir() / "mtg-1"));
  EXPECT_EQ(orvalo::testing::read_file(account_.entry("mtg-1") / "meeting.wav"), "RIFF");
  EXPECT_FALSE(fs::exists(account_.entry("mtg-1") / "deleted-meeting.json.tmp"));
  EXPECT_EQ(mode_of(account_.entry("mtg-1") / "deleted-meeting.json"), 0600u);
  EXPECT_EQ(mode_of(account_.entry("mtg-1")), 0700u);
  EXPECT_EQ(mode_of(account_.bin_dir()), 0700u);
  // The other meeting is untouched.
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-2'"), 1);

  auto snapshot = read_snapshot_file(account_.entry("mtg-1")).value();
  EXPECT_EQ(*value_of(snapshot.meeting, "duration_ms"), text("about an hour"));
  EXPECT_EQ(*value_of(snapshot.meeting, "score"), SavedValue{1.0});
  EXPECT_EQ(*value_of(snapshot.meeting, "keepsake"), (SavedValue{SavedValue::Blob{0x00, 0xff, 0x10}}));
  EXPECT_EQ(*value_of(snapshot.meeting, "zoom_roster"), text("orvalo-zoom-v1:c2VhbGVk"));
  ASSERT_EQ(snapshot.segments.size(), 3u);
  EXPECT_EQ(value_of(snapshot.segments[0], "id"), nullptr);
  EXPECT_EQ(*value_of(snapshot.segments[2], "text"), text("third"));

  restore("mtg-1");
  EXPECT_EQ(account_.dump("meetings", "id = 'mtg-1'"), meeting_before);
  EXPECT_EQ(account_.dump("meeting_segments", "meeting_id = 'mtg-1'", {"id"}), segments_before);
  // New ids, in the snapshot's order.
  auto d = account_.db();
  auto ids = d.prepare("SELECT id FROM meeting_segments WHERE meeting_id = 'mtg-1' ORDER BY start_ms").value();
  std::int64_t previous = old_max_id;
  while (ids.step().value()) {
    const auto id = ids.get<std::int64_t>(0).value();
    EXPECT_GT(id, previous);
    previous = id;
  }
}

// Values that are easy to get wrong on the way into the snapshot's text and back: quotes,
// backslashes, control characters, characters outside the basic plane, the ends of the integer
// range, reals that need every digit, NULLs, empty text and blobs, over more segments than go
// into the table at once.
TEST_F(MeetingBin, OddValuesComeBackExactlyFromTheSnapshotsText) {
  account_.exec(
      "ALTER TABLE meeting_segments ADD COLUMN weight REAL;"
      "ALTER TABLE meeting_segments ADD COLUMN raw BLOB;"
      "INSERT INTO meetings (id, title, started_at, duration_ms, audio_path) VALUES "
      "('mtg-odd', 'say \"hi\" \\ back', -9223372036854775808, 9223372036854775807, NULL);");
  const std::vector<std::string> texts = {"\"quoted\"", "back\\slash \\u0041", "line\nfeed\ttab\r\x01\x1f\x7f",
                                          "clef \xF0\x9D\x84\x9E smile \xF0\x9F\x98\x80 \xE2\x80\xA8 end",
                                          "", "/solidus/ and {\"Text\":\"json\"}"};
  const std::vector<double> reals = {0.1, 0.30000000000000004, 1e300, -0.0, 5e-324, 2.2250738585072014e-308,
                                     9007199254740993.0, -123456.789};
  {
    auto db = account_.db();
    auto insert = db.prepare("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, "
                             "weight, raw) VALUES ('mtg-odd', ?1, ?2, ?3, ?4, ?5, ?6, ?7)").value();
    for (int i = 0; i < 150; ++i) {
      insert.reset();
      insert.clear_bindings();
      const std::string& t = texts[static_cast<std::size_t>(i) % texts.size()];
      const double real = reals[static_cast<std::size_t>(i) % reals.size()];
      ASSERT_TRUE(insert.bind(1, i % 3 ? std::string_view("them:1") : std::string_view(t)));
      ASSERT_TRUE(insert.bind(2, i % 2 ? std::numeric_limits<std::int64_t>::max() - i : std::numeric_limits<std::int64_t>::min() + i));
      // An integer column holding a real, and one holding text.
      if (i % 4 == 0) {
        ASSERT_TRUE(insert.bind(3, real));
      } else {
        ASSERT_TRUE(insert.bind(3, "end " + std::to_string(i)));
      }
      ASSERT_TRUE(insert.bind(4, t + std::to_string(i)));
      if (i % 5) {
        ASSERT_TRUE(insert.bind(5, t));
      }
      ASSERT_TRUE(insert.bind(6, real));
      if (i % 7 == 0) {
        ASSERT_TRUE(insert.bind(7, std::vector<std::uint8_t>{}));
      } else if (i % 7 == 1) {
        ASSERT_TRUE(insert.bind(7, std::vector<std::uint8_t>{0, 255, 34, 92, static_cast<std::uint8_t>(i)}));
      }
      ASSERT_TRUE(insert.run());
    }
  }
  const auto before = saved("mtg-odd");
  ASSERT_EQ(before.size(), 151u);

  ASSERT_TRUE(bin_meeting(account_.manager(), "mtg-odd"));
  const std::string text = read_snapshot_text(account_.entry("mtg-odd")).value();
  // The record writer's bytes for the same rows.
  Snapshot written{.binned_at_ms = decode_snapshot(text).value().binned_at_ms, .meeting = before.front(),
                   .segments = std::vector<SavedRow>(before.begin() + 1, before.end())};
  EXPECT_EQ(text, encode_snapshot_with_codec(written));

  restore("mtg-odd");
  const auto after = saved("mtg-odd");
  EXPECT_EQ(after, before);
  // -0.0 equals 0.0 as a double: the written form tells them apart.
  Snapshot again = written;
  again.meeting = after.front();
  again.segments.assign(after.begin() + 1, after.end());
  EXPECT_EQ(encode_snapshot(again), encode_snapshot(written));
}

TEST_F(MeetingBin, SmallMeetingSnapshotHasTheseExactBytesAndTheBinningTime) {
  account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('m-small', 'Hi', 5);"
                "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('m-small', 'you', 0, 10, 'yo');");
  account_.clock().advance(1234ms);  // 2026-01-01T00:00:01.234Z
  ASSERT_TRUE(bin_meeting(account_.manager(), "m-small"));
  EXPECT_EQ(
      orvalo::testing::read_file(account_.entry("m-small") / "deleted-meeting.json"),
      R"({"binned_at_ms":1767225601234,"meeting":[["id",{"Text":"m-small"}],["title",{"Text":"Hi"}],)"
      R"(["source",{"Text":"unknown"}],["template_id",{"Text":"general"}],["started_at",{"Int":5}],)"
      R"(["duration_ms",{"Int":0}],["status",{"Text":"recording"}],["audio_path","Null"],["sections",{"Text":"[]"}],)"
      R"(["action_items",{"Text":"[]"}],["user_notes",{"Text":""}],["has_system_audio",{"Int":0}],)"
      R"(["summary_error","Null"],["folder","Null"],["participants",{"Text":"[]"}],["roster_hint","Null"],)"
      R"(["title_custom",{"Int":0}],["usage_reported",{"Int":0}],["attendees",{"Text":"[]"}],["continues","Null"],)"
      R"(["speaker_names",{"Text":"{}"}],["call_id","Null"],["speaker_guesses",{"Text":"{}"}],)"
      R"(["company_domain","Null"],["share_optout",{"Int":0}],["captured_mode","Null"],["app_roster",{"Text":"[]"}],)"
      R"(["app_roster_exact",{"Int":0}],["folder_suggestions",{"Text":"[]"}],["share_consent",{"Int":0}],)"
      R"(["zoom_roster",{"Text":"[]"}]],"segments":[[["meeting_id",{"Text":"m-small"}],["speaker",{"Text":"you"}],)"
      R"(["start_ms",{"Int":0}],["end_ms",{"Int":10}],["text",{"Text":"yo"}],["speaker_name","Null"],)"
      R"(["speaker_name_manual",{"Int":0}],["speaker_name_zoom_origin",{"Int":0}]]]})");
  // Without a folder the entry holds the snapshot alone, and the library is left without one.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(account_.entry("m-small"))) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"deleted-meeting.json"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(account_.meetings_dir() / "m-small")));
}

TEST_F(MeetingBin, SuccessDeletesTheHistoryEntryLogsAndAnnounces) {
  account_.insert_import_row("mtg-3");
  logging::LogCapture log;
  ASSERT_TRUE(bin_meeting(account_.manager(), "mtg-3"));
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM transcription_history WHERE file_name = 'mtg-3'"), 0);
  EXPECT_EQ(account_.history_events().count("history-updated"), 1u);
  auto updated = account_.events("meetings-updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].label, "main");
  EXPECT_EQ(updated[0].payload, "null");
  EXPECT_TRUE(log.contains("Meeting mtg-3: moved to Recently deleted"));
}

TEST_F(MeetingBin, IdWithoutARowLosesItsLeftOversAndMakesNoEntry) {
  account_.exec("INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('ghost', 'you', 0, 1, 'x');");
  orvalo::testing::write_file(account_.meetings_dir() / "ghost" / "mic.wav", "RIFF");
  ASSERT_TRUE(bin_meeting(account_.manager(), "ghost"));
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments"), 0);
  EXPECT_FALSE(fs::exists(account_.meetings_dir() / "ghost"));
  EXPECT_FALSE(fs::exists(account_.entry("ghost")));
  EXPECT_EQ(account_.events("meetings-updated").size(), 1u);
}

TEST_F(MeetingBin, BinRestoreBinLeavesOneEntryWithTheNewerSnapshot) {
  insert_rich_meeting();
  ASSERT_TRUE(bin_meeting(account_.manager(), "mtg-1"));
  const auto first = read_snapshot_file(account_.entry("mtg-1")).value().binned_at_ms;
  restore("mtg-1");
  account_.clock().advance(std::chrono::hours(2));
  account_.exec("UPDATE meetings SET title = 'Budget v2' WHERE id = 'mtg-1'");
  ASSERT_TRUE(bin_meeting(account_.manager(), "mtg-1"));
  auto second = read_snapshot_file(account_.entry("mtg-1")).value();
  EXPECT_EQ(second.binned_at_ms, first + 2 * 3600 * 1000);
  EXPECT_EQ(*value_of(second.meeting, "title"), text("Budget v2"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(account_.bin_dir())) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(orvalo::testing::read_file(account_.entry("mtg-1") / "meeting.wav"), "RIFF");
}

TEST_F(MeetingBin, AnOlderEntryThatIsALinkIsRemovedAsALink) {
  account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('m-link', 'L', 1);");
  const fs::path elsewhere = account_.meetings_dir().parent_path() / "elsewhere";
  orvalo::testing::write_file(elsewhere / "keep.txt", "mine");
  fs::create_directories(account_.bin_dir());
  fs::create_directory_symlink(elsewhere, account_.entry("m-link"));
  ASSERT_TRUE(bin_meeting(account_.manager(), "m-link"));
  EXPECT_FALSE(fs::is_symlink(account_.entry("m-link")));
  EXPECT_TRUE(fs::exists(account_.entry("m-link") / "deleted-meeting.json"));
  EXPECT_EQ(orvalo::testing::read_file(elsewhere / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(elsewhere / "deleted-meeting.json"));

  // erase_binned_meeting likewise.
  fs::remove_all(account_.entry("m-link"));
  fs::create_directory_symlink(elsewhere, account_.entry("m-link"));
  ASSERT_TRUE(erase_binned_meeting(account_.manager(), "m-link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(account_.entry("m-link"))));
  EXPECT_EQ(orvalo::testing::read_file(elsewhere / "keep.txt"), "mine");
}

// A failure after the folder was set aside: rows and folder as they were, no snapshot, no entry.
struct FailureCase {
  const char* name;
  bool with_folder;
  std::function<void(BinAccount&)> arrange;
  const char* error_part;
};

TEST_F(MeetingBin, FailedSnapshotWriteOrDeleteLeavesRowsAndFolder) {
  const std::vector<FailureCase> cases = {
      // A folder where the temporary file goes: the write fails, also for root.
      {"snapshot write", true,
       [](BinAccount& a) { fs::create_directories(a.meetings_dir() / "mtg-1" / "deleted-meeting.json.tmp"); },
       "Is a directory"},
      {"row delete", true,
       [](BinAccount& a) {
         a.exec("CREATE TRIGGER keep_meetings BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'meetings are kept'); END;");
       },
       "meetings are kept"},
      {"row delete without folder", false,
       [](BinAccount& a) {
         a.exec("CREATE TRIGGER keep_meetings BEFORE DELETE ON meetings BEGIN SELECT RAISE(ABORT, 'meetings are kept'); END;");
       },
       "meetings are kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BinAccount account;
    account.exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-1', 'Keep', 1);"
                 "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('mtg-1', 'you', 0, 1, 'a');"
                 "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('mtg-1', 'you', 1, 2, 'b');");
    if (c.with_folder) orvalo::testing::write_file(account.meetings_dir() / "mtg-1" / "meeting.wav", "RIFF");
    c.arrange(account);
    const auto rows_before = account.dump("meetings", "1");
    const auto segments_before = account.dump("meeting_segments", "1");

    auto binned = bin_meeting(account.manager(), "mtg-1");
    ASSERT_FALSE(binned);
    EXPECT_NE(binned.error().find(c.error_part), std::string::npos) << binned.error();
    EXPECT_EQ(account.dump("meetings", "1"), rows_before);
    EXPECT_EQ(account.dump("meeting_segments", "1"), segments_before);
    EXPECT_FALSE(fs::exists(account.entry("mtg-1")));
    if (c.with_folder) {
      EXPECT_EQ(orvalo::testing::read_file(account.meetings_dir() / "mtg-1" / "meeting.wav"), "RIFF");
      EXPECT_FALSE(fs::exists(account.meetings_dir() / "mtg-1" / "deleted-meeting.json"));
    } else {
      EXPECT_FALSE(fs::exists(account.meetings_dir() / "mtg-1"));
    }
    EXPECT_TRUE(account.events("meetings-updated").empty());
  }
}

TEST_F(MeetingBin, TextThatIsNotUtf8RefusesTheBinAndChangesNothing) {
  account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-1', CAST(X'48FF' AS TEXT), 1);");
  orvalo::testing::write_file(account_.meetings_dir() / "mtg-1" / "meeting.wav", "RIFF");
  const auto before = account_.dump("meetings", "1");
  auto binned = bin_meeting(account_.manager(), "mtg-1");
  ASSERT_FALSE(binned);
  EXPECT_EQ(binned.error(), "a saved value is not valid UTF-8");
  EXPECT_EQ(account_.dump("meetings", "1"), before);
  EXPECT_TRUE(fs::exists(account_.meetings_dir() / "mtg-1" / "meeting.wav"));
  EXPECT_FALSE(fs::exists(account_.bin_dir()));
}

TEST_F(MeetingBin, TheRecordingMeetingIsRefusedByBinAndDelete) {
  const std::string id = account_.start_recording();
  ASSERT_FALSE(id.empty());
  for (auto* op : {&bin_meeting, &delete_meeting}) {
    auto refused = (*op)(account_.manager(), id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Stop the recording before deleting this meeting");
  }
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = '" + id + "'"), 1);
  EXPECT_TRUE(fs::exists(account_.meetings_dir() / id / "mic.wav"));
  EXPECT_FALSE(fs::exists(account_.entry(id)));
  EXPECT_TRUE(account_.manager().is_recording());
}

// Two bins of one meeting at once (the interface sends a second while the first runs), the two
// threads released together, round after round: one moves the meeting to Recently deleted with
// its recording, the other finds no row and changes nothing; both answer null.
TEST_F(MeetingBin, TwoBinsOfOneMeetingAtOnceKeepItsRecording) {
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "mtg-twice-" + std::to_string(round);
    account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('" + id + "', 'Twice', 1);"
                  "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('" + id +
                  "', 'you', 0, 1, 'hello');");
    orvalo::testing::write_file(account_.meetings_dir() / id / "meeting.wav", "RIFF-" + id);
    std::latch go(2);
    std::expected<void, std::string> results[2];
    {
      std::jthread first([&] {
        go.arrive_and_wait();
        results[0] = bin_meeting(account_.manager(), id);
      });
      std::jthread second([&] {
        go.arrive_and_wait();
        results[1] = bin_meeting(account_.manager(), id);
      });
    }
    for (const auto& r : results) EXPECT_TRUE(r) << r.error();
    EXPECT_EQ(orvalo::testing::read_file(account_.entry(id) / "meeting.wav"), "RIFF-" + id);
    auto snapshot = read_snapshot_file(account_.entry(id));
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(*value_of(snapshot->meeting, "title"), text("Twice"));
    ASSERT_EQ(snapshot->segments.size(), 1u);
    EXPECT_EQ(*value_of(snapshot->segments[0], "text"), text("hello"));
    EXPECT_FALSE(fs::exists(account_.meetings_dir() / id));
    EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = '" + id + "'"), 0);
  }
}

// Sets a folder's own modification time `days` before the fake clock's now.
void age_folder(BinAccount& account, const fs::path& folder, std::int64_t days) {
  const std::int64_t unix_ms = account.clock().now_unix_ms() - days * 86'400'000;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = unix_ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << folder;
}

// The process ends (kill -9) inside a bin, once the meeting's folder is in the bin and before its
// rows are deleted. The next start's sweep finds the meeting still in the library: its recording,
// made 60 days ago, comes back to it rather than being dated by its folder and erased.
TEST(MeetingBinKilled, AProcessKilledInsideABinLeavesTheMeetingAndItsAudioToTheNextStart) {
  BinAccount account;
  const std::string id = "mtg-killed";
  account.exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-killed', 'Killed', 1);"
               "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('mtg-killed', 'you', 0, 1, 'x');");
  const fs::path folder = account.meetings_dir() / id;
  orvalo::testing::write_file(folder / "meeting.wav", "RIFF-killed");
  age_folder(account, folder, 60);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MeetingManagerDeps d = account.deps();
    d.seams.bin_folder_set_aside = [](const std::string&) { ::kill(::getpid(), SIGKILL); };
    MeetingManager doomed(std::move(d));
    (void)bin_meeting(doomed, id);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Where the kill left it: the folder set aside, with its whole snapshot, and the rows still there.
  ASSERT_TRUE(fs::exists(account.entry(id)));
  EXPECT_TRUE(read_snapshot_file(account.entry(id))) << "a bin entry without its snapshot";
  EXPECT_EQ(account.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-killed'"), 1);

  MeetingManager next(account.deps());
  EXPECT_EQ(sweep_bin_once(next), 0u);
  EXPECT_EQ(account.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-killed'"), 1);
  EXPECT_EQ(account.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-killed'"), 1);
  EXPECT_EQ(orvalo::testing::read_file(folder / "meeting.wav"), "RIFF-killed");
  EXPECT_FALSE(fs::exists(folder / kSnapshotFileName));
  EXPECT_FALSE(fs::exists(fs::symlink_status(account.entry(id))));

  // The meeting is whole again: a bin now takes it with its recording.
  ASSERT_TRUE(bin_meeting(next, id));
  EXPECT_EQ(orvalo::testing::read_file(account.entry(id) / "meeting.wav"), "RIFF-killed");
  auto snapshot = read_snapshot_file(account.entry(id));
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(snapshot->segments.size(), 1u);
}

// Runs bin_meeting for `id` in a child process that is killed (SIGKILL) once the meeting's folder
// is in the bin, before its rows are deleted.
void bin_killed_after_setting_aside(BinAccount& account, const std::string& id) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MeetingManagerDeps d = account.deps();
    d.seams.bin_folder_set_aside = [](const std::string&) { ::kill(::getpid(), SIGKILL); };
    MeetingManager doomed(std::move(d));
    (void)bin_meeting(doomed, id);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// The same kill, and the user bins the meeting again at once after the restart, before the sweep
// has run: the new entry holds the recording, and the snapshot the rows.
TEST(MeetingBinKilled, ASecondBinBeforeTheSweepTakesTheRecordingWithIt) {
  BinAccount account;
  const std::string id = "mtg-again";
  account.exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-again', 'Again', 1);"
               "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('mtg-again', 'you', 0, 1, 'x');");
  const fs::path folder = account.meetings_dir() / id;
  orvalo::testing::write_file(folder / "meeting.wav", "RIFF-again");
  orvalo::testing::write_file(folder / "mic.wav", "RIFF-mic");
  bin_killed_after_setting_aside(account, id);
  ASSERT_FALSE(fs::exists(folder));
  ASSERT_EQ(orvalo::testing::read_file(account.entry(id) / "meeting.wav"), "RIFF-again");
  ASSERT_EQ(account.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-again'"), 1);

  MeetingManager next(account.deps());
  account.clock().advance(std::chrono::seconds(30));
  auto binned = bin_meeting(next, id);
  ASSERT_TRUE(binned) << binned.error();
  EXPECT_EQ(orvalo::testing::read_file(account.entry(id) / "meeting.wav"), "RIFF-again");
  EXPECT_EQ(orvalo::testing::read_file(account.entry(id) / "mic.wav"), "RIFF-mic");
  auto snapshot = read_snapshot_file(account.entry(id));
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(*value_of(snapshot->meeting, "title"), text("Again"));
  ASSERT_EQ(snapshot->segments.size(), 1u);
  EXPECT_EQ(snapshot->binned_at_ms, account.clock().now_unix_ms()) << "the snapshot of this bin";
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(account.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-again'"), 0);
  EXPECT_EQ(account.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-again'"), 0);
  EXPECT_EQ(sweep_bin_once(next), 0u) << "a fresh entry";
  EXPECT_EQ(orvalo::testing::read_file(account.entry(id) / "meeting.wav"), "RIFF-again");
}

// A bin cut short, and the library has a folder of that id again when the meeting is binned once
// more: the entry's files join the folder's and go to the bin together; a file of one name in both
// refuses the bin and leaves the rows, the entry and the folder as they were.
TEST(MeetingBinKilled, AnEntryLeftBesideANewFolderJoinsItOrRefusesTheBin) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> in_folder;
    bool binned;
  };
  const std::vector<Case> cases = {
      {"an empty folder", {}, true},
      {"other files", {{"notes.txt", "notes"}}, true},
      {"a file of the same name", {{"meeting.wav", "RIFF-new"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BinAccount account;
    const std::string id = "mtg-beside";
    account.exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-beside', 'Beside', 1);"
                 "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('mtg-beside', 'you', 0, 1, 'x');");
    const fs::path folder = account.meetings_dir() / id;
    orvalo::testing::write_file(folder / "meeting.wav", "RIFF-old");
    bin_killed_after_setting_aside(account, id);
    ASSERT_TRUE(fs::exists(account.entry(id) / kSnapshotFileName));
    fs::create_directories(folder);
    for (const auto& [name, body] : c.in_folder) orvalo::testing::write_file(folder / name, body);

    logging::LogCapture log;
    auto binned = bin_meeting(account.manager(), id);
    EXPECT_EQ(binned.has_value(), c.binned) << (binned ? "" : binned.error());
    if (c.binned) {
      EXPECT_EQ(orvalo::testing::read_file(account.entry(id) / "meeting.wav"), "RIFF-old");
      for (const auto& [name, body] : c.in_folder) EXPECT_EQ(orvalo::testing::read_file(account.entry(id) / name), body);
      EXPECT_TRUE(read_snapshot_file(account.entry(id)));
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_EQ(account.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-beside'"), 0);
    } else {
      EXPECT_EQ(binned.error(), kEarlierEntryInTheWay);
      EXPECT_TRUE(log.contains("Meeting mtg-beside: " + std::string(kEarlierEntryInTheWay) + ": both hold meeting.wav"));
      EXPECT_EQ(orvalo::testing::read_file(account.entry(id) / "meeting.wav"), "RIFF-old");
      EXPECT_EQ(orvalo::testing::read_file(folder / "meeting.wav"), "RIFF-new");
      EXPECT_EQ(account.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-beside'"), 1);
      EXPECT_EQ(account.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-beside'"), 1);
    }
  }
}

// A live-stream task that ends only when the test lets it (or after a minute): the stop waiting
// for it is held in its finishing step, the recording out of the slot and meeting.wav unwritten.
struct HeldStream {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 60s, [&] { return released; });
  }
};

TEST(MeetingBinDuringStop, BinAndDeleteAreRefusedUntilTheStopHasFinishedTheMeeting) {
  auto held = std::make_shared<HeldStream>();
  cloud_auth::CloudAuth auth;
  auth.sessions().set(cloud_auth::AuthSession{"token", "device"});
  BinAccount account([&](MeetingManagerDeps& d, settings::AppSettings& s) {
    s.transcription_mode = settings::TranscriptionMode::Cloud;
    s.meeting_stt_engine = "soniox-stream";
    d.cloud_auth = &auth;
    d.stream_task_wait = 60s;
    d.seams.live_stream = [held](LiveStreamContext ctx) {
      while (ctx.input.recv()) {
      }
      held->wait();
    };
    d.seams.notes = [](MeetingManager&, const std::string&) {};
  });
  const std::string id = account.start_recording();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(account.audio().wait_for_playing_input("mic", 5s));
  const std::vector<float> quiet(480, 0.0f);
  for (int i = 0; i < 32; ++i) account.audio().push("mic", quiet);

  logging::LogCapture log;
  std::optional<std::expected<Meeting, std::string>> stopped;
  std::thread stopper([&] { stopped = account.manager().stop(); });
  struct Release {
    HeldStream& held;
    std::thread& stopper;
    ~Release() {
      held.release();
      if (stopper.joinable()) stopper.join();
    }
  } release{*held, stopper};
  // The stop has taken the recording out of the slot and waits for the stream.
  ASSERT_TRUE(orvalo::testing::eventually([&] { return !account.manager().is_recording(); }));

  for (auto* op : {&bin_meeting, &delete_meeting}) {
    auto refused = (*op)(account.manager(), id);
    EXPECT_FALSE(refused);  // and when it was taken, the stop below loses meeting.wav
    if (!refused) {
      EXPECT_EQ(refused.error(), "This meeting is still being saved; try again in a moment");
    }
  }
  EXPECT_EQ(account.count("SELECT COUNT(*) FROM meetings WHERE id = '" + id + "'"), 1);
  EXPECT_TRUE(fs::exists(account.meetings_dir() / id / "mic.wav"));
  EXPECT_FALSE(fs::exists(account.entry(id)));

  held->release();
  stopper.join();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(*stopped) << stopped->error();
  EXPECT_FALSE(log.contains("audio finalize failed"));
  EXPECT_TRUE(fs::exists(account.meetings_dir() / id / "meeting.wav"));

  // Once the stop is done the bin takes the meeting with its recording.
  ASSERT_TRUE(bin_meeting(account.manager(), id));
  EXPECT_TRUE(fs::exists(account.entry(id) / "meeting.wav"));
  EXPECT_EQ(account.count("SELECT COUNT(*) FROM meetings WHERE id = '" + id + "'"), 0);
}

TEST_F(MeetingBin, EraseRemovesTheEntryAndLogsButAMissingEntryIsQuiet) {
  orvalo::testing::write_file(account_.entry("mtg-9") / "deleted-meeting.json", "{}");
  logging::LogCapture log;
  ASSERT_TRUE(erase_binned_meeting(account_.manager(), "mtg-9"));
  EXPECT_FALSE(fs::exists(account_.entry("mtg-9")));
  EXPECT_TRUE(log.contains("Meeting mtg-9: erased from Recently deleted"));
  logging::LogCapture quiet;
  ASSERT_TRUE(erase_binned_meeting(account_.manager(), "mtg-9"));
  EXPECT_FALSE(quiet.contains("mtg-9"));
  EXPECT_TRUE(account_.events("meetings-updated").empty());
}

// ---- putting rows back ----

TEST(SavedRows, TableColumnsLeaveOutOnlyASoleIntegerKey) {
  auto db = core::sqlite::Database::open(":memory:").value();
  ASSERT_TRUE(db.exec("CREATE TABLE meetings (id TEXT PRIMARY KEY, n INTEGER);"
                      "CREATE TABLE meeting_segments (id InTeGeR PRIMARY KEY, a TEXT, b);"));
  EXPECT_EQ(table_columns(db, SavedTable::Meetings).value(), (std::vector<std::string>{"id", "n"}));
  EXPECT_EQ(table_columns(db, SavedTable::MeetingSegments).value(), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(db.exec("DROP TABLE meeting_segments; CREATE TABLE meeting_segments (id INTEGER, k INTEGER, PRIMARY KEY (id, k));"));
  EXPECT_EQ(table_columns(db, SavedTable::MeetingSegments).value(), (std::vector<std::string>{"id", "k"}));
}

TEST(SavedRows, RestoreFollowsTheTableLayoutOfToday) {
  auto db = core::sqlite::Database::open(":memory:").value();
  ASSERT_TRUE(db.exec("CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT, added TEXT NOT NULL DEFAULT 'fresh', \"we\"\"ird\" TEXT);"
                      "CREATE TABLE meeting_segments (id INTEGER PRIMARY KEY AUTOINCREMENT, meeting_id TEXT, text TEXT NOT NULL);"
                      "INSERT INTO meeting_segments (meeting_id, text) VALUES ('old', 'x');"));
  const auto meeting_columns = table_columns(db, SavedTable::Meetings).value();
  const auto segment_columns = table_columns(db, SavedTable::MeetingSegments).value();
  const SavedRow meeting = {{"id", text("m1")}, {"title", text("T")}, {"gone", integer(7)}, {"we\"ird", text("q")}};
  const std::vector<SavedRow> segments = {{{"meeting_id", text("m1")}, {"text", text("a")}},
                                          {{"meeting_id", text("m1")}, {"text", text("b")}, {"lost", SavedValue{}}}};
  auto restored = restore_saved_rows(db, meeting, segments, meeting_columns, segment_columns);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(db.query_value<std::string>("SELECT title || '|' || added || '|' || \"we\"\"ird\" FROM meetings").value(), "T|fresh|q");
  EXPECT_EQ(db.query_value<std::string>("SELECT group_concat(id || ':' || text, ',') FROM meeting_segments WHERE meeting_id = 'm1'").value(),
            "2:a,3:b");
}

TEST(SavedRows, RowWithoutAColumnTheTableStillHasIsRefused) {
  auto db = core::sqlite::Database::open(":memory:").value();
  ASSERT_TRUE(db.exec("CREATE TABLE meetings (id TEXT PRIMARY KEY);"
                      "CREATE TABLE meeting_segments (id INTEGER PRIMARY KEY, text TEXT);"));
  auto refused = reinsert_saved_row(db, SavedTable::Meetings, {{"ID", text("m1")}}, {"id"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a saved meetings row has no columns the table still has");
  auto segment = restore_saved_rows(db, {{"id", text("m1")}}, {{{"gone", text("x")}}}, {"id"}, {"text"});
  ASSERT_FALSE(segment);
  EXPECT_EQ(segment.error(), "a saved meeting_segments row has no columns the table still has");
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM meetings").value(), 0);
}

TEST(SavedRows, AFailingThirdSegmentLeavesNothingOfTheMeeting) {
  auto db = core::sqlite::Database::open(":memory:").value();
  ASSERT_TRUE(db.exec("CREATE TABLE meetings (id TEXT PRIMARY KEY);"
                      "CREATE TABLE meeting_segments (id INTEGER PRIMARY KEY, meeting_id TEXT, text TEXT NOT NULL);"));
  const std::vector<SavedRow> segments = {{{"meeting_id", text("m1")}, {"text", text("a")}},
                                          {{"meeting_id", text("m1")}, {"text", text("b")}},
                                          {{"meeting_id", text("m1")}, {"text", SavedValue{}}}};
  auto failed = restore_saved_rows(db, {{"id", text("m1")}}, segments, {"id"}, {"meeting_id", "text"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("NOT NULL"), std::string::npos) << failed.error();
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT (SELECT COUNT(*) FROM meetings) + (SELECT COUNT(*) FROM meeting_segments)").value(), 0);
  // A clash with an existing row is the database's own error, and also leaves nothing.
  ASSERT_TRUE(db.exec("INSERT INTO meetings VALUES ('m2');"));
  auto clash = restore_saved_rows(db, {{"id", text("m2")}}, {}, {"id"}, {"meeting_id", "text"});
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().find("UNIQUE"), std::string::npos) << clash.error();
}

// Rows go into the table several at a time: whatever the count, a change of columns between
// rows or the row that fails, the ids follow the saved order and a failure leaves nothing. The
// same through the saved rows and through the snapshot's text.
TEST(SavedRows, RowsGoInTogetherInTheirOrderAndAnyFailureLeavesNothing) {
  struct Case {
    int count;
    int failing;     // the row whose text is NULL (NOT NULL column), or -1
    int other_kind;  // a row with an extra column the table lacks and its names reordered, or -1
  };
  const std::vector<Case> cases = {{0, -1, -1},  {1, -1, -1},  {63, -1, -1}, {64, -1, -1},  {65, -1, -1},
                                   {130, -1, 64}, {130, -1, 0}, {70, 0, -1},  {70, 63, -1}, {70, 64, -1},
                                   {129, 128, 3}, {1, 0, -1}};
  for (const Case& c : cases) {
    for (const bool from_text : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.count << " rows, failing " << c.failing << ", other " << c.other_kind
                                        << (from_text ? ", from the text" : ", from the rows"));
      auto db = core::sqlite::Database::open(":memory:").value();
      ASSERT_TRUE(db.exec("CREATE TABLE meetings (id TEXT PRIMARY KEY);"
                          "CREATE TABLE meeting_segments (id INTEGER PRIMARY KEY, meeting_id TEXT, text TEXT NOT NULL);"
                          "CREATE INDEX segments_meeting ON meeting_segments(meeting_id);"
                          "INSERT INTO meeting_segments (meeting_id, text) VALUES ('old', 'x');"));
      Snapshot s{.binned_at_ms = 1, .meeting = {{"id", text("m1")}}, .segments = {}};
      std::string expected;
      for (int i = 0; i < c.count; ++i) {
        const SavedValue value = i == c.failing ? SavedValue{} : text("s" + std::to_string(i));
        if (i == c.other_kind)
          s.segments.push_back({{"lost", integer(i)}, {"text", value}, {"meeting_id", text("m1")}});
        else
          s.segments.push_back({{"meeting_id", text("m1")}, {"text", value}});
        if (i) expected += ',';
        expected += std::to_string(i + 2) + ":s" + std::to_string(i);
      }
      const std::vector<std::string> columns = {"meeting_id", "text"};
      auto restored = from_text ? restore_snapshot_text(db, encode_snapshot(s), {"id"}, columns)
                                : restore_saved_rows(db, s.meeting, s.segments, {"id"}, columns);
      EXPECT_FALSE(db.in_transaction());
      if (c.failing >= 0) {
        ASSERT_FALSE(restored);
        EXPECT_NE(restored.error().find("NOT NULL"), std::string::npos) << restored.error();
        EXPECT_EQ(db.query_value<std::int64_t>("SELECT (SELECT COUNT(*) FROM meetings) + (SELECT COUNT(*) FROM meeting_segments)").value(), 1);
      } else {
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM meetings").value(), 1);
        EXPECT_EQ(db.query_value<std::string>("SELECT COALESCE(group_concat(id || ':' || text, ','), '') FROM "
                                              "(SELECT id, text FROM meeting_segments WHERE meeting_id = 'm1' ORDER BY id)")
                      .value(),
                  expected);
      }
    }
  }
}

// The restore from the snapshot's text answers as the whole reader does: a text it refuses gives
// the reader's error and changes nothing, an unusual but valid one (keys in another order, white
// space, escaped characters) still comes back, and the head reader agrees with the whole reader.
TEST(SavedRows, RestoreFromTheTextAnswersAsTheWholeReader) {
  const std::string damaged =
      R"({"binned_at_ms":1,"meeting":[["id",{"Text":"m1"}]],"segments":[[["text",{"Text":"a"}]],[["text",{"Txt":"b"}]]]})";
  const std::string unusual =
      R"({ "meeting" : [["id",{"Text":"m1"}]], "segments":[[["text",{"Text":"a\u00e9\ud834\udd1e"}]],[["text",{"Text":"b"}]]], "binned_at_ms":1 })";
  EXPECT_FALSE(decode_snapshot(damaged));
  EXPECT_TRUE(decode_snapshot(unusual));
  for (const auto& t : {damaged, unusual}) {
    SCOPED_TRACE(t);
    auto db = core::sqlite::Database::open(":memory:").value();
    ASSERT_TRUE(db.exec("CREATE TABLE meetings (id TEXT PRIMARY KEY);"
                        "CREATE TABLE meeting_segments (id INTEGER PRIMARY KEY, text TEXT);"));
    const auto whole = decode_snapshot(t);
    const auto head = decode_snapshot_head(t);
    auto restored = restore_snapshot_text(db, t, {"id"}, {"text"});
    EXPECT_FALSE(db.in_transaction());
    if (!whole) {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error(), whole.error());
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error(), whole.error());
      EXPECT_EQ(db.query_value<std::int64_t>("SELECT (SELECT COUNT(*) FROM meetings) + (SELECT COUNT(*) FROM meeting_segments)").value(), 0);
    } else {
      ASSERT_TRUE(head) << head.error();
      EXPECT_EQ(head->meeting, whole->meeting);
      EXPECT_TRUE(head->segments.empty());
      ASSERT_TRUE(restored) << restored.error();
      EXPECT_EQ(db.query_value<std::string>("SELECT group_concat(text, '|') FROM meeting_segments").value(),
                "a\u00e9\U0001D11E|b");
    }
  }
}

// Segments whose cells change from one to the next (fewer, more again, in another order, names
// of one length swapped, the same name written with white space or an escape) come back from the
// text as from the rows the general reader gives.
TEST(SavedRows, SegmentsOfChangingShapesComeBackFromTheTextAsFromTheRows) {
  const struct {
    std::string segments, rows;
  } cases[] = {
      {R"([[["meeting_id",{"Text":"m1"}],["text",{"Text":"a"}],["start_ms",{"Int":1}]],)"
       R"([["meeting_id",{"Text":"m1"}]],)"
       R"([["meeting_id",{"Text":"m1"}],["text",{"Text":"b"}],["start_ms",{"Int":2}]],)"
       R"([["text",{"Text":"c"}],["meeting_id",{"Text":"m1"}],["start_ms",{"Int":3}]],)"
       R"([[ "meeting_id" , {"Text":"m1"}],["t\u0065xt",{"Text":"d"}],["start_ms",{ "Int" : 4 }]],)"
       R"([["meeting_id",{"Text":"m1"}],["text",{"Text":"e"}],["start_ms",{"Int":5}]]])",
       "1:m1:a:1:-,2:m1:-:-:-,3:m1:b:2:-,4:m1:c:3:-,5:m1:d:4:-,6:m1:e:5:-"},
      {R"([[["meeting_id",{"Text":"m1"}],["text",{"Text":"f"}],["note",{"Text":"n1"}]],)"
       R"([["meeting_id",{"Text":"m1"}],["note",{"Text":"n2"}],["text",{"Text":"g"}]]])",
       "1:m1:f:-:n1,2:m1:g:-:n2"},
  };
  for (const auto& c : cases) {
    const std::string t = R"({"binned_at_ms":1,"meeting":[["id",{"Text":"m1"}]],"segments":)" + c.segments + "}";
    SCOPED_TRACE(t);
    const auto whole = decode_snapshot(t);
    ASSERT_TRUE(whole) << whole.error();
    auto contents = [&](bool from_text) {
      auto db = core::sqlite::Database::open(":memory:").value();
      EXPECT_TRUE(db.exec("CREATE TABLE meetings (id TEXT PRIMARY KEY);"
                          "CREATE TABLE meeting_segments (id INTEGER PRIMARY KEY, meeting_id TEXT, text TEXT, "
                          "start_ms INTEGER, note TEXT);"));
      const std::vector<std::string> columns = {"meeting_id", "text", "start_ms", "note"};
      auto restored = from_text ? restore_snapshot_text(db, t, {"id"}, columns)
                                : restore_saved_rows(db, whole->meeting, whole->segments, {"id"}, columns);
      EXPECT_TRUE(restored) << restored.error();
      return db
          .query_value<std::string>("SELECT group_concat(id || ':' || meeting_id || ':' || COALESCE(text, '-') || ':' || "
                                    "COALESCE(start_ms, '-') || ':' || COALESCE(note, '-'), ',') FROM "
                                    "(SELECT * FROM meeting_segments ORDER BY id)")
          .value_or("<nothing>");
    };
    EXPECT_EQ(contents(false), c.rows);
    EXPECT_EQ(contents(true), c.rows);
  }
}

// ---- the snapshot's JSON form ----

// Strings are searched for their end several bytes at a time: a raw control byte, a quote or a
// backslash is seen wherever it stands in a long text, in the meeting row and in a segment, and
// the one-pass reader answers as the general reader does.
TEST(SnapshotJson, EveryPlaceInALongTextIsLookedAt) {
  const std::string base = "abcdefghijklmnopqrstuvwx\xC3\xA9yz0123456789";
  for (const std::string& stop : {std::string(1, '\x01'), std::string(1, '\x1f'), std::string("\n"), std::string(1, '\0'),
                                 std::string("\\\""), std::string("\\\\"), std::string("\\u0007"), std::string("\x7f"),
                                 std::string(" "), std::string("\xE2\x82"), std::string("\"")}) {
    for (std::size_t at = 0; at <= base.size(); ++at) {
      const std::string value = "{\"Text\":\"" + base.substr(0, at) + stop + base.substr(at) + "\"}";
      for (const bool in_segment : {false, true}) {
        const std::string t = in_segment
                                  ? R"({"binned_at_ms":1,"meeting":[["id",{"Text":"m1"}]],"segments":[[["text",)" + value + "]]]}"
                                  : R"({"binned_at_ms":1,"meeting":[["text",)" + value + R"(]],"segments":[]})";
        SCOPED_TRACE(t);
        const auto fast = decode_snapshot(t);
        const auto tree = decode_snapshot_tree(t);
        ASSERT_EQ(fast.has_value(), tree.has_value());
        if (fast) {
          EXPECT_EQ(*fast, *tree);
        } else {
          EXPECT_EQ(fast.error(), tree.error());
        }
        const auto head = decode_snapshot_head(t);
        ASSERT_EQ(head.has_value(), tree.has_value());
        if (!head) {
          EXPECT_EQ(head.error(), tree.error());
        }
      }
    }
  }
}

TEST(SnapshotJson, EveryVariantHasItsFormAndReadsBack) {
  Snapshot s;
  s.binned_at_ms = -5;
  s.meeting = {{"n", SavedValue{}},
               {"i", integer(std::numeric_limits<std::int64_t>::min())},
               {"r", SavedValue{1.0}},
               {"h", SavedValue{0.1}},
               {"t", text("a\"\\\n\u00e9")},
               {"b", SavedValue{SavedValue::Blob{0, 255}}},
               {"e", SavedValue{SavedValue::Blob{}}}};
  const std::string encoded = encode_snapshot(s);
  EXPECT_EQ(encoded,
            R"({"binned_at_ms":-5,"meeting":[["n","Null"],["i",{"Int":-9223372036854775808}],["r",{"Real":1.0}],)"
            R"(["h",{"Real":0.1}],["t",{"Text":"a\"\\\n)"
            "\u00e9"
            R"("}],["b",{"Blob":[0,255]}],["e",{"Blob":[]}]],"segments":[]})");
  EXPECT_EQ(decode_snapshot(encoded).value(), s);
  // Not finite: written as null, read back as NULL.
  s.meeting = {{"r", SavedValue{std::numeric_limits<double>::infinity()}}};
  EXPECT_EQ(encode_snapshot(s), R"({"binned_at_ms":-5,"meeting":[["r",{"Real":null}]],"segments":[]})");
  EXPECT_EQ(decode_snapshot(encode_snapshot(s)).value().meeting, (SavedRow{{"r", SavedValue{}}}));
}

TEST(SnapshotJson, ReaderRefusesWhatIsNotASnapshot) {
  const std::string row = R"([["id",{"Text":"m"}]])";
  struct Case {
    std::string text, error_part;
  };
  const std::vector<Case> cases = {
      {R"({"meeting":)" + row + R"(,"segments":[]})", "missing field `binned_at_ms`"},
      {R"({"binned_at_ms":1,"segments":[]})", "missing field `meeting`"},
      {R"({"binned_at_ms":1,"binned_at_ms":2,"meeting":)" + row + R"(,"segments":[]})", "duplicate field `binned_at_ms`"},
      {R"({"binned_at_ms":1.5,"meeting":)" + row + R"(,"segments":[]})", "invalid type"},
      {R"({"binned_at_ms":1,"meeting":[["id",{"Float":1}]],"segments":[]})", "unknown variant `Float`"},
      {R"({"binned_at_ms":1,"meeting":[["id","Text"]],"segments":[]})", "invalid type"},
      {R"({"binned_at_ms":1,"meeting":[["id",{"Int":1,"Text":"x"}]],"segments":[]})", "invalid type"},
      {R"({"binned_at_ms":1,"meeting":[["id",{"Int":"1"}]],"segments":[]})", "invalid type"},
      {R"({"binned_at_ms":1,"meeting":[["id",{"Blob":[256]}]],"segments":[]})", "invalid value"},
      {R"({"binned_at_ms":1,"meeting":[["id"]],"segments":[]})", "invalid length 1"},
      {R"({"binned_at_ms":1,"meeting":)" + row + "}", "missing field `segments`"},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    auto read = decode_snapshot(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.text << " -> " << read.error();
  }
}

// decode_snapshot reads the usual text in a pass of its own: on every text, written by the
// writer or by hand, near the usual form or off it, it gives what the general reader gives.
TEST(SnapshotJson, TheOnePassReaderAgreesWithTheGeneralReader) {
  auto doc = [](const std::string& meeting, const std::string& segments = "[]") {
    return R"({"binned_at_ms":1767225600000,"meeting":)" + meeting + R"(,"segments":)" + segments + "}";
  };
  auto one = [&](const std::string& value) { return doc(R"([["v",)" + value + "]]"); };
  std::vector<std::string> texts = {
      doc("[]"),
      doc(R"([["id",{"Text":"m1"}],["n","Null"]])", R"([[["meeting_id",{"Text":"m1"}]],[],[["x",{"Int":-3}]]])"),
      " {\n  \"binned_at_ms\" : 5 ,\n \"meeting\" : [ [ \"id\" , { \"Text\" : \"m\" } ] , [\"b\", {\"Blob\" : [ 1 , 2 ]}] ],"
      "\r\n\t\"segments\" : [ [ ] ] } \n",
      one(R"({"Text":"q\" b\\ s\/ \b\f\n\r\t \u00e9\u20AC\ud83d\ude00 \u0000"})"),
      one("{\"Text\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"),
      one(R"({"Text":""})"),
      one(R"({"Int":-9223372036854775808})"), one(R"({"Int":9223372036854775807})"), one(R"({"Int":0})"),
      one(R"({"Int":-0})"), one(R"({"Int":9223372036854775808})"), one(R"({"Int":1e3})"), one(R"({"Int":1.0})"),
      one(R"({"Int":01})"), one(R"({"Int":-})"), one(R"({"Int":"1"})"),
      one(R"({"Real":1.0})"), one(R"({"Real":-0.0})"), one(R"({"Real":0.1})"), one(R"({"Real":1e3})"),
      one(R"({"Real":1E-3})"), one(R"({"Real":2.5e+10})"), one(R"({"Real":1})"), one(R"({"Real":-0})"),
      one(R"({"Real":18446744073709551615})"), one(R"({"Real":98446744073709551615})"), one(R"({"Real":1e400})"),
      one(R"({"Real":4.9406564584124654e-324})"), one(R"({"Real":1.})"), one(R"({"Real":.5})"), one(R"({"Real":null})"),
      one(R"({"Null":null})"), one(R"({"Null":1})"), one(R"("Null")"), one(R"("Nul")"), one(R"("Int")"),
      one(R"({"Blob":[0,255]})"), one(R"({"Blob":[]})"), one(R"({"Blob":[256]})"), one(R"({"Blob":[-1]})"),
      one(R"({"Blob":[1,]})"), one(R"({"Blob":[1.0]})"), one(R"({"Float":1})"), one(R"({"Int":1,"Text":"x"})"),
      one(R"({"Text":"\ud800"})"), one(R"({"Text":"\udc00"})"), one(R"({"Text":"\ud800\u0041"})"),
      one(R"({"Text":"\x"})"), one(R"({"Text":"\u12"})"), one("{\"Text\":\"a\x01\"}"), one("{\"Text\":\"\xFF\"}"),
      one("{\"Text\":\"\xC3\"}"),
      R"({"meeting":[],"binned_at_ms":1,"segments":[]})",
      R"({"binned_at_ms":1,"meeting":[],"segments":[],"extra":1})",
      R"({"binned_at_ms":1,"binned_at_ms":2,"meeting":[],"segments":[]})",
      R"({"binned_at_ms":1,"meeting":[],"segments":[]} x)",
      R"({"binned_at_ms":1,"meeting":[],"segments":[],})",
      R"({"binned_at_ms":1,"meeting":[["id"]],"segments":[]})",
      R"({"binned_at_ms":1,"meeting":[["id",{"Int":1},3]],"segments":[]})",
      R"({"binned_at_ms":1.5,"meeting":[],"segments":[]})",
      R"({"binned_at_ms":1,"meeting":[],"segments":[[["a",{"Int":1}]],]})",
      R"({"binned_at_ms":1,"meeting":[],"segments":)",
      "",
  };
  // The writer's own text of assorted rows.
  Snapshot written;
  written.binned_at_ms = 42;
  written.meeting = {{"id", text("m\"1")}, {"score", SavedValue{2.5}}, {"none", SavedValue{}}};
  for (int i = 0; i < 50; ++i)
    written.segments.push_back({{"meeting_id", text("m\"1")}, {"start_ms", integer(i * 1000)},
                                {"text", text("line " + std::to_string(i) + "\t\u00e9\x01")},
                                {"b", SavedValue{SavedValue::Blob{static_cast<std::uint8_t>(i), 0}}}});
  texts.push_back(encode_snapshot(written));
  for (const auto& t : texts) {
    const auto fast = decode_snapshot(t);
    const auto tree = decode_snapshot_tree(t);
    ASSERT_EQ(fast.has_value(), tree.has_value()) << t << " -> " << (tree ? "read" : tree.error());
    if (tree) {
      EXPECT_EQ(*fast, *tree) << t;
      EXPECT_EQ(encode_snapshot(*fast), encode_snapshot(*tree)) << t;  // also tells -0.0 from 0.0
    } else {
      EXPECT_EQ(fast.error(), tree.error()) << t;
    }
  }
  EXPECT_EQ(decode_snapshot(texts.back()).value(), written);
}

// encode_snapshot writes the usual snapshot itself: its bytes are those of the record writer for
// every kind of value, every character that needs an escape, and text that is not UTF-8.
TEST(SnapshotJson, TheDirectWriterGivesTheRecordWritersBytes) {
  std::vector<SavedValue> values = {SavedValue{},
                                    integer(0),
                                    integer(-1),
                                    integer(std::numeric_limits<std::int64_t>::min()),
                                    integer(std::numeric_limits<std::int64_t>::max()),
                                    SavedValue{1.0},
                                    SavedValue{-0.0},
                                    SavedValue{0.1},
                                    SavedValue{1e300},
                                    SavedValue{5e-324},
                                    SavedValue{-2.5e-7},
                                    SavedValue{123456789.125},
                                    SavedValue{std::numeric_limits<double>::infinity()},
                                    SavedValue{std::numeric_limits<double>::quiet_NaN()},
                                    text(""),
                                    text("plain"),
                                    text("q\" b\\ s/ \b\f\n\r\t \x01\x1f\x7f \u00e9\u20ac\U0001F600"),
                                    text("not \xff UTF-8"),
                                    SavedValue{SavedValue::Blob{}},
                                    SavedValue{SavedValue::Blob{0, 9, 10, 99, 100, 255}}};
  Snapshot s;
  s.binned_at_ms = -1767225600000;
  for (std::size_t i = 0; i < values.size(); ++i) s.meeting.push_back({"c" + std::to_string(i), values[i]});
  s.segments.push_back({});
  for (std::size_t i = 0; i < values.size(); ++i) s.segments.push_back({{"only", values[i]}, {"n\"x", integer(7)}});
  const std::string direct = encode_snapshot(s);
  EXPECT_EQ(direct, encode_snapshot_with_codec(s));
  // Each value alone too, so that a fallback on one cannot hide a difference on another.
  for (const auto& v : values) {
    const Snapshot one{.binned_at_ms = 1, .meeting = {{"v", v}}, .segments = {{{"w", v}}}};
    EXPECT_EQ(encode_snapshot(one), encode_snapshot_with_codec(one)) << encode_snapshot_with_codec(one);
  }
  EXPECT_EQ(encode_snapshot(Snapshot{}), encode_snapshot_with_codec(Snapshot{}));
  EXPECT_EQ(encode_snapshot(Snapshot{}), R"({"binned_at_ms":0,"meeting":[],"segments":[]})");
}

TEST(SnapshotJson, TheAgeReaderIgnoresEverythingElse) {
  EXPECT_EQ(decode_binned_at_ms(R"({"binned_at_ms":1767225600000,"meeting":"damaged","segments":[["x"]]})").value(),
            1767225600000);
  EXPECT_EQ(decode_binned_at_ms(R"({"segments":null,"binned_at_ms":7})").value(), 7);
  EXPECT_FALSE(decode_binned_at_ms(R"({"meeting":[]})"));
  EXPECT_FALSE(decode_binned_at_ms(R"({"binned_at_ms":"yesterday"})"));
}

// ---- the cloud copy's readers ----

TEST(CloudRestoreReaders, DefaultsAndRefusals) {
  const std::string base = R"("id":"m1","title":"T","source":null,"status":null,"folder":null,"started_at":5,)"
                           R"("duration_ms":6,"company_domain":null,"captured_mode":null)";
  auto meeting = json::decode_text<CloudMeetingRestore>("{" + base + "}");
  ASSERT_TRUE(meeting) << meeting.error().message;
  EXPECT_TRUE(meeting->segments.empty());
  EXPECT_TRUE(meeting->attendees.empty());
  EXPECT_EQ(meeting->user_notes, "");
  EXPECT_FALSE(meeting->share_optout);
  // Nullable keys may be missing too.
  auto sparse = json::decode_text<CloudMeetingRestore>(R"({"id":"m1","title":"T","started_at":5,"duration_ms":6})");
  ASSERT_TRUE(sparse) << sparse.error().message;
  EXPECT_EQ(sparse->source, std::nullopt);

  auto segment = json::decode_text<CloudSegmentRestore>(R"({"speaker":"you","speaker_name":null,"start_ms":0,"text":"hi","extra":1})");
  ASSERT_TRUE(segment) << segment.error().message;
  EXPECT_FALSE(segment->speaker_name_manual);
  EXPECT_EQ(segment->speaker_name, std::nullopt);

  struct Case {
    std::string text, error;
  };
  const std::vector<Case> refused = {
      {R"({"id":"m1","title":"T","duration_ms":6})", "missing field `started_at`"},
      {R"({"id":"m1","title":"T","started_at":5.5,"duration_ms":6})", "invalid type"},
      {R"({"id":"m1","title":"T","started_at":9223372036854775808,"duration_ms":6})", "invalid value"},
      {R"({"id":"m1","id":"m2","title":"T","started_at":5,"duration_ms":6})", "duplicate field `id`"},
      {R"({"id":"m1","title":"T","started_at":5,"duration_ms":6,"segments":[{"speaker":"you","start_ms":0}]})",
       "missing field `text`"},
      {R"({"id":"m1","title":"T","started_at":5,"duration_ms":6,"attendees":[{"name":"A"}]})", "missing field `email`"},
      {R"({"id":"m1","title":"T","started_at":5,"duration_ms":6,"sections":[{"id":"s","heading":"h"}]})",
       "missing field `body`"},
      {R"({"id":"m1","title":"T","started_at":5,"duration_ms":6,"action_items":[{"text":"t","done":"no"}]})",
       "invalid type"},
      {R"({"id":"m1","title":7,"started_at":5,"duration_ms":6})", "invalid type"},
  };
  for (const auto& c : refused) {
    auto read = json::decode_text<CloudMeetingRestore>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().message.find(c.error), std::string::npos) << c.text << " -> " << read.error().message;
  }
}

}  // namespace
}  // namespace orvalo::managers::meeting::upload::test
