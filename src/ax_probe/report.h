// The tree probe's change report: what changed between two samples, value by value, the muting
// of keys that change too often to be interesting (clocks, level meters), and the lines for the
// first sample, each change, the periodic stats and the closing list of the keys that changed
// most. Lines go to a LineWriter; the time stamp that starts the per-sample lines is asked anew
// for every line. Pure; the caller keeps ChangeTotals and ChatterFilter for the whole run.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ax_probe/sampler.h"

namespace orvalo::ax_probe {

inline constexpr std::uint64_t kChatterWindow = 15;   // a sample number stays while now - it <= 15
inline constexpr std::size_t kMuteAbove = 5;          // muted when a queue holds more than this
inline constexpr std::size_t kStayMutedFrom = 2;      // a muted key stays while its queue holds this many
inline constexpr std::size_t kTopKeys = 20;
inline constexpr std::uint64_t kStatsEvery = 10;

struct FactChange {
  FactKey key;
  std::string value;
  std::uint32_t count = 0;
  bool appeared = false;
  bool operator==(const FactChange&) const = default;
};

using ChangeTotals = std::map<FactKey, std::uint64_t>;

struct ChatterFilter {
  std::map<FactKey, std::deque<std::uint64_t>> recent;
  std::set<FactKey> muted;
};

using LineWriter = std::function<void(const std::string&)>;
using StampSource = std::function<std::string()>;

// "[mm:ss.mmm]", minutes not wrapped (three digits after 100 minutes).
std::string format_stamp(std::chrono::nanoseconds since_start);
// The stamp of now on `clock`, counted from `start`.
std::string elapsed_stamp(std::chrono::steady_clock::time_point start, const core::Clock& clock);

// " (TRUNCATED — raise --max-nodes or narrow --window)" for a truncated sample, else "".
std::string truncation_note(bool truncated);

// The changes from `previous` to `current`, ordered by key, appeared first, then value.
std::vector<FactChange> diff_samples(const Facts& previous, const Facts& current);

// Writes the change and muting lines of one sample's changes and updates both structures.
void report_changes(const std::vector<FactChange>& changes, std::uint64_t sample_number, bool filter,
                    ChangeTotals& totals, ChatterFilter& chatter, const StampSource& stamp, const LineWriter& out);

// The first-sample line and, with `dump`, every fact followed by an empty line.
void report_first_sample(const TreeSample& sample, bool dump, const StampSource& stamp, const LineWriter& out);

// The stats line of a sample (every tenth).
std::string stats_line(const std::string& stamp, std::uint64_t sample_number, const TreeSample& sample,
                       std::optional<float> cpu);

// The closing list: the keys that changed most with their values in `last` ("(absent)" when it
// lacks them), or the nothing-changed line.
void report_top_list(const ChangeTotals& totals, const Facts& last, const LineWriter& out);

}  // namespace orvalo::ax_probe
