// The change report: diffs between samples, the chatter filter, stamps and the closing list.
#include <gtest/gtest.h>

#include "ax_probe/report.h"

#include <fmt/format.h>

namespace orvalo::ax_probe {
namespace {

using namespace std::chrono_literals;

const FactKey kClock{"label", "window \"Call\"", "AXValue", 1};
const FactKey kName{"label", "window \"Call\"", "AXTitle", 1};

// Runs the report over a sequence of samples as the probe does, collecting the lines of each.
struct Sequence {
  bool filter = true;
  ChangeTotals totals;
  ChatterFilter chatter;
  Facts previous;
  std::uint64_t number = 0;

  std::vector<std::string> next(const Facts& current) {
    std::vector<std::string> lines;
    ++number;
    if (number > 1)
      report_changes(diff_samples(previous, current), number, filter, totals, chatter, [] { return std::string("[t]"); },
                     [&](const std::string& line) { lines.push_back(line); });
    previous = current;
    return lines;
  }
};

Facts clock_at(int second) { return Facts{{kClock, {{"00:0" + std::to_string(second % 10), 1}}}}; }

std::string change(char sign, const FactKey& key, const std::string& value, std::string suffix = "") {
  return fmt::format("[t] {} {} = \"{}\"{}", sign, display(key), value, suffix);
}

TEST(ChangeReport, AClockIsPrintedTwiceThenMutedAtTheFourthSampleButKeepsCounting) {
  Sequence run;
  EXPECT_TRUE(run.next(clock_at(0)).empty());
  EXPECT_EQ(run.next(clock_at(1)), (std::vector<std::string>{change('+', kClock, "00:01"), change('-', kClock, "00:00")}));
  EXPECT_EQ(run.next(clock_at(2)), (std::vector<std::string>{change('+', kClock, "00:02"), change('-', kClock, "00:01")}));
  EXPECT_EQ(run.next(clock_at(3)),
            (std::vector<std::string>{change('+', kClock, "00:03"), "[t] ~ chatty, muting: " + display(kClock)}));
  for (int s = 4; s < 12; ++s) EXPECT_TRUE(run.next(clock_at(s)).empty()) << s;
  EXPECT_EQ(run.totals.at(kClock), 22u);  // 11 comparisons, a plus and a minus each
}

TEST(ChangeReport, WithoutTheFilterEveryChangeIsPrinted) {
  Sequence run;
  run.filter = false;
  run.next(clock_at(0));
  for (int s = 1; s < 12; ++s) {
    const auto lines = run.next(clock_at(s));
    ASSERT_EQ(lines.size(), 2u) << s;
    EXPECT_EQ(lines[0][4], '+');
    EXPECT_EQ(lines[1][4], '-');
  }
  EXPECT_TRUE(run.chatter.muted.empty());
}

TEST(ChangeReport, AMutedKeyIsReleasedByItsFirstChangeAfterFifteenQuietSamples) {
  ChangeTotals totals;
  ChatterFilter chatter;
  std::vector<std::string> lines;
  auto report = [&](std::uint64_t sample) {
    lines.clear();
    report_changes({{kName, "Ada", 1, true}}, sample, true, totals, chatter, [] { return std::string("[t]"); },
                   [&](const std::string& l) { lines.push_back(l); });
  };
  for (std::uint64_t s = 5; s <= 9; ++s) report(s);
  EXPECT_FALSE(chatter.muted.contains(kName));
  report(10);
  EXPECT_TRUE(chatter.muted.contains(kName));
  report(12);  // still within the window: silent
  EXPECT_TRUE(lines.empty());
  report(30);  // everything before 15 is gone from the queue
  EXPECT_EQ(lines, std::vector<std::string>{change('+', kName, "Ada")});
  EXPECT_FALSE(chatter.muted.contains(kName));
  EXPECT_EQ(totals.at(kName), 8u);
}

TEST(ChangeReport, DiffCountsNodesPerValueInKeyOrder) {
  const Facts three{{kName, {{"Ada", 3}}}};
  EXPECT_EQ(diff_samples(three, Facts{{kName, {{"Ada", 2}}}}), (std::vector<FactChange>{{kName, "Ada", 1, false}}));
  EXPECT_EQ(diff_samples(three, Facts{{kName, {{"Ada", 1}}}}), (std::vector<FactChange>{{kName, "Ada", 2, false}}));
  EXPECT_EQ(diff_samples(Facts{{kName, {{"Ada", 1}}}}, three), (std::vector<FactChange>{{kName, "Ada", 2, true}}));
  EXPECT_TRUE(diff_samples(three, three).empty());
  // Ordered by key (AXTitle before AXValue), then appeared before disappeared, then value.
  const Facts before{{kName, {{"b", 1}}}, {kClock, {{"1", 1}}}};
  const Facts after{{kName, {{"c", 1}, {"a", 1}}}, {kClock, {{"2", 1}}}};
  EXPECT_EQ(diff_samples(before, after), (std::vector<FactChange>{{kName, "a", 1, true},
                                                                   {kName, "c", 1, true},
                                                                   {kName, "b", 1, false},
                                                                   {kClock, "2", 1, true},
                                                                   {kClock, "1", 1, false}}));

  Sequence run;
  run.next(three);
  EXPECT_EQ(run.next(Facts{{kName, {{"Ada", 2}}}}), std::vector<std::string>{change('-', kName, "Ada")});
  EXPECT_EQ(run.next(three), std::vector<std::string>{change('+', kName, "Ada")});
  EXPECT_EQ(run.next(Facts{{kName, {{"Ada", 1}}}}), std::vector<std::string>{change('-', kName, "Ada", " x2")});
}

TEST(ChangeReport, Stamps) {
  EXPECT_EQ(format_stamp(0ms), "[00:00.000]");
  EXPECT_EQ(format_stamp(75500ms), "[01:15.500]");
  EXPECT_EQ(format_stamp(59999ms), "[00:59.999]");
  EXPECT_EQ(format_stamp(100min + 1s + 2ms), "[100:01.002]");
}

TEST(ChangeReport, FirstSampleDumpAndStats) {
  TreeSample s;
  s.selected_titles = {"Call"};
  s.nodes = 12;
  s.facts = {{kName, {{"Ada", 2}, {"Bo", 1}}}};
  s.walk_time = 7ms + 900us;
  s.truncated = true;
  std::vector<std::string> lines;
  report_first_sample(s, true, [] { return std::string("[t]"); }, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[t] · first sample: 1 window(s) [\"Call\"], 12 nodes, 2 facts, walk 7 ms (TRUNCATED — raise "
                       "--max-nodes or narrow --window)",
                       "    " + display(kName) + " = \"Ada\" x2", "    " + display(kName) + " = \"Bo\"", ""}));
  s.truncated = false;
  EXPECT_EQ(stats_line("[t]", 10, s, 2.34f), "[t] · s10 nodes=12 facts=2 walk=7ms cpu=2.3%");
  EXPECT_EQ(stats_line("[t]", 20, s, std::nullopt), "[t] · s20 nodes=12 facts=2 walk=7ms");

  lines.clear();
  report_first_sample(TreeSample{}, true, [] { return std::string("[t]"); }, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"[t] · first sample: 0 window(s) [], 0 nodes, 0 facts, walk 0 ms", ""}));
}

TEST(ChangeReport, TopListOrdersByTotalAndShowsCurrentValues) {
  std::vector<std::string> lines;
  auto out = [&](const std::string& l) { lines.push_back(l); };
  report_top_list({}, {}, out);
  EXPECT_EQ(lines, std::vector<std::string>{"ax-probe: nothing changed between samples."});

  lines.clear();
  const FactKey gone{"panel", "window \"Call\"", "AXTitle", 1};
  ChangeTotals totals{{kName, 3}, {kClock, 40}, {gone, 3}};
  report_top_list(totals, Facts{{kClock, {{"00:09", 1}, {"00:10", 1}}}, {kName, {{"Ada", 1}}}}, out);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ax-probe: top 3 changing nodes (changes · key · current value):",
                       "     40 · " + display(kClock) + " = \"00:09\" | \"00:10\"",
                       "      3 · " + display(kName) + " = \"Ada\"",  // equal totals in key order
                       "      3 · " + display(gone) + " = (absent)",
                   }));

  lines.clear();
  ChangeTotals many;
  for (int i = 0; i < 25; ++i) many[FactKey{"cell", "p", "AXTitle", static_cast<std::uint64_t>(i)}] = 1;
  report_top_list(many, {}, out);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0], "ax-probe: top 20 changing nodes (changes · key · current value):");
}

}  // namespace
}  // namespace orvalo::ax_probe
