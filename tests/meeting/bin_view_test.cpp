// Recently deleted as the Meetings page lists and restores it, on a real migrated history.db with
// entries made by bin_meeting: what each entry says (title, dates, days left by the sweep's own
// rule), how a damaged or odd entry is listed or left out, and a restore that gives every row back
// as it was, or refuses with a reason and changes nothing.
#include "managers/meeting/bin_view.h"

#include <gtest/gtest.h>

#include "bin_fixture.h"
#include "logging/log.h"
#include "managers/meeting/bin.h"
#include "managers/meeting/cloud_restore.h"
#include "managers/meeting/recently_deleted.h"
#include "managers/meeting/saved_rows.h"

namespace orvalo::managers::meeting::upload::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kDay = 86'400'000;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

class MeetingBinView : public ::testing::Test {
 protected:
  // A meeting with a folder, two segments and a history entry, moved to the bin now.
  void bin_new_meeting(const std::string& id, const std::string& title, std::int64_t started_at = 1'700'000'000'000) {
    account_.exec("INSERT INTO meetings (id, title, source, started_at, duration_ms, status, user_notes, folder, "
                  "has_system_audio, zoom_roster) VALUES ('" + id + "', '" + title + "', 'zoom', " +
                  std::to_string(started_at) + ", 5000, 'ready', 'notes', 'Work', 1, 'orvalo-zoom-v1:c2VhbGVk');"
                  "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name_manual) VALUES ('" +
                  id + "', 'you', 0, 700, 'first', 0), ('" + id + "', 'them:1', 700, 1400, 'second', 1);"
                  "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, kind) VALUES ('" +
                  id + "', 1, 0, '" + title + "', '', 'meeting');");
    orvalo::testing::write_file(account_.meetings_dir() / id / "meeting.wav", "RIFF");
    ASSERT_TRUE(bin_meeting(account_.manager(), id));
  }

  std::vector<BinnedMeeting> list() {
    auto listed = list_recently_deleted(account_.manager());
    EXPECT_TRUE(listed) << listed.error();
    return listed ? *listed : std::vector<BinnedMeeting>{};
  }

  const BinnedMeeting* find(const std::vector<BinnedMeeting>& entries, const std::string& id) {
    for (const auto& e : entries)
      if (e.id == id) return &e;
    return nullptr;
  }

  BinAccount account_;
};

TEST_F(MeetingBinView, NoBinFolderListsNothing) {
  ASSERT_FALSE(present(account_.bin_dir()));
  EXPECT_TRUE(list().empty());
}

TEST_F(MeetingBinView, EntriesCarryTheirTitleStartAndBinTimeNewestFirst) {
  const std::int64_t first_bin = account_.clock().now_unix_ms();
  bin_new_meeting("mtg-a", "Budget", 1'700'000'000'000);
  account_.clock().advance(std::chrono::hours(30));
  bin_new_meeting("mtg-b", "Planning", 1'700'000'500'000);

  const auto entries = list();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "mtg-b");
  EXPECT_EQ(entries[1].id, "mtg-a");
  EXPECT_EQ(entries[1].title, std::optional<std::string>("Budget"));
  EXPECT_EQ(entries[1].started_at, std::optional<std::int64_t>(1'700'000'000'000));
  EXPECT_EQ(entries[1].binned_at_ms, std::optional<std::int64_t>(first_bin));
  EXPECT_EQ(entries[0].binned_at_ms, std::optional<std::int64_t>(first_bin + 30 * 3'600'000));
  EXPECT_EQ(entries[0].days_left, std::optional<std::uint32_t>(30u));  // binned just now
  EXPECT_EQ(entries[1].days_left, std::optional<std::uint32_t>(29u));  // 28 days 18 h left, rounded up
  EXPECT_FALSE(entries[0].damaged);
  EXPECT_FALSE(entries[1].damaged);
}

// The days left as the sweep will act: a pass erases the entry only once the 30 days are over.
TEST_F(MeetingBinView, DaysLeftFollowTheSweep) {
  const std::int64_t binned = 1'767'225'600'000;
  struct Case {
    std::int64_t now;
    std::optional<std::uint32_t> left;
  };
  const Case cases[] = {
      {binned, 30u},
      {binned + 1, 30u},
      {binned + kDay, 29u},
      {binned + kDay + 1, 29u},
      {binned + 29 * kDay + 1, 1u},
      {binned + 30 * kDay - 1, 1u},
      {binned + 30 * kDay, 0u},
      {binned + 31 * kDay, 0u},
      {binned - 2 * kDay, 32u},  // binned "in the future": kept 30 days after that moment
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now - binned);
    EXPECT_EQ(days_left(BinEntryAge{.at = binned}, c.now), c.left);
  }
  EXPECT_EQ(days_left(BinEntryAge{.keep = true}, binned), std::nullopt);
  EXPECT_EQ(days_left(BinEntryAge{}, binned), std::optional<std::uint32_t>(0u));  // age unknown: the next pass
}

TEST_F(MeetingBinView, AnEntryIsListedUntilTheSweepErasesIt) {
  bin_new_meeting("mtg-old", "Old");
  account_.clock().advance(std::chrono::hours(24 * 29 + 23));
  auto entries = list();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].days_left, std::optional<std::uint32_t>(1u));
  EXPECT_EQ(sweep_bin_once(account_.manager()), 0u);
  account_.clock().advance(std::chrono::hours(2));
  entries = list();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].days_left, std::optional<std::uint32_t>(0u));
  EXPECT_EQ(sweep_bin_once(account_.manager()), 1u);
  EXPECT_TRUE(list().empty());
}

// Damaged and odd entries never stop the listing: each is listed with its reason, or left out.
TEST_F(MeetingBinView, DamagedEntriesAreListedWithTheReasonAndOddOnesLeftOut) {
  bin_new_meeting("mtg-good", "Good");
  fs::create_directories(account_.entry("mtg-broken"));
  orvalo::testing::write_file(account_.entry("mtg-broken") / "deleted-meeting.json",
                              R"({"binned_at_ms":1767225600000,"meeting":[["id",{"Bogus":1}]],"segments":[]})");
  fs::create_directories(account_.entry("mtg-other"));
  orvalo::testing::write_file(account_.entry("mtg-other") / "deleted-meeting.json",
                              R"({"binned_at_ms":1767225600000,"meeting":[["id",{"Text":"mtg-x"}]],"segments":[]})");
  fs::create_directories(account_.entry("mtg-nosnap"));
  orvalo::testing::write_file(account_.entry("mtg-nosnap") / "meeting.wav", "RIFF");
  fs::create_directories(account_.entry("mtg-junk"));
  orvalo::testing::write_file(account_.entry("mtg-junk") / "deleted-meeting.json", "{\"binned_at_ms\":1767225600000,\"meeting\":[[");
  orvalo::testing::write_file(account_.bin_dir() / "stray-file", "x");            // not a folder
  fs::create_directory_symlink(account_.meetings_dir(), account_.bin_dir() / "a-link");  // a link
  // A bin cut short before the rows went: the meeting is still in the library.
  account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-half', 'Half', 1);");
  fs::create_directories(account_.entry("mtg-half"));

  logging::LogCapture log;
  const auto entries = list();
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_FALSE(find(entries, "stray-file"));
  EXPECT_FALSE(find(entries, "a-link"));
  EXPECT_FALSE(find(entries, "mtg-half"));

  const auto* good = find(entries, "mtg-good");
  ASSERT_TRUE(good);
  EXPECT_FALSE(good->damaged);

  const auto* broken = find(entries, "mtg-broken");
  ASSERT_TRUE(broken);
  ASSERT_TRUE(broken->damaged);
  EXPECT_FALSE(broken->title);
  EXPECT_EQ(broken->binned_at_ms, std::optional<std::int64_t>(1'767'225'600'000));  // the key alone still reads

  const auto* other = find(entries, "mtg-other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->damaged, std::optional<std::string>("the meeting set aside as mtg-other is a different meeting"));

  const auto* nosnap = find(entries, "mtg-nosnap");
  ASSERT_TRUE(nosnap);
  EXPECT_EQ(nosnap->damaged, std::optional<std::string>(kNoSnapshot));
  EXPECT_EQ(nosnap->days_left, std::nullopt);  // the sweep keeps it

  const auto* junk = find(entries, "mtg-junk");
  ASSERT_TRUE(junk);
  EXPECT_TRUE(junk->damaged);
  ASSERT_TRUE(junk->binned_at_ms);  // cut short: the folder's own time, as the sweep takes it
  EXPECT_NE(*junk->binned_at_ms, 1'767'225'600'000);
  EXPECT_TRUE(junk->days_left);
}

TEST_F(MeetingBinView, RestorePutsEveryRowBackExactlyWithItsFolderAndHistoryEntry) {
  account_.exec("INSERT INTO meetings (id, title, source, started_at, duration_ms, status, user_notes, folder, "
                "has_system_audio, zoom_roster, title_custom) VALUES ('mtg-r', 'Review', 'zoom', 1700000000000, 5000, "
                "'interrupted', 'notes', 'Work', 1, 'orvalo-zoom-v1:c2VhbGVk', 1);"
                "INSERT INTO meeting_segments (meeting_id, speaker, start_ms, end_ms, text, speaker_name, speaker_name_manual) "
                "VALUES ('mtg-r', 'you', 0, 700, 'first', NULL, 0), ('mtg-r', 'them:1', 700, 1400, 'second', 'Ana', 1);");
  orvalo::testing::write_file(account_.meetings_dir() / "mtg-r" / "meeting.wav", "RIFF-audio");
  const auto meeting_before = account_.dump("meetings", "id = 'mtg-r'");
  const auto segments_before = account_.dump("meeting_segments", "meeting_id = 'mtg-r'", {"id"});
  ASSERT_TRUE(bin_meeting(account_.manager(), "mtg-r"));
  ASSERT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = 'mtg-r'"), 0);
  const auto updates_before = account_.events("meetings-updated").size();

  logging::LogCapture log;
  auto restored = restore_binned_meeting(account_.manager(), "mtg-r");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(account_.dump("meetings", "id = 'mtg-r'"), meeting_before);
  EXPECT_EQ(account_.dump("meeting_segments", "meeting_id = 'mtg-r'", {"id"}), segments_before);
  EXPECT_EQ(orvalo::testing::read_file(account_.meetings_dir() / "mtg-r" / "meeting.wav"), "RIFF-audio");
  EXPECT_FALSE(present(account_.meetings_dir() / "mtg-r" / kSnapshotFileName));
  EXPECT_FALSE(present(account_.entry("mtg-r")));
  EXPECT_EQ(account_.count("SELECT COUNT(*) FROM transcription_history WHERE file_name = 'mtg-r' AND title = 'Review'"), 1);
  EXPECT_EQ(account_.events("meetings-updated").size(), updates_before + 1);
  EXPECT_TRUE(log.contains("Meeting mtg-r: restored from Recently deleted"));
  EXPECT_TRUE(list().empty());
}

// Every refusal says why and leaves the bin entry, the library and the folders as they were.
TEST_F(MeetingBinView, RefusedRestoresChangeNothing) {
  bin_new_meeting("mtg-taken", "Taken");
  bin_new_meeting("mtg-dup", "Dup");
  fs::create_directories(account_.meetings_dir() / "mtg-taken");  // a folder under that id meanwhile
  account_.exec("INSERT INTO meetings (id, title, started_at) VALUES ('mtg-dup', 'Another', 1);");
  fs::create_directories(account_.entry("mtg-broken"));
  orvalo::testing::write_file(account_.entry("mtg-broken") / "deleted-meeting.json", "{\"binned_at_ms\":");
  fs::create_directories(account_.entry("mtg-nosnap"));

  struct Case {
    std::string id, error;
  };
  const Case cases[] = {
      {"mtg-missing", std::string(kBinEntryMissing)},
      {"..", "not a meeting id: \"..\""},
      {"a/b", "not a meeting id: \"a/b\""},
      {"", "not a meeting id: \"\""},
      {"mtg-taken", std::string(kBinFolderTaken)},
      {"mtg-dup", std::string(kBinMeetingInLibrary)},
      {"mtg-broken", std::string(kReadingDeletedMeeting)},
      {"mtg-nosnap", std::string(kReadingDeletedMeeting)},
  };
  const auto meetings_before = account_.dump("meetings", "1");
  const auto segments_before = account_.dump("meeting_segments", "1");
  const auto updates_before = account_.events("meetings-updated").size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto restored = restore_binned_meeting(account_.manager(), c.id);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), c.error);
  }
  EXPECT_EQ(account_.dump("meetings", "1"), meetings_before);
  EXPECT_EQ(account_.dump("meeting_segments", "1"), segments_before);
  EXPECT_EQ(account_.events("meetings-updated").size(), updates_before);
  for (const char* id : {"mtg-taken", "mtg-dup", "mtg-broken", "mtg-nosnap"}) EXPECT_TRUE(present(account_.entry(id))) << id;
  EXPECT_TRUE(present(account_.entry("mtg-taken") / kSnapshotFileName));
  EXPECT_FALSE(present(account_.meetings_dir() / "mtg-taken" / "meeting.wav"));
}

// A snapshot whose meeting row is sound but one of whose later segments is not: the segments are
// judged as they go back in, so the refusal comes once the folder is back in the library; it goes
// back into the bin, and no row of the meeting stays.
TEST_F(MeetingBinView, ASegmentRefusedOnTheWayBackUndoesTheRestore) {
  struct Case {
    std::string id, tail, error;
  };
  const Case cases[] = {
      // The general reader refuses it: a damaged snapshot, as one refused before the folder moved.
      {"mtg-badtype", R"(,[["speaker",{"Text":7}]]]})", std::string(kReadingDeletedMeeting)},
      // It reads, but the table refuses it: the database's reason.
      {"mtg-nocols", R"(,[["gone_column",{"Text":"x"}]]]})",
       "a saved meeting_segments row has no columns the table still has"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    bin_new_meeting(c.id, "Title");
    const fs::path snapshot = account_.entry(c.id) / kSnapshotFileName;
    std::string text = orvalo::testing::read_file(snapshot);
    ASSERT_TRUE(text.ends_with("]}"));
    text.resize(text.size() - 2);
    text += c.tail;
    orvalo::testing::write_file(snapshot, text);
    const auto updates_before = account_.events("meetings-updated").size();

    auto restored = restore_binned_meeting(account_.manager(), c.id);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), c.error);
    EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meetings WHERE id = '" + c.id + "'"), 0);
    EXPECT_EQ(account_.count("SELECT COUNT(*) FROM meeting_segments WHERE meeting_id = '" + c.id + "'"), 0);
    EXPECT_FALSE(present(account_.meetings_dir() / c.id));
    EXPECT_EQ(orvalo::testing::read_file(snapshot), text);
    EXPECT_EQ(orvalo::testing::read_file(account_.entry(c.id) / "meeting.wav"), "RIFF");
    EXPECT_EQ(account_.events("meetings-updated").size(), updates_before);
  }
}

TEST_F(MeetingBinView, ErasedEntryIsNoLongerListedNorRestorable) {
  bin_new_meeting("mtg-e", "Erase me");
  ASSERT_EQ(list().size(), 1u);
  ASSERT_TRUE(erase_binned_meeting(account_.manager(), "mtg-e"));
  EXPECT_TRUE(list().empty());
  auto restored = restore_binned_meeting(account_.manager(), "mtg-e");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), kBinEntryMissing);
}

}  // namespace
}  // namespace orvalo::managers::meeting::upload::test
