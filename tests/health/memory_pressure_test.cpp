#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "health/memory_pressure.h"
#include "support/temp_env.h"

namespace orvalo::health {
namespace {

std::string meminfo(std::uint64_t total, std::uint64_t free, std::uint64_t inactive, std::uint64_t swap_total,
                    std::uint64_t swap_free) {
  // The layout of the kernel's table, with the look-alike "Inactive(anon)" line first.
  return "MemTotal:       " + std::to_string(total) + " kB\n" +
         "MemFree:        " + std::to_string(free) + " kB\n" +
         "MemAvailable:   " + std::to_string(total) + " kB\n" +
         "Inactive(anon):        7 kB\n" +
         "Active:          123456 kB\n" +
         "Inactive:       " + std::to_string(inactive) + " kB\n" +
         "SwapTotal:      " + std::to_string(swap_total) + " kB\n" +
         "SwapFree:       " + std::to_string(swap_free) + " kB\n" +
         "HugePages_Total:       0\n";
}

TEST(MemoryPressure, ReadsMeminfoFixtureFiles) {
  testing::TempEnv env;
  const auto dir = env.tmp_dir();
  struct Case {
    std::string name;
    std::string contents;
    std::optional<MemoryPressure> expected;
  };
  const std::vector<Case> cases = {
      {"swap_90", meminfo(1000000, 500000, 100000, 1000000, 100000), SwapExhausted{90}},
      {"swap_89", meminfo(1000000, 500000, 100000, 1000000, 110000), std::nullopt},
      {"swap_full", meminfo(1000000, 50000, 0, 2048, 0), SwapExhausted{100}},
      {"free_10", meminfo(1000000, 60000, 40000, 1000000, 900000), MemoryLow{10}},
      {"free_11", meminfo(1000000, 70000, 40000, 1000000, 900000), std::nullopt},
      {"free_8_swap_89", meminfo(1000000, 80000, 0, 1000000, 110000), MemoryLow{8}},
      {"no_swap", meminfo(1000000, 500000, 100000, 0, 0), std::nullopt},
      {"no_swap_memory_low", meminfo(1000000, 50000, 0, 0, 0), MemoryLow{5}},
      {"empty", "", std::nullopt},
      {"garbage", "MemTotal: lots\nMemFree: some\nInactive: few\n", std::nullopt},
      {"no_inactive", "MemTotal: 1000 kB\nMemFree: 1 kB\nInactive(anon): 1 kB\n", std::nullopt},
      {"zero_total", meminfo(0, 0, 0, 0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    testing::write_file(path, c.contents);
    EXPECT_EQ(read_memory_pressure(path), c.expected) << c.name;
  }
  EXPECT_EQ(read_memory_pressure(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_memory_pressure(dir), std::nullopt) << "a folder is no meminfo file";
}

TEST(MemoryPressure, ReadsTheKernelTable) {
  const auto total = meminfo_value(testing::read_file(std::string(kDefaultMeminfoPath)), "MemTotal");
  ASSERT_TRUE(total);
  EXPECT_GT(*total, 0u);
}

TEST(MemoryPressure, LogFormKindAndPercentage) {
  EXPECT_EQ(log_form(SwapExhausted{93}), "SwapExhausted { used_pct: 93 }");
  EXPECT_EQ(log_form(MemoryLow{8}), "MemoryLow { free_pct: 8 }");
  EXPECT_EQ(slow_dictation_message(9100, 2000, MemoryLow{8}),
            "health: dictation took 9100ms against a 2000ms baseline — MemoryLow { free_pct: 8 }");
  EXPECT_EQ(kind(SwapExhausted{93}), "swap");
  EXPECT_EQ(kind(MemoryLow{8}), "memory");
  EXPECT_EQ(percentage(SwapExhausted{93}), 93u);
  EXPECT_EQ(percentage(MemoryLow{8}), 8u);
}

TEST(MemoryPressure, VmStatValue) {
  const std::string output =
      "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
      "Pages free:                               12345.\n"
      "Pages active:                            456789.\n"
      "Pages inactive:                          400000.\n"
      "Pages wired down:                        200000.\n"
      "Pages occupied by compressor:            300000.\n"
      "Pages signed:                               +42.\n"
      "Pages huge:                18446744073709551615.\n"
      "Pages huger:               18446744073709551616.\n"
      "Pages odd:                                  12a.\n"
      "Pages dots:                                 ...\n"
      "Pages colons:                          5: 6\n"
      "Pages negative:                            -5.\n"
      "Pages nocolon                               77.\n";
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"Pages free", 12345},
      {"Pages active", 456789},
      {"Pages inactive", 400000},
      {"Pages wired down", 200000},
      {"Pages occupied by compressor", 300000},
      {"Pages signed", 42},
      {"Pages huge", 18446744073709551615ull},
      {"Pages huger", std::nullopt},
      {"Pages odd", std::nullopt},
      {"Pages dots", std::nullopt},
      {"Pages colons", 5},
      {"Pages negative", std::nullopt},
      {"Pages nocolon", std::nullopt},
      {"Pages speculative", std::nullopt},
      {"Mach Virtual Memory Statistics", std::nullopt},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(vm_stat_value(output, label), expected) << label;
  EXPECT_EQ(vm_stat_value("Pages free: 12345.", "Pages free"), 12345u);
  EXPECT_EQ(vm_stat_value("Pages free:", "Pages free"), std::nullopt);
  EXPECT_EQ(vm_stat_value("Pages free:\nPages free: 9.", "Pages free"), std::nullopt) << "the first line counts";
}

}  // namespace
}  // namespace orvalo::health
