#include "ax_probe/report.h"

#include <fmt/format.h>

#include <algorithm>

#include "ax_probe/text.h"

namespace orvalo::ax_probe {
namespace {

std::string count_suffix(std::uint32_t count) { return count >= 2 ? fmt::format(" x{}", count) : std::string(); }

std::int64_t whole_ms(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string change_line(const std::string& stamp, const FactChange& c) {
  return fmt::format("{} {} {} = {}{}", stamp, c.appeared ? "+" : "-", display(c.key), quoted_form(c.value),
                     count_suffix(c.count));
}

}  // namespace

std::string format_stamp(std::chrono::nanoseconds since_start) {
  const std::int64_t ms = std::max<std::int64_t>(0, whole_ms(since_start));
  return fmt::format("[{:02}:{:02}.{:03}]", ms / 60000, (ms / 1000) % 60, ms % 1000);
}

std::string elapsed_stamp(std::chrono::steady_clock::time_point start, const core::Clock& clock) {
  return format_stamp(clock.monotonic() - start);
}

std::string truncation_note(bool truncated) {
  return truncated ? " (TRUNCATED — raise --max-nodes or narrow --window)" : "";
}

std::vector<FactChange> diff_samples(const Facts& previous, const Facts& current) {
  std::vector<FactChange> changes;
  auto count_in = [](const Facts& facts, const FactKey& key, const std::string& value) -> std::uint32_t {
    auto k = facts.find(key);
    if (k == facts.end()) return 0;
    auto v = k->second.find(value);
    return v == k->second.end() ? 0 : v->second;
  };
  for (const auto& [key, values] : current)
    for (const auto& [value, c] : values)
      if (const auto p = count_in(previous, key, value); c > p) changes.push_back({key, value, c - p, true});
  for (const auto& [key, values] : previous)
    for (const auto& [value, p] : values)
      if (const auto c = count_in(current, key, value); p > c) changes.push_back({key, value, p - c, false});
  std::stable_sort(changes.begin(), changes.end(), [](const FactChange& a, const FactChange& b) {
    if (a.key < b.key) return true;
    if (b.key < a.key) return false;
    if (a.appeared != b.appeared) return a.appeared;
    return a.value < b.value;
  });
  return changes;
}

void report_changes(const std::vector<FactChange>& changes, std::uint64_t sample_number, bool filter,
                    ChangeTotals& totals, ChatterFilter& chatter, const StampSource& stamp, const LineWriter& out) {
  for (const auto& change : changes) {
    ++totals[change.key];
    if (!filter) {
      out(change_line(stamp(), change));
      continue;
    }
    auto& queue = chatter.recent[change.key];
    queue.push_back(sample_number);
    while (!queue.empty() && sample_number - queue.front() > kChatterWindow) queue.pop_front();
    const std::size_t n = queue.size();
    if (chatter.muted.contains(change.key)) {
      if (n >= kStayMutedFrom) continue;
      chatter.muted.erase(change.key);
      out(change_line(stamp(), change));
    } else if (n > kMuteAbove) {
      chatter.muted.insert(change.key);
      out(fmt::format("{} ~ chatty, muting: {}", stamp(), display(change.key)));
    } else {
      out(change_line(stamp(), change));
    }
  }
}

void report_first_sample(const TreeSample& sample, bool dump, const StampSource& stamp, const LineWriter& out) {
  out(fmt::format("{} · first sample: {} window(s) [{}], {} nodes, {} facts, walk {} ms{}", stamp(),
                  sample.selected_titles.size(), quoted_title_list(sample.selected_titles), sample.nodes,
                  fact_count(sample.facts), whole_ms(sample.walk_time), truncation_note(sample.truncated)));
  if (!dump) return;
  for (const auto& [key, values] : sample.facts)
    for (const auto& [value, count] : values)
      out(fmt::format("    {} = {}{}", display(key), quoted_form(value), count_suffix(count)));
  out("");
}

std::string stats_line(const std::string& stamp, std::uint64_t sample_number, const TreeSample& sample,
                       std::optional<float> cpu) {
  return fmt::format("{} · s{} nodes={} facts={} walk={}ms{}{}", stamp, sample_number, sample.nodes,
                     fact_count(sample.facts), whole_ms(sample.walk_time), truncation_note(sample.truncated),
                     cpu ? fmt::format(" cpu={:.1f}%", *cpu) : std::string());
}

void report_top_list(const ChangeTotals& totals, const Facts& last, const LineWriter& out) {
  if (totals.empty()) {
    out("ax-probe: nothing changed between samples.");
    return;
  }
  std::vector<std::pair<const FactKey*, std::uint64_t>> ranked;
  ranked.reserve(totals.size());
  for (const auto& [key, total] : totals) ranked.emplace_back(&key, total);
  // The map is in key order already, so a stable sort by total keeps equal totals in key order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const std::size_t shown = std::min(ranked.size(), kTopKeys);
  out(fmt::format("ax-probe: top {} changing nodes (changes · key · current value):", shown));
  for (std::size_t i = 0; i < shown; ++i) {
    const FactKey& key = *ranked[i].first;
    std::string current;
    if (auto it = last.find(key); it == last.end()) {
      current = "(absent)";
    } else {
      bool first = true;
      for (const auto& [value, count] : it->second) {
        if (!first) current += " | ";
        current += quoted_form(value);
        first = false;
      }
    }
    out(fmt::format("  {:>5} · {} = {}", ranked[i].second, display(key), current));
  }
}

}  // namespace orvalo::ax_probe
