/*
 * Checks which rows cleanup removes under each retention rule, and that saving a dictation applies
 * the rule too. Rows are seeded with chosen timestamps straight into the table, the rule is set in
 * the in-memory settings, and the surviving rows are compared. Changing the setting deletes
 * nothing by itself: rows go at the next cleanup or save.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "history/history_fixture.h"

namespace orvalo::managers::history {
namespace {

using settings::RecordingRetentionPeriod;
using testing::HistoryFixture;

// Rows retention must never remove, however old: saved, read-aloud, meeting and restored rows.
void add_kept_rows(const HistoryFixture& f) {
  // Each row differs from a removable one in a single respect: the saved flag, the kind or
  // synced_from. Timestamps 1 to 4 make them the oldest, so they would go first if that difference
  // were ignored.
  f.insert_row(1, "kept saved", "dictation", true);
  f.insert_row(2, "kept read aloud", "read_aloud");
  f.insert_row(3, "kept meeting", "meeting");
  f.insert_row(4, "kept restored", "dictation", false, "sync:1");
}

TEST(HistoryRetention, NeverDoesNotOpenTheDatabase) {
  HistoryFixture f;
  add_kept_rows(f);
  // The account folder becomes a file: any open of history.db fails from now on.
  std::filesystem::rename(f.folder, f.folder.string() + ".moved");
  testing::write_file(f.folder, "not a folder");

  f.set_retention(RecordingRetentionPeriod::Never);
  // Success with 0 removed, although the database cannot be opened by its path.
  EXPECT_EQ(f.history->cleanup_old_entries().value(), 0u);
  f.set_retention(RecordingRetentionPeriod::PreserveLimit);
  // The control: the same broken folder fails as soon as the rule has to look at rows.
  EXPECT_FALSE(f.history->cleanup_old_entries());
}

TEST(HistoryRetention, PreserveLimitKeepsTheNewestRemovableRows) {
  struct Case {
    std::uint64_t limit;
    std::vector<std::string> left;
  };
  // Same order as add_kept_rows inserts them, because texts() sorts by id.
  const std::vector<std::string> kept = {"kept saved", "kept read aloud", "kept meeting", "kept restored"};
  auto with_kept = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = kept;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  // The limit counts removable rows alone. With 5, d1 and d2 go and nine rows stay, the four kept
  // ones on top of the five.
  const Case cases[] = {
      {5, with_kept({"d3", "d4", "d5", "d6", "d7"})},
      {0, with_kept({})},
      {100, with_kept({"d1", "d2", "d3", "d4", "d5", "d6", "d7"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    HistoryFixture f;
    add_kept_rows(f);
    for (int i = 1; i <= 7; ++i) f.insert_row(100 + i, "d" + std::to_string(i));
    f.set_retention(RecordingRetentionPeriod::PreserveLimit, c.limit);
    // Eleven rows are seeded, so the expected removals are 2, 7 and 0 for the three cases.
    EXPECT_EQ(f.history->cleanup_old_entries().value(), 11 - c.left.size());
    EXPECT_EQ(f.texts(), c.left);
    EXPECT_EQ(f.updates(), 0u);  // retention itself announces nothing
  }
}

TEST(HistoryRetention, SavingTheSixthDictationRemovesTheOldestAndLimitZeroRemovesTheNewOne) {
  HistoryFixture f;
  // No rule is set here, so this part relies on the default settings keeping five rows.
  for (int i = 1; i <= 5; ++i) f.insert_row(i, "d" + std::to_string(i));
  ASSERT_TRUE(f.history->save_dictation({"sixth"}));
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"d2", "d3", "d4", "d5", "sixth"}));

  f.set_retention(RecordingRetentionPeriod::PreserveLimit, 0);
  // The save succeeds even though its own cleanup removes the new row at once.
  ASSERT_TRUE(f.history->save_dictation({"seventh"}));
  EXPECT_EQ(f.texts(), std::vector<std::string>{});
  // The pointer names a deleted row; recovery finds no dictation.
  EXPECT_EQ(f.history->recovery_dictation().value(), std::nullopt);
}

TEST(HistoryRetention, AgeRulesRemoveOnlyStrictlyOlderRows) {
  struct Case {
    RecordingRetentionPeriod period;
    std::int64_t limit;
  };
  // The limits in seconds are 3, 14 and 90 days of 86'400 seconds, so a month counts as 30 days.
  const Case cases[] = {{RecordingRetentionPeriod::Days3, 259'200},
                        {RecordingRetentionPeriod::Weeks2, 1'209'600},
                        {RecordingRetentionPeriod::Months3, 7'776'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    HistoryFixture f;
    add_kept_rows(f);
    // A row exactly at the limit stays; the next one is a second past it and goes. The fake clock
    // keeps now() from moving in between, which would tip the first row over.
    f.insert_row(f.now() - c.limit, "exactly at the limit");
    f.insert_row(f.now() - c.limit - 1, "one second older");
    f.insert_row(f.now(), "new");
    f.set_retention(c.period);
    EXPECT_EQ(f.history->cleanup_old_entries().value(), 1u);
    EXPECT_EQ(f.count("transcription_text = 'one second older'"), 0);
    // Four kept rows and three new ones make seven, less the one removed.
    EXPECT_EQ(f.count(), 6);
  }
}

TEST(HistoryRetention, SwitchingFromNeverToWeeks2RemovesOldRowsAtOnce) {
  HistoryFixture f;
  f.set_retention(RecordingRetentionPeriod::Never);
  // Fifteen and thirteen days lie on either side of the 14-day limit.
  f.insert_row(f.now() - 15 * 86'400, "fifteen days");
  f.insert_row(f.now() - 13 * 86'400, "thirteen days");
  ASSERT_TRUE(f.history->save_dictation({"today"}));
  // The save above also ran under Never, and the old rows survived it.
  EXPECT_EQ(f.count(), 3);
  f.set_retention(RecordingRetentionPeriod::Weeks2);
  EXPECT_EQ(f.history->cleanup_old_entries().value(), 1u);
  EXPECT_EQ(f.texts(), (std::vector<std::string>{"thirteen days", "today"}));
}

TEST(HistoryRetention, RecoveryFallsBackWhenRetentionRemovedThePointedRow) {
  HistoryFixture f;
  f.set_retention(RecordingRetentionPeriod::Never);
  ASSERT_TRUE(f.history->save_dictation({"pointed"}));
  // Has no WHERE clause, so it must come before the next insert, or that row would be aged as
  // well.
  f.exec("UPDATE transcription_history SET timestamp = 1");  // very old
  f.insert_row(f.now(), "newer remaining");
  f.set_retention(RecordingRetentionPeriod::Days3);
  EXPECT_EQ(f.history->cleanup_old_entries().value(), 1u);
  // The direct insert did not move the pointer, which still names the deleted row; the text can
  // only come from the fallback.
  EXPECT_EQ(f.history->recovery_dictation().value()->text, "newer remaining");
}

}  // namespace
}  // namespace orvalo::managers::history
