#include "status/runtime_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::status {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kStart = 1767225600000;  // the fake clock's 2026-01-01T00:00:00Z

std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

class RuntimeStateTest : public ::testing::Test {
 protected:
  void SetUp() override { set_clock_for_testing(&clock_); }
  void TearDown() override {
    remove_runtime_state();
    set_clock_for_testing(nullptr);
  }
  fs::path folder() const { return env_.data_home() / "com.tesk.orvalo"; }
  fs::path file() const { return folder() / "runtime-state.json"; }
  std::string text() const { return testing::read_file(file()); }
  nlohmann::json parsed() const { return nlohmann::json::parse(text()); }

  testing::TempEnv env_;
  testing::FakeClock clock_;
};

TEST_F(RuntimeStateTest, StartupWritesThirteenKeysInOrder) {
  publish_startup();
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(text(), "{\"schema\":1,\"pid\":" + pid + ",\"version\":\"" ORVALO_VERSION
                    "\",\"phase\":\"idle\",\"meeting_active\":false,\"meeting_paused\":false,"
                    "\"meeting_recorded_ms\":0,\"updated_at\":1767225600000,\"phase_since\":1767225600000,"
                    "\"last_text\":null,\"last_text_at\":null,\"next_meeting\":null,\"next_meeting_link\":null}");
  EXPECT_EQ(runtime_state_paths(), std::vector<fs::path>{file()});
}

TEST_F(RuntimeStateTest, EveryFieldIsWrittenWhenSet) {
  set_meeting(true, true, 61000);
  clock_.advance(5ms);
  set_last_text("hello");
  set_next_meeting("Standup", "https://meet.example/abc");
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(text(), "{\"schema\":1,\"pid\":" + pid + ",\"version\":\"" ORVALO_VERSION
                    "\",\"phase\":\"idle\",\"meeting_active\":true,\"meeting_paused\":true,"
                    "\"meeting_recorded_ms\":61000,\"updated_at\":1767225600005,\"phase_since\":1767225600000,"
                    "\"last_text\":\"hello\",\"last_text_at\":1767225600005,\"next_meeting\":\"Standup\","
                    "\"next_meeting_link\":\"https://meet.example/abc\"}");
}

TEST_F(RuntimeStateTest, PhaseSinceMovesOnlyWhenThePhaseChanges) {
  set_phase("recording");
  clock_.advance(250ms);
  set_phase("recording");
  EXPECT_EQ(parsed()["updated_at"], kStart + 250);
  EXPECT_EQ(parsed()["phase_since"], kStart);
  clock_.advance(250ms);
  set_phase("transcribing");
  EXPECT_EQ(parsed()["updated_at"], kStart + 500);
  EXPECT_EQ(parsed()["phase_since"], kStart + 500);
  clock_.advance(1s);
  publish_startup();  // "idle" without touching phase_since
  EXPECT_EQ(parsed()["phase"], "idle");
  EXPECT_EQ(parsed()["phase_since"], kStart + 500);
}

TEST_F(RuntimeStateTest, TextsAreCutByCharactersNeverInsideOne) {
  struct Case { std::string input; size_t limit; std::string expected; };
  const std::vector<Case> cases = {
      {repeat("a", 70), kPhaseMaxChars, repeat("a", 64)},
      {repeat("é", 70), kPhaseMaxChars, repeat("é", 64)},            // 2 bytes each
      {repeat("日", 121), kTextMaxChars, repeat("日", 120)},           // 3 bytes each
      {repeat("🎙", 130), kTextMaxChars, repeat("🎙", 120)},           // 4 bytes each
      {"a" + repeat("é", 63) + "bc", kPhaseMaxChars, "a" + repeat("é", 63)},
      {"short", kTextMaxChars, "short"},
      {"", kPhaseMaxChars, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_chars(c.input, c.limit), c.expected) << c.input;

  set_phase(repeat("é", 70));
  set_next_meeting(repeat("日", 121), std::nullopt);
  const auto j = parsed();
  EXPECT_EQ(j["phase"], repeat("é", 64));
  EXPECT_EQ(j["next_meeting"], repeat("日", 120));
  EXPECT_TRUE(j["next_meeting_link"].is_null());
  EXPECT_EQ(truncate_text(std::nullopt), std::nullopt);
}

TEST_F(RuntimeStateTest, OnlyQuotesBackslashesAndControlCharactersAreEscaped) {
  set_last_text(std::string("say \"hi\"\\ é\n\t\x01/\x7f") + "\xff" + "end");
  EXPECT_NE(text().find("\"last_text\":\"say \\\"hi\\\"\\\\ é\\n\\t\\u0001/\x7f\xEF\xBF\xBD" "end\""),
            std::string::npos)
      << text();
  EXPECT_NO_THROW(parsed());
}

TEST_F(RuntimeStateTest, CeilingOf16384BytesDropsTheTextFieldsBeyondIt) {
  set_next_meeting("Planning", "https://meet.example/x");
  set_last_text("");
  const size_t base = text().size();
  const std::string fits(kMaxFileBytes - base, 'x');

  set_last_text(fits);
  EXPECT_EQ(text().size(), 16384u);
  EXPECT_EQ(parsed()["last_text"], fits);

  set_last_text(fits + "x");  // 16385 bytes: written without the three texts
  const auto j = parsed();
  EXPECT_TRUE(j["last_text"].is_null());
  EXPECT_TRUE(j["next_meeting"].is_null());
  EXPECT_TRUE(j["next_meeting_link"].is_null());
  EXPECT_EQ(j["last_text_at"], kStart);
  // The record in memory keeps its texts for the next write.
  EXPECT_EQ(snapshot()->last_text, fits + "x");
  EXPECT_EQ(snapshot()->next_meeting, "Planning");
}

TEST_F(RuntimeStateTest, FileIsPrivateAndNoTemporaryFileStays) {
  for (int i = 0; i < 5; ++i) set_meeting(true, false, i);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"runtime-state.json"});
}

TEST_F(RuntimeStateTest, UnusableFolderIsLoggedAndTheNextUpdateTriesAgain) {
  logging::LogCapture capture;
  testing::write_file(env_.root() / "not-a-folder", "x");
  env_.set("XDG_DATA_HOME", (env_.root() / "not-a-folder").string());
  set_last_text("kept");
  const auto debug = capture.messages(logging::Level::Debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_TRUE(debug[0].starts_with("status: cannot create " + (env_.root() / "not-a-folder" / "com.tesk.orvalo").string() + ": "))
      << debug[0];

  env_.set("XDG_DATA_HOME", env_.data_home().string());
  set_phase("recording");
  EXPECT_EQ(parsed()["last_text"], "kept");
  EXPECT_EQ(parsed()["phase"], "recording");
}

TEST_F(RuntimeStateTest, FailedRenameIsLoggedAndRemovesTheTemporaryFile) {
  logging::LogCapture capture;
  fs::create_directories(file() / "occupied");  // a non-empty folder where the file belongs
  set_phase("recording");
  const auto debug = capture.messages(logging::Level::Debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_TRUE(debug[0].starts_with("status: rename failed: ")) << debug[0];
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"runtime-state.json"});
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(RuntimeStateTest, FailedWriteRemovesTheTemporaryFileAndKeepsThePreviousFile) {
  set_phase("idle");
  const std::string before = text();
  // Make the next write run out of file size: the write fails part-way through.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  set_phase("recording");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_DFL);

  EXPECT_EQ(text(), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"runtime-state.json"});
  EXPECT_EQ(snapshot()->phase, "recording");  // the next write publishes it
  set_meeting(false, false, 0);
  EXPECT_EQ(parsed()["phase"], "recording");
}

TEST_F(RuntimeStateTest, MeetingActiveAnswersFromTheRecordInMemory) {
  EXPECT_FALSE(runtime_meeting_active());
  set_meeting(true, false, 10);
  EXPECT_TRUE(runtime_meeting_active());
  set_meeting(false, false, 0);
  EXPECT_FALSE(runtime_meeting_active());
  set_meeting(true, true, 20);
  remove_runtime_state();
  EXPECT_FALSE(runtime_meeting_active());
}

TEST_F(RuntimeStateTest, ExitCleanUpRemovesTheFileAndALaterUpdateStartsFresh) {
  set_last_text("secret words");
  set_phase("recording");
  remove_runtime_state();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(snapshot(), std::nullopt);
  clock_.advance(1s);
  set_meeting(false, false, 0);
  const auto j = parsed();
  EXPECT_TRUE(j["last_text"].is_null());
  EXPECT_EQ(j["phase"], "idle");
  EXPECT_EQ(j["phase_since"], kStart + 1000);
}

TEST_F(RuntimeStateTest, ReaderNeverSeesAPartialFileDuring10000Updates) {
  publish_startup();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string content = testing::read_file(file());
      if (content.empty()) {  // only before the first rename could the file be missing
        ++bad;
        continue;
      }
      try {
        const auto j = nlohmann::json::parse(content);
        if (j.size() != 13) ++bad;
      } catch (const std::exception&) {
        ++bad;
      }
      ++reads;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    if (i % 3 == 0) set_phase(i % 2 ? "recording" : "transcribing");
    else if (i % 3 == 1) set_meeting(true, false, static_cast<std::uint64_t>(i));
    else set_last_text(std::string(static_cast<size_t>(i % 500), 'w'));
  }
  set_meeting(true, false, 123456);
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(parsed()["meeting_recorded_ms"], 123456);
}

TEST_F(RuntimeStateTest, FreshRecordHasTheTableValues) {
  const RuntimeState s = RuntimeState::fresh();
  EXPECT_EQ(s.schema, 1u);
  EXPECT_EQ(s.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(s.version, ORVALO_VERSION);
  EXPECT_EQ(s.phase, "idle");
  EXPECT_EQ(s.updated_at, kStart);
  EXPECT_EQ(s.phase_since, kStart);
  EXPECT_FALSE(s.last_text || s.last_text_at || s.next_meeting || s.next_meeting_link);
  clock_.set_now(std::chrono::system_clock::time_point{} - 5s);
  EXPECT_EQ(now_ms(), 0u);
}

}  // namespace
}  // namespace orvalo::status
