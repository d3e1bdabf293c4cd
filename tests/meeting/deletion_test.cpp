// Deleting a meeting from this computer, and the temporary download paths: what is removed,
// what is left alone, and what the windows hear.
#include "managers/meeting/deletion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent_bridge/downloads.h"
#include "managers/meeting/temp_paths.h"
#include "recording_import_fixture.h"

namespace orvalo::managers::meeting::upload::test {
namespace {

// Checks two kinds of removal against real files and a real database. The first tests delete a
// meeting by id and look at its rows, its folder and the events sent afterwards, including ids
// with nothing behind them and a failing database. The others place files in or near the download
// folder, register them and release them, to pin down when a release takes a whole folder, one
// file or nothing. Registration has to come before release, and a release uses it up.
class MeetingDeletion : public ::testing::Test {
 protected:
  MeetingAccount account_;
};

// The import row helper gives each meeting a row, a segment, a history entry and a folder, as the
// counts for mtg-2 show. That second meeting proves the deletes are limited to the given id.
TEST_F(MeetingDeletion, RemovesSegmentsRowHistoryEntryAndFolderAndAnnouncesIt) {
  account_.insert_import_row("mtg-1");
  account_.insert_import_row("mtg-2");
  // With a file inside, the folder can only go by a recursive removal.
  orvalo::testing::write_file(account_.meetings_dir() / "mtg-1" / "meeting.wav", "RIFF");
  ASSERT_TRUE(delete_meeting_records(account_.storage(), "mtg-1"));
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-1'"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-1'"), 0);
  // History entries have no meeting column here; they are tied to the meeting by its id in
  // file_name.
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM transcription_history WHERE file_name = 'mtg-1'"), 0);
  EXPECT_FALSE(fs::exists(account_.meetings_dir() / "mtg-1"));
  // The other meeting is untouched.
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-2'"), 1);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = 'mtg-2'"), 1);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM transcription_history WHERE file_name = 'mtg-2'"), 1);
  EXPECT_TRUE(fs::exists(account_.meetings_dir() / "mtg-2"));
  auto updated = account_.events("meetings-updated");
  // One deletion touches several tables and a folder but announces itself once.
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].label, "main");
  EXPECT_EQ(updated[0].payload, "null");
  EXPECT_EQ(account_.history_events().count("history-updated"), 1u);
}

// Deleting is repeatable: absent pieces are no error. The first id has lost its folder and history
// entry, the second had no data at all, and both calls send both events.
TEST_F(MeetingDeletion, MissingFolderOrNoRowsOrNoHistoryEntryStillSucceedsAndAnnounces) {
  account_.insert_import_row("mtg-3");
  fs::remove_all(account_.meetings_dir() / "mtg-3");
  account_.exec("DELETE FROM transcription_history");
  ASSERT_TRUE(delete_meeting_records(account_.storage(), "mtg-3"));
  ASSERT_TRUE(delete_meeting_records(account_.storage(), "mtg-never"));
  EXPECT_EQ(account_.events("meetings-updated").size(), 2u);
  EXPECT_EQ(account_.history_events().count("history-updated"), 2u);  // sent although no row matched
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 0);
}

// The id is matched as plain text in the database, so its rows go, but joined to the meetings
// folder it would lead out of it.
TEST_F(MeetingDeletion, IdThatIsNotAFolderNameLosesItsRowsButTouchesNoFolder) {
  const std::string id = "../victim";
  account_.exec("INSERT INTO meetings (id, title, source, started_at) VALUES ('../victim', 't', 'x', 1);"
                "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text) VALUES ('../victim', 'you', 0, 1, 'x');");
  // This is where "../victim" would resolve from the meetings folder: a sibling of that folder,
  // holding a file that has to survive.
  const fs::path victim = account_.meetings_dir().parent_path() / "victim";
  orvalo::testing::write_file(victim / "keep.txt", "mine");
  ASSERT_TRUE(delete_meeting_records(account_.storage(), id));
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments"), 0);
  EXPECT_TRUE(fs::exists(victim / "keep.txt"));
  EXPECT_EQ(account_.events("meetings-updated").size(), 1u);
}

// The dropped table makes the deletion of segments fail. The meeting's row must still be there
// afterwards, and the folder removal and the event may only follow a successful database step;
// otherwise a failed call would leave a listed meeting without its files.
TEST_F(MeetingDeletion, DatabaseErrorIsReturnedAndNothingElseHappens) {
  account_.insert_import_row("mtg-4");
  account_.exec("DROP TABLE meeting_segments");
  auto deleted = delete_meeting_records(account_.storage(), "mtg-4");
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().message.find("meeting_segments"), std::string::npos) << deleted.error().message;
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings"), 1);
  EXPECT_TRUE(fs::exists(account_.meetings_dir() / "mtg-4"));
  EXPECT_TRUE(account_.events("meetings-updated").empty());
}

// The download folder and the registry, with a private runtime folder of the test's own.
class TemporaryPaths : public ::testing::Test {
 protected:
  // The runtime folder must exist with owner-only access before the download path is worked out.
  // Only the path is taken here; the folder itself is left uncreated, which lets a test put a link
  // in its place.
  void SetUp() override {
    fs::create_directories(env_.runtime_dir());
    fs::permissions(env_.runtime_dir(), fs::perms::owner_all);
    downloads_ = agent_bridge::agent_downloads_dir();
  }
  // Writes a small file below the download folder and returns its full path, the same value that
  // is registered, so a test can pass it straight to the release.
  fs::path saved(const fs::path& relative, bool registered = true) {
    const fs::path path = downloads_ / relative;
    orvalo::testing::write_file(path, "audio");
    if (registered) register_temp_path(path);
    return path;
  }

  orvalo::testing::TempEnv env_;
  fs::path downloads_;
};

TEST_F(TemporaryPaths, DownloadFolderIsPrivateAndInTheRuntimeFolder) {
  EXPECT_EQ(downloads_, env_.runtime_dir() / "orvalo-agent-downloads");
  auto folder = agent_bridge::make_agent_download_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->parent_path(), downloads_);
  struct stat st {};
  ASSERT_EQ(::stat(downloads_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. Both the shared parent and the
  // new folder must be 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The choice goes in steps: the runtime folder, then XDG_CACHE_HOME, then .cache in the home
// folder. The application's own folder name is added only in the two cache cases.
TEST_F(TemporaryPaths, WithoutARuntimeFolderTheApplicationsCacheFolderServes) {
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  env_.set("XDG_CACHE_HOME", (env_.root() / "cache").string());
  EXPECT_EQ(agent_bridge::agent_downloads_dir(), env_.root() / "cache" / "com.tesk.orvalo" / "orvalo-agent-downloads");
  env_.set("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(agent_bridge::agent_downloads_dir(), env_.home() / ".cache" / "com.tesk.orvalo" / "orvalo-agent-downloads");
}

TEST_F(TemporaryPaths, DownloadFolderThatIsALinkIsRefused) {
  const fs::path elsewhere = env_.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // The link's target gets owner-only access too, so its permissions cannot be the cause of the
  // refusal; only the link can.
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere, downloads_);
  auto folder = agent_bridge::make_agent_download_folder();
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("not a private folder"), std::string::npos) << folder.error();
}

// Lying in the download folder is not enough for deletion; the path must also have been
// registered.
TEST_F(TemporaryPaths, UnregisteredPathIsNeverDeleted) {
  const fs::path path = saved("x/talk.mp4", /*registered=*/false);
  release_temp_path(path);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(TemporaryPaths, DownloadInAFolderOfItsOwnTakesTheFolder) {
  const fs::path path = saved("x/talk.mp4");
  // This partial file is not registered itself, yet it goes too, because the release removes the
  // whole folder x and not just the named file.
  orvalo::testing::write_file(downloads_ / "x" / "talk.part", "rest");
  const fs::path other = saved("y/other.mp4");
  release_temp_path(path);
  EXPECT_FALSE(fs::exists(downloads_ / "x"));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(downloads_));
}

// The file's parent is the download folder itself, so taking the parent as well would delete the
// other downloads.
TEST_F(TemporaryPaths, FileDirectlyInTheDownloadFolderGoesAlone) {
  const fs::path path = saved("talk.mp4");
  const fs::path neighbour = saved("x/other.mp4", /*registered=*/false);
  release_temp_path(path);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(downloads_));
  EXPECT_TRUE(fs::exists(neighbour));
}

TEST_F(TemporaryPaths, RegisteredFileElsewhereGoesAloneAndReleasingTwiceDeletesOnce) {
  const fs::path folder = env_.root() / "picked";
  const fs::path path = folder / "talk.mp4";
  orvalo::testing::write_file(path, "audio");
  orvalo::testing::write_file(folder / "neighbour.txt", "keep");
  register_temp_path(path);
  release_temp_path(path);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(folder / "neighbour.txt"));
  // The first release used up the registration, so a later file that happens to reuse the name is
  // not deleted by the second one.
  orvalo::testing::write_file(path, "a new file by that name");
  release_temp_path(path);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(TemporaryPaths, FolderOfADownloadThatIsALinkIsNotFollowed) {
  const fs::path target = env_.root() / "target";
  orvalo::testing::write_file(target / "keep.txt", "keep");
  fs::create_directories(downloads_);
  fs::create_directory_symlink(target, downloads_ / "x");
  // By its text the path looks like a download in a folder of its own, the case where the folder
  // is removed whole, but x is a link that leads outside.
  const fs::path path = downloads_ / "x" / "keep.txt";
  register_temp_path(path);
  release_temp_path(path);
  EXPECT_TRUE(fs::exists(target));  // the folder behind the link is not removed recursively
  EXPECT_TRUE(fs::is_symlink(downloads_ / "x"));
}

}  // namespace
}  // namespace orvalo::managers::meeting::upload::test
