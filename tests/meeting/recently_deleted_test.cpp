// The 30-day expiry of the Recently-deleted bin on a fake clock: what a pass erases and keeps,
// how an entry's age is read, and when the sweeper thread runs its passes.
#include "managers/meeting/recently_deleted.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "bin_fixture.h"
#include "logging/log.h"
#include "managers/meeting/bin.h"
#include "managers/meeting/saved_rows.h"
#include "support/manual_sleeper.h"
#include "support/orvalo_instance.h"

namespace orvalo::managers::meeting::upload::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::string_view kErased = "Recently deleted: erased";

// Sets the entry's own modification time (a link's, not its target's) to `unix_ms`.
void set_mtime(const fs::path& entry, std::int64_t unix_ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = unix_ms / 1000;
  times[0].tv_nsec = times[1].tv_nsec = (unix_ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::vector<std::string> erase_lines(const logging::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& m : log.messages(logging::Level::Info))
    if (m.starts_with(kErased)) out.push_back(m);
  return out;
}

class RecentlyDeleted : public ::testing::Test {
 protected:
  std::int64_t now() { return account_.clock().now_unix_ms(); }

  // An entry with a snapshot saying it was binned at `binned_at_ms`; its folder's own time is now.
  void entry_with_snapshot(const std::string& id, std::int64_t binned_at_ms) {
    Snapshot s;
    s.binned_at_ms = binned_at_ms;
    s.meeting = {{"id", SavedValue{id}}};
    orvalo::testing::write_file(account_.entry(id) / kSnapshotFileName, encode_snapshot(s));
    set_mtime(account_.entry(id), now());
  }
  // An entry holding `snapshot_text` (none when empty) whose folder was last changed at `mtime_ms`.
  void entry_with_mtime(const std::string& id, std::int64_t mtime_ms, const std::string& snapshot_text = {}) {
    fs::create_directories(account_.entry(id));
    orvalo::testing::write_file(account_.entry(id) / "meeting.wav", "RIFF");
    if (!snapshot_text.empty()) orvalo::testing::write_file(account_.entry(id) / kSnapshotFileName, snapshot_text);
    set_mtime(account_.entry(id), mtime_ms);
  }

  BinAccount account_;
};

TEST_F(RecentlyDeleted, APassErasesWhatIsOlderThanThirtyDaysByItsSnapshotOrADamagedOnesFolderTime) {
  // Binned for real 31 days ago (clock moved on since).
  account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-real', 'Old', 1);");
  ASSERT_TRUE(bin_meeting(account_.manager(), "mtg-real"));
  account_.clock().advance(std::chrono::milliseconds(31 * kDayMs));

  entry_with_snapshot("snap-31", now() - 31 * kDayMs);
  entry_with_snapshot("snap-29", now() - 29 * kDayMs);
  entry_with_snapshot("snap-future", now() + 5 * kDayMs);
  // The snapshot's age wins over the folder's: an old folder with a fresh snapshot stays.
  entry_with_mtime("fresh-snapshot-old-folder", now() - 90 * kDayMs,
                   encode_snapshot(Snapshot{.binned_at_ms = now() - kDayMs, .meeting = {}, .segments = {}}));
  // A folder with no snapshot at all was set aside by a bin that never finished: its own time is
  // the recording's age, not the bin's, so it is kept however old.
  entry_with_mtime("no-snapshot-old", now() - 31 * kDayMs);
  entry_with_mtime("no-snapshot-new", now() - 29 * kDayMs);
  // A damaged snapshot was written when the meeting was binned, and so was its folder changed.
  entry_with_mtime("damaged-old", now() - 31 * kDayMs, "{\"binned_at_ms\":");
  entry_with_mtime("damaged-new", now() - kDayMs, "{\"binned_at_ms\":\"yesterday\"}");
  // Only the age is read: a snapshot whose other keys are damaged still says when.
  entry_with_mtime("age-only", now() - 90 * kDayMs, "{\"binned_at_ms\":" + std::to_string(now() - kDayMs) + ",\"meeting\":7}");

  logging::LogCapture log;
  EXPECT_EQ(sweep_bin_once(account_.manager()), 3u);
  for (const char* gone : {"mtg-real", "snap-31", "damaged-old"}) EXPECT_FALSE(present(account_.entry(gone))) << gone;
  for (const char* kept : {"snap-29", "snap-future", "fresh-snapshot-old-folder", "no-snapshot-old", "no-snapshot-new",
                           "damaged-new", "age-only"})
    EXPECT_TRUE(present(account_.entry(kept))) << kept;
  EXPECT_EQ(orvalo::testing::read_file(account_.entry("no-snapshot-old") / "meeting.wav"), "RIFF");
  EXPECT_EQ(erase_lines(log), std::vector<std::string>{"Recently deleted: erased 3 meetings kept 30 days"});
}

// An entry whose meeting still has its row is a bin cut short before it deleted the rows: the
// meeting is in the library, so the entry is never erased, however old it says it is; its folder
// goes back to the library when the library has none of that id.
TEST_F(RecentlyDeleted, AnEntryWhoseMeetingStillHasItsRowGoesBackToTheLibraryAndIsNeverErased) {
  account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-half', 'Half', 1);"
                "INSERT INTO meetings (id, title, started_at) VALUES ('mtg-unsnapped', 'Unsnapped', 1);"
                "INSERT INTO meetings (id, title, started_at) VALUES ('mtg-both', 'Both', 1);"
                "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('mtg-half', 'you', 0, 1, 'a');");
  // Its snapshot written and its folder moved, then the process ended.
  entry_with_snapshot("mtg-half", now() - 31 * kDayMs);
  orvalo::testing::write_file(account_.entry("mtg-half") / "meeting.wav", "RIFF-half");
  // Set aside before the snapshot was written (so a bin did before): the folder's own time is old.
  entry_with_mtime("mtg-unsnapped", now() - 60 * kDayMs);
  // The library has a folder of that id again: neither is moved, neither erased.
  entry_with_snapshot("mtg-both", now() - 31 * kDayMs);
  orvalo::testing::write_file(account_.meetings_dir() / "mtg-both" / "meeting.wav", "RIFF-live");

  logging::LogCapture log;
  EXPECT_EQ(sweep_bin_once(account_.manager()), 0u);
  EXPECT_TRUE(erase_lines(log).empty());
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 3);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-half'"), 1);
  struct Back {
    const char* id;
    const char* audio;
  };
  for (const Back& b : {Back{"mtg-half", "RIFF-half"}, Back{"mtg-unsnapped", "RIFF"}}) {
    SCOPED_TRACE(b.id);
    EXPECT_FALSE(present(account_.entry(b.id)));
    EXPECT_EQ(orvalo::testing::read_file(account_.meetings_dir() / b.id / "meeting.wav"), b.audio);
    EXPECT_FALSE(present(account_.meetings_dir() / b.id / kSnapshotFileName));
    EXPECT_TRUE(log.contains(std::string("Meeting ") + b.id + ": still in the library, so its folder is back from Recently deleted"));
  }
  EXPECT_TRUE(present(account_.entry("mtg-both") / kSnapshotFileName));
  EXPECT_EQ(orvalo::testing::read_file(account_.meetings_dir() / "mtg-both" / "meeting.wav"), "RIFF-live");

  // Once the meeting has really gone to the bin (its rows deleted), its age counts again.
  account_.exec("DELETE FROM meetings WHERE id = 'mtg-both'");
  EXPECT_EQ(sweep_bin_once(account_.manager()), 1u);
  EXPECT_FALSE(present(account_.entry("mtg-both")));
}

// Whether a meeting still has its row cannot be told: the pass erases nothing and creates nothing.
TEST_F(RecentlyDeleted, WhileHistoryDbCannotBeAskedNothingIsErased) {
  entry_with_snapshot("old", now() - 31 * kDayMs);
  const fs::path elsewhere = account_.meetings_dir().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  orvalo::testing::write_file(elsewhere / "garbage.db", std::string(4096, 'x'));
  struct Case {
    const char* name;
    fs::path db;
  };
  for (const Case& c : {Case{"missing", elsewhere / "missing.db"}, Case{"not a database", elsewhere / "garbage.db"}}) {
    SCOPED_TRACE(c.name);
    MeetingManagerDeps d = account_.deps();
    d.db_path = c.db;
    MeetingManager blind(std::move(d));
    EXPECT_EQ(sweep_bin_once(blind), 0u);
    EXPECT_TRUE(present(account_.entry("old")));
  }
  EXPECT_FALSE(present(elsewhere / "missing.db"));
  EXPECT_EQ(sweep_bin_once(account_.manager()), 1u);
}

TEST_F(RecentlyDeleted, TheCutOffIsExactlyThirtyDays) {
  entry_with_snapshot("at-cutoff", now() - kBinKeepMs);
  entry_with_snapshot("just-before", now() - kBinKeepMs - 1);
  EXPECT_EQ(sweep_bin_once(account_.manager()), 1u);
  EXPECT_TRUE(present(account_.entry("at-cutoff")));
  EXPECT_FALSE(present(account_.entry("just-before")));
}

TEST_F(RecentlyDeleted, AFutureSnapshotKeepsItsFolderUntilThirtyDaysAfterThatMoment) {
  entry_with_snapshot("future", now() + 10 * kDayMs);
  account_.clock().advance(std::chrono::milliseconds(39 * kDayMs));
  EXPECT_EQ(sweep_bin_once(account_.manager()), 0u);
  account_.clock().advance(std::chrono::milliseconds(2 * kDayMs));
  EXPECT_EQ(sweep_bin_once(account_.manager()), 1u);
}

TEST_F(RecentlyDeleted, APassThatRemovesNothingLogsNothingAndAMissingBinSkipsThePass) {
  logging::LogCapture log;
  ASSERT_FALSE(fs::exists(account_.bin_dir()));
  EXPECT_EQ(sweep_bin_once(account_.manager()), 0u);
  entry_with_snapshot("young", now() - kDayMs);
  EXPECT_EQ(sweep_bin_once(account_.manager()), 0u);
  EXPECT_TRUE(present(account_.entry("young")));
  EXPECT_TRUE(erase_lines(log).empty());
}

TEST_F(RecentlyDeleted, AnOldLinkInTheBinGoesAsALinkAndItsTargetStays) {
  const fs::path target = account_.meetings_dir().parent_path() / "elsewhere";
  orvalo::testing::write_file(target / "precious.txt", "mine");
  fs::create_directories(account_.bin_dir());
  fs::create_directory_symlink(target, account_.entry("link"));
  set_mtime(account_.entry("link"), now() - 40 * kDayMs);
  set_mtime(target, now());  // the target's own time must not save the link
  EXPECT_EQ(sweep_bin_once(account_.manager()), 1u);
  EXPECT_FALSE(present(account_.entry("link")));
  EXPECT_EQ(orvalo::testing::read_file(target / "precious.txt"), "mine");
}

TEST_F(RecentlyDeleted, TheSweeperWaitsTwoMinutesThenSweepsEverySixHours) {
  orvalo::testing::ManualSleeper sleeper;
  entry_with_snapshot("old-1", now() - 31 * kDayMs);
  logging::LogCapture log;
  std::thread sweeper([&] { sweep_recently_deleted(account_.shared_manager(), sleeper); });

  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  sleeper.advance(119s);
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  EXPECT_TRUE(present(account_.entry("old-1")));  // nothing in the first 120 s
  sleeper.advance(1s);
  ASSERT_TRUE(orvalo::testing::eventually([&] { return !present(account_.entry("old-1")); }));
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));  // the first pass is over
  EXPECT_EQ(erase_lines(log).size(), 1u);

  // The next pass comes six hours later, not before.
  entry_with_snapshot("old-2", now() - 31 * kDayMs);
  sleeper.advance(std::chrono::seconds(kSweepPeriod) - 1s);
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  EXPECT_TRUE(present(account_.entry("old-2")));
  sleeper.advance(1s);
  ASSERT_TRUE(orvalo::testing::eventually([&] { return !present(account_.entry("old-2")); }));
  ASSERT_TRUE(sleeper.wait_for_settled_sleepers(1, 10s));
  EXPECT_EQ(erase_lines(log).size(), 2u);

  sleeper.interrupt();
  sweeper.join();
}

TEST_F(RecentlyDeleted, ASweepWaitsForTheBinLock) {
  entry_with_snapshot("old", now() - 31 * kDayMs);
  std::atomic<bool> done{false};
  std::thread sweeper;
  {
    auto held = account_.manager().lock_bin();
    sweeper = std::thread([&] {
      sweep_bin_once(account_.manager());
      done = true;
    });
    // The sweep cannot decide about the entry while the lock is held.
    EXPECT_FALSE(orvalo::testing::eventually([&] { return done.load(); }, 200ms));
    EXPECT_TRUE(present(account_.entry("old")));
  }
  sweeper.join();
  EXPECT_FALSE(present(account_.entry("old")));
}

}  // namespace
}  // namespace orvalo::managers::meeting::upload::test
