// The backfill from the cloud mirror on a real migrated history.db, with snapshots written by
// bin_meeting: what comes back from Recently deleted and with which edits, when the mirror's copy
// is used instead, and what is never touched.
#include "managers/meeting/cloud_restore.h"

#include <gtest/gtest.h>

#include "bin_fixture.h"
#include "logging/log.h"
#include "managers/meeting/bin.h"
#include "managers/meeting/saved_rows.h"

namespace orvalo::managers::meeting::upload::test {
namespace {

// The check goes through symlink_status, so a link whose target is gone still counts as present. A
// missing path gives false, and so does a status error, because the error code overload reports it
// instead of throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Fields not set here keep the struct's defaults, which several tests rely on. The start time,
// 1700000123456, differs from the 1700000000000 that bin_saved_meeting stores, so a test can tell
// which copy a row or history entry came from.
CloudMeetingRestore mirror(const std::string& id, const std::string& title = "From the mirror") {
  CloudMeetingRestore m;
  m.id = id;
  m.title = title;
  m.started_at = 1'700'000'123'456;
  m.duration_ms = 60'000;
  return m;
}

// Each test gets a new fixture object, and so its own BinAccount. The tests arrange rows, folders
// and snapshots, call restore_cloud_meetings once, then look at the database, the disk, the log
// and the events.
class CloudRestore : public ::testing::Test {
 protected:
  // A meeting as the library holds it, with audio and two segments, then moved to the bin.
  void bin_saved_meeting(const std::string& id) {
    // The values are chosen to differ from those of mirror(): the source, the interrupted status
    // and has_system_audio 1 show up later only if the snapshot was used. The id is pasted into
    // the SQL, so it must not hold a quote.
    account_.exec("INSERT INTO meetings (id, title, source, started_at, duration_ms, status, user_notes, folder, "
                  "has_system_audio) VALUES ('" + id + "', 'Saved title', 'zoom', 1700000000000, 5000, 'interrupted', "
                  "'old notes', 'Work', 1);"
                  "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('" + id +
                  "', 'you', 0, 700, 'first'), ('" + id + "', 'them', 700, 1400, 'second');");
    // The audio has to be on disk before bin_meeting runs, so that it moves into the bin entry
    // with the snapshot and can be looked for afterwards.
    orvalo::testing::write_file(account_.meetings_dir() / id / "meeting.wav", "RIFF");
    // A failed ASSERT here returns from this helper only; the calling test carries on and fails at
    // its own checks.
    ASSERT_TRUE(bin_meeting(account_.manager(), id));
    ASSERT_TRUE(present(account_.entry(id) / kSnapshotFileName));
  }

  // value() throws when there is no result, so a bad query ends the test. In SQLite, joining NULL
  // with || makes the whole string NULL, which is why the queries wrap speaker_name and a possibly
  // empty folder in IFNULL.
  std::string text(const std::string& sql) { return account_.db().query_value<std::string>(sql).value(); }
  // Tests compare this whole list, so an unexpected extra warning fails them as well as a missing
  // one.
  std::vector<std::string> warnings(const logging::LogCapture& log) { return log.messages(logging::Level::Warn); }
  // Binning sends this event too, so a test that starts with bin_saved_meeting already has one
  // before the restore.
  std::size_t updates() { return account_.events("meetings-updated").size(); }

  BinAccount account_;
};

TEST_F(CloudRestore, EveryMeetingPresentAddsNothingAndSendsNoEvent) {
  // The local titles differ from the mirror's "From the mirror", so an overwrite of an existing
  // row would show.
  account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('m1', 'Local', 1), ('m2', 'Local 2', 2);");
  logging::LogCapture log;
  auto added = restore_cloud_meetings(account_.manager(), {mirror("m1"), mirror("m2")});
  ASSERT_TRUE(added) << added.error();
  // Having nothing to add is a success with a count of zero, not an error.
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(text("SELECT title FROM meetings WHERE id = 'm1'"), "Local");
  EXPECT_EQ(updates(), 0u);
  EXPECT_FALSE(log.contains("Cloud restore:"));
}

TEST_F(CloudRestore, CloudCopyCarriesOnlyInterruptedAndGetsEndTimesAndAHistoryEntry) {
  auto a = mirror("m-rec", "Recorded");
  // Any unfinished state makes no sense for an imported copy: "recording" is expected to come out
  // as "ready", while "interrupted" in the second meeting is kept.
  a.status = "recording";
  // Mirror segments carry a start but no end, so the import has to derive one. The three starts,
  // 0, 300 and 10000, cover a very close successor, a distant one and a last segment with no
  // successor.
  a.segments = {{.speaker = "you", .speaker_name = std::nullopt, .speaker_name_manual = false, .start_ms = 0, .text = "a"},
                {.speaker = "them", .speaker_name = "Ana", .speaker_name_manual = true, .start_ms = 300, .text = "b"},
                {.speaker = "you", .speaker_name = std::nullopt, .speaker_name_manual = false, .start_ms = 10'000, .text = "c"}};
  a.sections = {{.id = "s1", .heading = "Summary", .body = "We met"}};
  a.participants = {"Ana", "Bo"};
  a.folder = "Clients";
  auto b = mirror("m-int", "Interrupted");
  b.status = "interrupted";
  b.source = "zoom";
  logging::LogCapture log;
  auto added = restore_cloud_meetings(account_.manager(), {a, b});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 2u);

  EXPECT_EQ(text("SELECT status FROM meetings WHERE id = 'm-rec'"), "ready");
  EXPECT_EQ(text("SELECT status FROM meetings WHERE id = 'm-int'"), "interrupted");
  // Unset fields come out as the source "unknown", the template "standard" and no system audio,
  // while usage_reported is 1. The trailing bar shows that user_notes is an empty string: a NULL
  // would have blanked the whole result.
  EXPECT_EQ(text("SELECT source || '|' || template_id || '|' || has_system_audio || '|' || usage_reported || '|' || "
                 "folder || '|' || participants || '|' || started_at || '|' || user_notes FROM meetings WHERE id = 'm-rec'"),
            "unknown|standard|0|1|Clients|[\"Ana\",\"Bo\"]|1700000123456|");
  EXPECT_EQ(text("SELECT source FROM meetings WHERE id = 'm-int'"), "zoom");
  EXPECT_NE(text("SELECT sections FROM meetings WHERE id = 'm-rec'").find("We met"), std::string::npos);
  // The first segment ends at 1000, not at the next start of 300; the second ends at the next
  // start, 10000; the last gets 5000 ms and ends at 15000. The ordered subquery makes group_concat
  // join the rows in insertion order.
  EXPECT_EQ(text("SELECT group_concat(start_ms || '-' || end_ms || ':' || text || ':' || IFNULL(speaker_name, '-') || "
                 "speaker_name_manual, ',') FROM (SELECT * FROM meeting_segments WHERE meeting_id = 'm-rec' ORDER BY id)"),
            "0-1000:a:-0,300-10000:b:Ana1,10000-15000:c:-0");
  // History timestamps are in seconds while started_at is in milliseconds: 1700000123456 becomes
  // 1700000123, with the remainder dropped.
  EXPECT_EQ(text("SELECT title || '|' || timestamp FROM transcription_history WHERE file_name = 'm-rec' AND kind = 'meeting'"),
            "Recorded|1700000123");
  // Two meetings were added, yet one event covers the whole batch.
  EXPECT_EQ(updates(), 1u);
  EXPECT_TRUE(log.contains("Cloud restore: 2 meetings imported from the mirror"));
}

TEST_F(CloudRestore, ABinnedMeetingComesBackWithItsAudioAndTheMirrorsTitleNotesAndFolder) {
  bin_saved_meeting("mtg-1");
  // The title, notes and folder all differ from the saved ones, and the single segment reads
  // "mirror", so each assertion below shows which side won.
  auto m = mirror("mtg-1", "Renamed in the mirror");
  m.user_notes = "new notes";
  m.folder = std::nullopt;  // removed from its folder in the mirror
  m.segments = {{.speaker = "you", .speaker_name = std::nullopt, .speaker_name_manual = false, .start_ms = 0, .text = "mirror"}};
  logging::LogCapture log;
  auto added = restore_cloud_meetings(account_.manager(), {m});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 1u);

  // The mirror's title also sets title_custom to 1, and its missing folder clears the saved
  // 'Work'. Status, source and has_system_audio still come from the snapshot.
  EXPECT_EQ(text("SELECT title || '|' || title_custom || '|' || user_notes || '|' || IFNULL(folder, 'none') || '|' || "
                 "status || '|' || source || '|' || has_system_audio FROM meetings WHERE id = 'mtg-1'"),
            "Renamed in the mirror|1|new notes|none|interrupted|zoom|1");
  // The saved segments, not the mirror's.
  EXPECT_EQ(text("SELECT group_concat(text || ':' || end_ms, ',') FROM (SELECT * FROM meeting_segments "
                 "WHERE meeting_id = 'mtg-1' ORDER BY id)"),
            "first:700,second:1400");
  EXPECT_EQ(orvalo::testing::read_file(account_.meetings_dir() / "mtg-1" / "meeting.wav"), "RIFF");
  // The snapshot travels back with the folder and must then be removed, so that the live folder
  // holds only the meeting's own files.
  EXPECT_FALSE(present(account_.meetings_dir() / "mtg-1" / kSnapshotFileName));
  EXPECT_FALSE(present(account_.entry("mtg-1")));
  // The entry uses the mirror's title but the saved start time: 1700000000000 ms gives 1700000000,
  // where the mirror's would give 1700000123.
  EXPECT_EQ(text("SELECT title || '|' || timestamp FROM transcription_history WHERE file_name = 'mtg-1' AND kind = 'meeting'"),
            "Renamed in the mirror|1700000000");
  EXPECT_TRUE(log.contains("Meeting mtg-1: restored from Recently deleted"));
  EXPECT_TRUE(warnings(log).empty());
  EXPECT_EQ(updates(), 2u);  // the bin's and the restore's
}

TEST_F(CloudRestore, ABlankMirrorTitleKeepsTheSavedTitleAndAMirrorFolderIsApplied) {
  bin_saved_meeting("mtg-2");
  // A title of only spaces counts as no title, so the saved one stays and title_custom remains 0.
  auto m = mirror("mtg-2", "   ");
  m.folder = "Clients";
  auto added = restore_cloud_meetings(account_.manager(), {m});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 1u);
  // Notes follow another rule than the title: the mirror's empty notes replace 'old notes', which
  // leaves nothing after the last bar.
  EXPECT_EQ(text("SELECT title || '|' || title_custom || '|' || folder || '|' || user_notes FROM meetings WHERE id = 'mtg-2'"),
            "Saved title|0|Clients|");
}

TEST_F(CloudRestore, ASnapshotNamingAnotherMeetingIsLeftInTheBinAndTheCloudCopyInserted) {
  bin_saved_meeting("mtg-a");
  // After the rename the entry's folder says mtg-b while the row inside its snapshot still says
  // mtg-a. The folder name alone is therefore not enough to accept a snapshot.
  fs::rename(account_.entry("mtg-a"), account_.entry("mtg-b"));
  logging::LogCapture log;
  auto added = restore_cloud_meetings(account_.manager(), {mirror("mtg-b")});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 1u);
  EXPECT_EQ(warnings(log), std::vector<std::string>{"Meeting mtg-b: couldn't restore it from Recently deleted, using the "
                                                    "cloud copy: the meeting set aside as mtg-b is a different meeting"});
  EXPECT_EQ(text("SELECT title || '|' || has_system_audio FROM meetings WHERE id = 'mtg-b'"), "From the mirror|0");
  // The meeting inside the refused snapshot must not come back under its own id either.
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-a'"), 0);
  EXPECT_TRUE(present(account_.entry("mtg-b") / kSnapshotFileName));
}

TEST_F(CloudRestore, ALiveFolderAlreadyThereMeansTheCloudCopy) {
  bin_saved_meeting("mtg-3");
  // Binning moved the meeting's folder away, so this puts a new live folder in the place the
  // restore would need.
  orvalo::testing::write_file(account_.meetings_dir() / "mtg-3" / "other.txt", "live");
  logging::LogCapture log;
  auto added = restore_cloud_meetings(account_.manager(), {mirror("mtg-3")});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 1u);
  EXPECT_TRUE(warnings(log).empty());  // not available, silently
  EXPECT_EQ(text("SELECT title FROM meetings WHERE id = 'mtg-3'"), "From the mirror");
  EXPECT_TRUE(present(account_.entry("mtg-3") / kSnapshotFileName));
  // The live folder is neither replaced nor merged: its file is unchanged, and the binned audio
  // stays out of it.
  EXPECT_EQ(orvalo::testing::read_file(account_.meetings_dir() / "mtg-3" / "other.txt"), "live");
  EXPECT_FALSE(present(account_.meetings_dir() / "mtg-3" / "meeting.wav"));
}

TEST_F(CloudRestore, AFailedReinsertPutsTheFolderBackLeavesNoSavedRowsAndUsesTheCloudCopy) {
  bin_saved_meeting("mtg-4");
  // The saved segments name only a column this table no longer has.
  const fs::path file = account_.entry("mtg-4") / kSnapshotFileName;
  // The meeting row is left valid and only the segments are spoiled. The failure thus comes after
  // the folder has moved and the meeting row has gone in, which is the point where most has to be
  // undone.
  auto snapshot = read_snapshot_file(account_.entry("mtg-4")).value();
  for (auto& row : snapshot.segments) row = {{"speaker_label_v0", SavedValue{std::string("you")}}};
  orvalo::testing::write_file(file, encode_snapshot(snapshot));
  // Keeping the bytes lets the test show that the snapshot in the bin is identical afterwards, and
  // so still holds what it held before the attempt.
  const std::string saved = orvalo::testing::read_file(file);

  logging::LogCapture log;
  auto added = restore_cloud_meetings(account_.manager(), {mirror("mtg-4")});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 1u);
  EXPECT_EQ(warnings(log), std::vector<std::string>{"Meeting mtg-4: couldn't restore it from Recently deleted, using the "
                                                    "cloud copy: a saved meeting_segments row has no columns the table still has"});
  EXPECT_EQ(orvalo::testing::read_file(file), saved);
  EXPECT_EQ(orvalo::testing::read_file(account_.entry("mtg-4") / "meeting.wav"), "RIFF");
  EXPECT_FALSE(present(account_.meetings_dir() / "mtg-4"));
  // The saved row went in and was rolled back: only the mirror's copy is there.
  EXPECT_EQ(text("SELECT title || '|' || status || '|' || has_system_audio FROM meetings WHERE id = 'mtg-4'"),
            "From the mirror|ready|0");
  // The mirror's meeting has no segments, so any row found here would be left over from the failed
  // restore.
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-4'"), 0);
}

TEST_F(CloudRestore, ADamagedSnapshotIsReportedAndTheCloudCopyInserted) {
  bin_saved_meeting("mtg-5");
  // A JSON object followed by stray text is rejected as a whole, rather than read up to the
  // closing brace.
  orvalo::testing::write_file(account_.entry("mtg-5") / kSnapshotFileName, "{\"binned_at_ms\":1} trailing");
  logging::LogCapture log;
  EXPECT_EQ(restore_cloud_meetings(account_.manager(), {mirror("mtg-5")}).value(), 1u);
  EXPECT_EQ(warnings(log), std::vector<std::string>{"Meeting mtg-5: couldn't restore it from Recently deleted, using the "
                                                    "cloud copy: reading a deleted meeting"});
  EXPECT_TRUE(present(account_.entry("mtg-5")));
}

TEST_F(CloudRestore, IdsThatAreNotFolderNamesAreSkippedAndNeverTouchTheDisk) {
  // Snapshots for the bad ids where a careless join would find them.
  const fs::path account = account_.meetings_dir().parent_path();
  // Each planted snapshot names the same id as the mirror meeting, so the different-meeting check
  // would let it through. Only the test on the id itself can stop these two.
  Snapshot dots{.binned_at_ms = 1, .meeting = {{"id", SavedValue{std::string("..")}}}, .segments = {}};
  orvalo::testing::write_file(account / kSnapshotFileName, encode_snapshot(dots));
  Snapshot slash{.binned_at_ms = 1, .meeting = {{"id", SavedValue{std::string("a/b")}}}, .segments = {}};
  orvalo::testing::write_file(account_.entry("a/b") / kSnapshotFileName, encode_snapshot(slash));
  logging::LogCapture log;
  auto added = restore_cloud_meetings(account_.manager(), {mirror(".."), mirror("a/b"), mirror("fine")});
  // A bad id costs only its own meeting: the call still succeeds and goes on to "fine", which
  // comes last in the list.
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 1u);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 1);
  EXPECT_EQ(text("SELECT id FROM meetings"), "fine");
  EXPECT_TRUE(present(account / kSnapshotFileName));
  EXPECT_TRUE(present(account_.entry("a/b") / kSnapshotFileName));
  EXPECT_FALSE(present(account_.meetings_dir() / "a"));
  // One warning is expected for each refused id, in the order of the input and with the id in
  // quotes.
  EXPECT_EQ(warnings(log), (std::vector<std::string>{R"(Cloud restore: skipped a mirror meeting: not a meeting id: "..")",
                                                     R"(Cloud restore: skipped a mirror meeting: not a meeting id: "a/b")"}));
}

TEST_F(CloudRestore, AFailingSegmentRollsTheWholeCloudCopyBack) {
  // RAISE(ABORT) undoes only the statement that failed. The meeting row and the first segment,
  // "ok", would survive it, so their absence below shows that the whole meeting is written in one
  // transaction that is rolled back.
  account_.exec("CREATE TRIGGER refuse BEFORE INSERT ON meeting_segments WHEN NEW.text = 'boom' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto bad = mirror("m-bad");
  bad.segments = {{.speaker = "you", .speaker_name = std::nullopt, .speaker_name_manual = false, .start_ms = 0, .text = "ok"},
                  {.speaker = "you", .speaker_name = std::nullopt, .speaker_name_manual = false, .start_ms = 9, .text = "boom"}};
  auto added = restore_cloud_meetings(account_.manager(), {bad, mirror("m-good")});
  // A cloud copy that fails to insert is left out of the count and does not stop the next meeting;
  // the call as a whole still succeeds.
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 1u);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = 'm-bad'"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'm-bad'"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM transcription_history WHERE file_name = 'm-bad'"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = 'm-good'"), 1);
}

TEST_F(CloudRestore, ADatabaseThatCannotBeOpenedIsTheError) {
  // The file has to go first, because a directory cannot be created where a file exists. SQLite
  // cannot open a directory as a database, so the call fails before any meeting is handled.
  fs::remove(account_.db_path());
  fs::create_directories(account_.db_path());  // a folder where the file should be
  auto added = restore_cloud_meetings(account_.manager(), {mirror("m1")});
  // Unlike a failure in one meeting, which is skipped, this one is returned to the caller, and no
  // update event is sent.
  ASSERT_FALSE(added);
  EXPECT_FALSE(added.error().empty());
  EXPECT_EQ(updates(), 0u);
}

}  // namespace
}  // namespace orvalo::managers::meeting::upload::test
