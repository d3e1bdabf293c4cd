#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit_log/audit_log.h"
#include "support/fake_clock.h"
#include "support/temp_env.h"

namespace orvalo::audit_log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::istringstream in(testing::read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(AuditTruncation, CutsStringsByCharactersAtAnyDepthAndKeepsKeys) {
  const std::string a200 = repeat("a", 200);
  const std::string a201 = repeat("a", 201);
  const std::string e300 = repeat("\u00e9", 300);  // two bytes each
  const std::string long_key = repeat("k", 250);

  struct Case {
    json in;
    json out;
  };
  const std::vector<Case> cases = {
      {a200, a200},
      {a201, a200 + "\u2026 [truncated 1 chars]"},
      {e300, repeat("\u00e9", 200) + "\u2026 [truncated 100 chars]"},
      {json{{"outer", json::array({json::array({a201, 7})})}},
       json{{"outer", json::array({json::array({a200 + "\u2026 [truncated 1 chars]", 7})})}}},
      {json{{long_key, "x"}}, json{{long_key, "x"}}},
      {json{{"n", 3.5}, {"b", true}, {"z", nullptr}}, json{{"n", 3.5}, {"b", true}, {"z", nullptr}}},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_audit_value(c.in), c.out) << c.in.dump().substr(0, 80);
}

TEST(AuditTimestamp, WritesTheFewestFractionDigitsAndAnExplicitOffset) {
  const auto base = sys_days{2026y / 3 / 1} + 9h + 15min + 2s;
  struct Case {
    system_clock::duration extra;
    std::string text;
  };
  const std::vector<Case> cases = {
      {milliseconds(250), "2026-03-01T09:15:02.250+00:00"},
      {nanoseconds(0), "2026-03-01T09:15:02+00:00"},
      {microseconds(250001), "2026-03-01T09:15:02.250001+00:00"},
      {nanoseconds(250000001), "2026-03-01T09:15:02.250000001+00:00"},
      {nanoseconds(1000), "2026-03-01T09:15:02.000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(audit_timestamp(base + c.extra), c.text);
}

TEST(AuditRecord, IsCompactSortedAndCarriesANullReason) {
  const auto at = sys_days{2026y / 3 / 1} + 9h + 15min + 2s + milliseconds(250);
  const json args = {{"zeta", {{"b", 1}, {"a", 2}}}, {"Alpha", "x"}, {"alpha", "y"}};
  EXPECT_EQ(audit_record("get_weather", args, AuditDecision::Allowed, std::nullopt, at),
            R"({"args":{"Alpha":"x","alpha":"y","zeta":{"a":2,"b":1}},"decision":"allowed","reason":null,)"
            R"("tool":"get_weather","ts":"2026-03-01T09:15:02.250+00:00"})");
  EXPECT_EQ(audit_record("open_app", json::object(), AuditDecision::UserConfirmed, "runtime allow-list grant", at),
            R"({"args":{},"decision":"user_confirmed","reason":"runtime allow-list grant","tool":"open_app",)"
            R"("ts":"2026-03-01T09:15:02.250+00:00"})");
  EXPECT_EQ(decision_text(AuditDecision::Denied), "denied");
  EXPECT_EQ(decision_text(AuditDecision::UserRejected), "user_rejected");
}

TEST(AuditRecord, RedactsSecretKeysInAnyCaseAtAnyDepthBeforeTruncation) {
  const auto at = sys_days{2026y / 1 / 1};
  const json args = {{"url", "https://example.test"},
                     {"Authorization", "Bearer abc"},
                     {"nested", {{"list", json::array({{{"API_KEY", repeat("s", 500)}}, {{"Password", {{"x", 1}}}}})}}},
                     {"Token", 42},
                     {"secret", nullptr},
                     {"tokens", "kept"}};
  const json record = json::parse(audit_record("search", args, AuditDecision::Allowed, std::nullopt, at));
  EXPECT_EQ(record["args"],
            (json{{"url", "https://example.test"},
                  {"Authorization", "[redacted]"},
                  {"nested", {{"list", json::array({{{"API_KEY", "[redacted]"}}, {{"Password", "[redacted]"}}})}}},
                  {"Token", "[redacted]"},
                  {"secret", "[redacted]"},
                  {"tokens", "kept"}}));
}

class AuditFile : public ::testing::Test {
 protected:
  testing::TempEnv env;
  fs::path folder = env.root() / "account";
  testing::FakeClock clock;
  AuditDeps deps{[this]() -> std::expected<fs::path, std::string> { return folder; }, &clock};
  fs::path file() const { return folder / "audit.log.jsonl"; }
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(AuditFile, AppendsOneLinePerRecordAndCreatesTheFileForTheOwnerOnly) {
  const mode_t old_mask = ::umask(0);
  audit_log_append("get_stock", {{"symbol", "ACME"}}, AuditDecision::Allowed, std::nullopt, deps);
  ::umask(old_mask);
  clock.advance(milliseconds(5));
  audit_log_append("open_url", {{"url", "file:///etc/passwd"}}, AuditDecision::Denied,
                   "URL scheme 'file' not allowed (only http/https)", deps);

  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto lines = lines_of(file());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"({"args":{"symbol":"ACME"},"decision":"allowed","reason":null,"tool":"get_stock",)"
            R"("ts":"2026-01-01T00:00:00+00:00"})");
  EXPECT_EQ(json::parse(lines[1])["reason"], "URL scheme 'file' not allowed (only http/https)");
  EXPECT_EQ(json::parse(lines[1])["ts"], "2026-01-01T00:00:00.005+00:00");
  EXPECT_TRUE(testing::read_file(file()).ends_with("}\n"));
}

TEST_F(AuditFile, NoFolderWritesNothingAndDoesNotThrow) {
  AuditDeps none{[]() -> std::expected<fs::path, std::string> { return std::unexpected("no account"); }, &clock};
  audit_log_append("search", {{"query", "x"}}, AuditDecision::Allowed, std::nullopt, none);
  EXPECT_FALSE(fs::exists(file()));
  // A folder that is missing on disk: the open fails and is swallowed.
  AuditDeps gone{[this]() -> std::expected<fs::path, std::string> { return folder / "missing"; }, &clock};
  audit_log_append("search", {{"query", "x"}}, AuditDecision::Allowed, std::nullopt, gone);
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST_F(AuditFile, ConcurrentWritersLeaveWholeLines) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 1000;
  const std::string filler = repeat("x", 180);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRecords; ++i) {
          audit_log_append("search", {{"query", filler}, {"thread", t}, {"i", i}}, AuditDecision::Allowed,
                           std::nullopt, deps);
        }
      });
    }
  }
  const auto lines = lines_of(file());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
  std::vector<int> per_thread(kThreads, 0);
  for (const auto& line : lines) {
    const json record = json::parse(line);  // throws on a torn line
    ASSERT_EQ(record["args"]["query"], filler);
    ++per_thread.at(record["args"]["thread"].get<int>());
  }
  for (int count : per_thread) EXPECT_EQ(count, kRecords);
}

TEST_F(AuditFile, ReadsBackTheNewestRecordsFirstAsTheyWereWritten) {
  audit_log_append("get_weather", {{"city", "Oslo"}}, AuditDecision::Allowed, std::nullopt, deps);
  clock.advance(milliseconds(250));
  audit_log_append("open_url", {{"url", "ftp://x"}}, AuditDecision::Denied,
                   "URL scheme 'ftp' not allowed (only http/https)", deps);
  clock.advance(seconds(1));
  audit_log_append("open_app", {{"name", "Notes"}, {"api_key", "k-123"}}, AuditDecision::UserConfirmed,
                   "runtime allow-list grant", deps);

  const auto all = read_audit_log(file(), 10);
  ASSERT_TRUE(all) << all.error();
  const std::vector<AuditEntry> expected = {
      {"2026-01-01T00:00:01.250+00:00", "open_app", "user_confirmed", "runtime allow-list grant",
       R"({"api_key":"[redacted]","name":"Notes"})"},
      {"2026-01-01T00:00:00.250+00:00", "open_url", "denied", "URL scheme 'ftp' not allowed (only http/https)",
       R"({"url":"ftp://x"})"},
      {"2026-01-01T00:00:00+00:00", "get_weather", "allowed", std::nullopt, R"({"city":"Oslo"})"},
  };
  EXPECT_EQ(*all, expected);

  // The limit keeps the newest; no file yet is an empty log.
  const auto two = read_audit_log(file(), 2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].tool, "open_url");
  const auto none = read_audit_log(folder / "missing.jsonl", 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(AuditFile, ReadingSkipsLinesThatAreNotRecords) {
  const std::string good = R"({"args":{"q":"x"},"decision":"allowed","reason":null,"tool":"search","ts":"t1"})";
  const std::vector<std::string> bad = {
      "",
      "not json",
      R"(["a","b"])",
      R"({"decision":"allowed","tool":"search"})",            // no time
      R"({"decision":7,"tool":"search","ts":"t"})",            // a decision that is no text
      R"({"args":{"q":"x"},"decision":"denied","tool":"s","ts")",  // cut short
  };
  {
    std::ofstream out(file(), std::ios::binary);
    out << good << "\n";
    for (const auto& line : bad) out << line << "\n";
    // Args that are no object and a missing reason still make a record.
    out << R"({"args":"odd","decision":"denied","tool":"open_url","ts":"t2"})" << "\n";
  }
  const auto read = read_audit_log(file(), 100);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], (AuditEntry{"t2", "open_url", "denied", std::nullopt, "{}"}));
  EXPECT_EQ((*read)[1], (AuditEntry{"t1", "search", "allowed", std::nullopt, R"({"q":"x"})"}));
}

TEST_F(AuditFile, ReadingIsBoundedInBytesAndRecords) {
  // A log of more than a mebibyte: only its end is read, and the line cut by that start is not
  // taken for a record.
  const std::string filler = repeat("y", 150);
  std::size_t written = 0;
  int count = 0;
  {
    std::ofstream out(file(), std::ios::binary);
    while (written < kMaxReadBytes + 300000) {
      const std::string line = audit_record("search", {{"i", count}, {"q", filler}}, AuditDecision::Allowed,
                                            std::nullopt, system_clock::time_point{}) + "\n";
      out << line;
      written += line.size();
      ++count;
    }
  }
  const auto read = read_audit_log(file(), 100000);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), kMaxReadEntries);
  EXPECT_EQ(json::parse(read->front().args)["i"], count - 1);
  EXPECT_EQ(json::parse(read->back().args)["i"], count - static_cast<int>(kMaxReadEntries));

  // A record longer than what is read at all is left out, and what follows is still read.
  {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << audit_record("search", {{"q", "first"}}, AuditDecision::Allowed, std::nullopt, {}) << "\n";
    out << R"({"args":{"q":")" << repeat("z", kMaxReadBytes + 10) << R"("},"decision":"allowed","tool":"x","ts":"t"})" << "\n";
    out << audit_record("search", {{"q", "last"}}, AuditDecision::Denied, "no", {}) << "\n";
  }
  const auto tail = read_audit_log(file(), 10);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->size(), 1u);
  EXPECT_EQ(tail->front().args, R"({"q":"last"})");
}

TEST_F(AuditFile, ALineCutByTheReadStartIsNotTakenForARecordEvenWhenItsEndReadsAsOne) {
  {
    std::ofstream out(file(), std::ios::binary);
    out << R"({"x":1})" << std::string(kMaxReadBytes, ' ')
        << R"({"args":{},"decision":"allowed","tool":"cut","ts":"t0"})" << "\n";
    out << R"({"args":{},"decision":"denied","tool":"whole","ts":"t1"})" << "\n";
  }
  const auto read = read_audit_log(file(), 10);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().tool, "whole");
}

TEST_F(AuditFile, AFileThatCannotBeReadIsAnError) {
  fs::create_directories(file());  // a folder where the log should be
  const auto read = read_audit_log(file(), 10);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Could not read the tool audit log: ")) << read.error();
}

}  // namespace
}  // namespace orvalo::audit_log
