// The dictation health monitor on a fake clock, with meminfo fixture files as the memory reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "health/dictation_health.h"
#include "logging/log.h"
#include "support/build_paths.h"
#include "support/fake_clock.h"

namespace orvalo::health {
namespace {

using namespace std::chrono_literals;

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(ORVALO_TEST_FIXTURES_DIR) / "health" / name;
}

struct Sent {
  std::string event;
  nlohmann::json payload;
};

class HealthMonitorTest : public ::testing::Test {
 protected:
  HealthMonitorTest()
      : monitor_(clock_, [this]() -> std::optional<MemoryPressure> {
          ++readings_;
          return read_memory_pressure(fixture(meminfo_));
        }) {}

  // Records one dictation; the reports sent so far are in sent_.
  void dictation(std::uint32_t ms) {
    record_dictation_latency(monitor_, ms, [this](std::string_view event, const nlohmann::json& payload) {
      sent_.push_back({std::string(event), payload});
    });
  }
  void dictations(std::size_t count, std::uint32_t ms) {
    for (std::size_t i = 0; i < count; ++i) dictation(ms);
  }

  testing::FakeClock clock_;
  std::string meminfo_ = "swap95.meminfo";
  int readings_ = 0;
  DictationHealthMonitor monitor_;
  std::vector<Sent> sent_;
};

TEST_F(HealthMonitorTest, SevenEarlierDictationsGiveNoJudgement) {
  dictations(7, 1000);
  dictation(60000);  // the 8th: only recorded
  EXPECT_EQ(monitor_.strikes(), 0u);
  dictation(60000);  // the 9th is judged: one strike, no report yet
  EXPECT_EQ(monitor_.strikes(), 1u);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(readings_, 0);
}

struct SlowCase {
  const char* name;
  std::vector<std::uint32_t> earlier;
  std::uint32_t ms;
  bool slow;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowJudgement : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowJudgement, CountsAStrikeOnlyWhenSlow) {
  const SlowCase& c = GetParam();
  testing::FakeClock clock;
  DictationHealthMonitor monitor(clock, [] { return std::optional<MemoryPressure>(SwapExhausted{95}); });
  for (auto ms : c.earlier) monitor.record(ms);
  monitor.record(c.ms);
  EXPECT_EQ(monitor.strikes(), c.slow ? 1u : 0u);
}

const std::vector<std::uint32_t> k8x1000(8, 1000);
const std::vector<std::uint32_t> k8x1500(8, 1500);
const std::vector<std::uint32_t> kSpread = {8000, 1000, 7000, 2000, 6000, 3000, 5000, 4000};

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowJudgement,
    ::testing::Values(SlowCase{"BelowTheFloorWhateverTheBaseline", k8x1000, 4999, false},
                      SlowCase{"AtTheFloorAboveFourTimes", k8x1000, 5000, true},
                      SlowCase{"FourTimesTheBaselineIsNotSlow", k8x1500, 6000, false},
                      SlowCase{"JustAboveFourTimesIsSlow", k8x1500, 6001, true},
                      // Upper median of 1000..8000 is 5000 (a lower median would be 4000).
                      SlowCase{"UpperMedianBaselineNotSlow", kSpread, 20000, false},
                      SlowCase{"UpperMedianBaselineSlow", kSpread, 20001, true}),
    [](const ::testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

TEST_F(HealthMonitorTest, SlowThenNormalResetsTheStrikes) {
  dictations(8, 1000);
  dictation(20000);
  EXPECT_EQ(monitor_.strikes(), 1u);
  dictation(1000);
  EXPECT_EQ(monitor_.strikes(), 0u);
  dictation(20000);
  EXPECT_EQ(monitor_.strikes(), 1u);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(readings_, 0);
}

TEST_F(HealthMonitorTest, TwoSlowWithSwapExhaustedReportOnceEveryHalfHour) {
  logging::LogCapture log;
  dictations(8, 1000);
  dictation(20000);
  dictation(20000);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].event, "orvalo-machine-struggling");
  EXPECT_EQ(sent_[0].payload, nlohmann::json::parse(R"({"kind": "swap", "pct": 95})"));
  EXPECT_EQ(monitor_.strikes(), 0u);
  bool logged = false;
  for (const auto& r : log.records())
    logged = logged || (r.level == logging::Level::Info && r.target == "orvalo_app_lib::health" &&
                        r.message == "health: dictation took 20000ms against a 1000ms baseline \u2014 SwapExhausted { used_pct: 95 }");
  EXPECT_TRUE(logged);

  // Within 1,800 s: slow dictations in a row report nothing and do not read the memory.
  const int readings = readings_;
  clock_.advance(1799s);
  dictations(3, 20000);
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(readings_, readings);

  // After 1,800 s the next slow dictation that follows another slow one reports again.
  clock_.advance(1s);
  dictation(20000);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].payload["pct"], 95);
}

TEST_F(HealthMonitorTest, LowMemoryIsReportedWhenSwapIsNotExhausted) {
  meminfo_ = "swap80_free10.meminfo";
  dictations(8, 1000);
  dictations(2, 20000);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].payload, nlohmann::json::parse(R"({"kind": "memory", "pct": 10})"));
}

TEST_F(HealthMonitorTest, NoPressureNoReportAndTheStrikesStay) {
  for (const char* file : {"swap80_free11.meminfo", "healthy.meminfo", "missing.meminfo"}) {
    SCOPED_TRACE(file);
    meminfo_ = file;
    sent_.clear();
    DictationHealthMonitor monitor(clock_, [this] { return read_memory_pressure(fixture(meminfo_)); });
    for (int i = 0; i < 8; ++i) record_dictation_latency(monitor, 1000, {});
    record_dictation_latency(monitor, 20000, {});
    EXPECT_FALSE(monitor.record(20000).has_value());
    EXPECT_EQ(monitor.strikes(), 2u);
  }
}

TEST_F(HealthMonitorTest, TheTwentyFirstDictationDropsTheFirstTime) {
  for (std::uint32_t ms = 1; ms <= 21; ++ms) dictation(ms);
  auto times = monitor_.recent_times();
  ASSERT_TRUE(times.has_value());
  ASSERT_EQ(times->size(), 20u);
  EXPECT_EQ(times->front(), 2u);
  EXPECT_EQ(times->back(), 21u);
}

TEST_F(HealthMonitorTest, AFailedCheckPoisonsTheMonitorAndLaterChecksAreSkipped) {
  DictationHealthMonitor monitor(clock_, []() -> std::optional<MemoryPressure> { throw std::runtime_error("boom"); });
  for (int i = 0; i < 9; ++i) monitor.record(i == 8 ? 20000 : 1000);
  EXPECT_THROW(monitor.record(20000), std::runtime_error);
  EXPECT_TRUE(monitor.poisoned());
  EXPECT_FALSE(monitor.record(20000).has_value());
  EXPECT_FALSE(monitor.recent_times().has_value());
}

}  // namespace
}  // namespace orvalo::health
