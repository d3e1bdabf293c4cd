#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "logging/sinks.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogLine, HasTheBracketedUtcShape) {
  EXPECT_EQ(format_line(utc(2026, 1, 31, 13, 45, 7), Level::Warn, "orvalo_app_lib::signal_handle", "Received SIGUSR1"),
            "[2026-01-31][13:45:07][orvalo_app_lib::signal_handle][WARN] Received SIGUSR1\n");
  EXPECT_EQ(format_line(utc(2026, 3, 1, 0, 0, 5) + 999ms, Level::Trace, "webview:app.ts:3", ""),
            "[2026-03-01][00:00:05][webview:app.ts:3][TRACE] \n");
  EXPECT_EQ(format_line(utc(1999, 12, 31, 23, 59, 59), Level::Error, "t", "a\nb"), "[1999-12-31][23:59:59][t][ERROR] a\nb\n");
  EXPECT_EQ(rotated_name(utc(2026, 1, 31, 13, 45, 7)), "orvalo_2026-01-31_13-45-07.log");
}

class FileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = env_.root() / "logs";
    clock_.set_now(utc(2026, 1, 31, 13, 45, 7));
  }
  std::shared_ptr<FileSink> open(std::uint64_t limit) {
    auto sink = FileSink::open({folder_, limit, &clock_});
    EXPECT_TRUE(sink) << sink.error();
    return sink ? *sink : nullptr;
  }
  // One line of exactly `bytes` bytes (the fixed part is 40 bytes with target "t" and INFO).
  static Record record_of(size_t bytes, char fill = 'x') {
    const size_t fixed = format_line(utc(2026, 1, 1, 0, 0, 0), Level::Info, "t", "").size();
    return {Level::Info, "t", std::string(bytes - fixed, fill)};
  }
  std::string log_text() const { return testing::read_file(folder_ / "orvalo.log"); }

  testing::TempEnv env_;
  testing::FakeClock clock_;
  fs::path folder_;
};

TEST_F(FileSinkTest, CreatesPrivateFolderAndFile) {
  auto sink = open(1000);
  sink->write({Level::Info, "orvalo_app_lib", "hello"});
  EXPECT_EQ(log_text(), "[2026-01-31][13:45:07][orvalo_app_lib][INFO] hello\n");
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder_ / "orvalo.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileSinkTest, RotatesBeforeAWriteThatWouldPassTheLimit) {
  auto sink = open(100);
  sink->write(record_of(60, 'a'));
  sink->write(record_of(40, 'b'));  // exactly at the limit: no rotation
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"orvalo.log"});
  EXPECT_EQ(log_text().size(), 100u);

  sink->write(record_of(50, 'c'));  // would pass it: moved aside first
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"orvalo.log", "orvalo_2026-01-31_13-45-07.log"}));
  EXPECT_EQ(testing::read_file(folder_ / "orvalo_2026-01-31_13-45-07.log").size(), 100u);
  EXPECT_EQ(log_text(), format_line(clock_.now(), Level::Info, "t", record_of(50, 'c').message));
}

TEST_F(FileSinkTest, LineLargerThanTheLimitGoesIntoAnEmptyFile) {
  auto sink = open(100);
  sink->write(record_of(300));
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"orvalo.log"});
  EXPECT_EQ(log_text().size(), 300u);
}

TEST_F(FileSinkTest, SameSecondMovesTheEarlierAsideToBakAndOnlyTwoAreKept) {
  auto sink = open(100);
  sink->write(record_of(80, '1'));
  sink->write(record_of(80, '2'));  // rotation 1 at 13:45:07
  sink->write(record_of(80, '3'));  // rotation 2, same second: the first becomes .bak
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"orvalo.log", "orvalo_2026-01-31_13-45-07.log",
                                                         "orvalo_2026-01-31_13-45-07.log.bak"}));
  EXPECT_NE(testing::read_file(folder_ / "orvalo_2026-01-31_13-45-07.log.bak").find('1'), std::string::npos);
  EXPECT_NE(testing::read_file(folder_ / "orvalo_2026-01-31_13-45-07.log").find('2'), std::string::npos);

  clock_.advance(1s);
  sink->write(record_of(80, '4'));  // rotation 3: three moved-aside files, the first by name goes
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"orvalo.log", "orvalo_2026-01-31_13-45-07.log.bak",
                                                         "orvalo_2026-01-31_13-45-08.log"}));
  EXPECT_NE(testing::read_file(folder_ / "orvalo_2026-01-31_13-45-08.log").find('3'), std::string::npos);
  EXPECT_NE(log_text().find('4'), std::string::npos);
}

TEST_F(FileSinkTest, OpeningRotatesAFullFileAndPrunesOldOnes) {
  fs::create_directories(folder_);
  for (const char* old : {"orvalo_2025-01-01_00-00-00.log", "orvalo_2025-02-01_00-00-00.log",
                          "orvalo_2025-03-01_00-00-00.log", "orvalo-relaunch.log", "other.txt"}) {
    testing::write_file(folder_ / old, "old\n");
  }
  testing::write_file(folder_ / "orvalo.log", std::string(100, 'z'));
  auto sink = open(100);
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"orvalo-relaunch.log", "orvalo.log",
                                                         "orvalo_2025-03-01_00-00-00.log",
                                                         "orvalo_2026-01-31_13-45-07.log", "other.txt"}));
  EXPECT_EQ(log_text(), "");
}

TEST_F(FileSinkTest, PruneLeavesARewriteInProgressAndRewriteLiveMovesTheWriterToTheNewFile) {
  fs::create_directories(folder_);
  for (const char* old : {"orvalo_2025-01-01_00-00-00.log", "orvalo_2025-02-01_00-00-00.log",
                          "orvalo_2025-01-01_00-00-00.scrubbing"}) {
    testing::write_file(folder_ / old, "old\n");
  }
  auto sink = open(1000);
  EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"orvalo.log", "orvalo_2025-01-01_00-00-00.log",
                                                         "orvalo_2025-01-01_00-00-00.scrubbing",
                                                         "orvalo_2025-02-01_00-00-00.log"}));
  sink->write(record_of(50));
  const fs::path temp = folder_ / "orvalo.scrubbing";
  // Declined: nothing is renamed and the writer stays on the old file.
  EXPECT_EQ(sink->rewrite_live(temp, [](const fs::path&) { return false; }), false);
  const std::string before = log_text();
  auto swapped = sink->rewrite_live(temp, [&](const fs::path& live) {
    EXPECT_EQ(live, folder_ / "orvalo.log");
    testing::write_file(temp, "new\n");
    return true;
  });
  ASSERT_TRUE(swapped.has_value()) << swapped.error();
  EXPECT_TRUE(*swapped);
  sink->write(record_of(50));
  EXPECT_TRUE(log_text().starts_with("new\n[")) << log_text();
  EXPECT_NE(log_text(), before);
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(FileSinkTest, OpeningBelowTheLimitAppends) {
  testing::write_file(folder_ / "orvalo.log", "earlier\n");
  auto sink = open(100);
  sink->write(record_of(50));
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"orvalo.log"});  // 8 + 50 fits
  EXPECT_TRUE(log_text().starts_with("earlier\n["));
  sink->write(record_of(50));  // 108 > 100: rotates, the size counted from the existing file
  EXPECT_EQ(names_in(folder_).size(), 2u);
}

TEST_F(FileSinkTest, FailsWhenTheFolderCannotBeCreated) {
  testing::write_file(env_.root() / "blocker", "file");
  auto sink = FileSink::open({env_.root() / "blocker" / "logs", 100, &clock_});
  ASSERT_FALSE(sink);
  EXPECT_NE(sink.error().find("cannot create"), std::string::npos) << sink.error();
}

}  // namespace
}  // namespace orvalo::logging
