#include "ax_probe/sampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "ax_probe/text.h"
#include "core/unicode.h"

namespace orvalo::ax_probe {
namespace {

// Indexes into a node read's values.
constexpr std::size_t kRole = 0, kSubrole = 1, kTitle = 2, kDescription = 3, kIdentifier = 6;
constexpr std::size_t kFirstFact = 2, kLastFact = 9;

struct Entry {
  std::unique_ptr<platform::AxElement> element;
  std::uint64_t depth = 0;
  std::string path;
  bool fetched = false;                    // read ahead, together with the entries beside it
  std::optional<platform::AxNodeRead> read;  // what the read ahead gave
};

// Reads the entry just taken off the stack together with the entries now on top of it that
// have not been read yet (its later siblings, or those of an ancestor), the ones the walk takes
// next, at most `room` in all; how many of the stack's entries it read.
std::uint64_t read_ahead(std::vector<Entry>& stack, Entry& taken, std::uint64_t room, platform::AxApplication& app,
                         std::chrono::nanoseconds time_left) {
  std::vector<platform::AxElement*> elements{taken.element.get()};
  std::vector<Entry*> entries{&taken};
  for (auto it = stack.rbegin(); it != stack.rend() && !it->fetched && entries.size() < room; ++it) {
    elements.push_back(it->element.get());
    entries.push_back(&*it);
  }
  auto reads = app.read_many(elements, time_left);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i]->fetched = true;
    if (i < reads.size()) entries[i]->read = std::move(reads[i]);
  }
  return entries.size() - 1;
}

std::optional<std::string> value_text(const std::vector<platform::AxValue>& values, std::size_t i) {
  if (i >= values.size()) return std::nullopt;
  return ax_value_text(values[i]);
}

bool blank(const std::string& text) { return core::unicode_trim(text).empty(); }

}  // namespace

bool FactKey::operator<(const FactKey& other) const {
  return std::tie(role, attribute, path, depth) < std::tie(other.role, other.attribute, other.path, other.depth);
}

std::string display(const FactKey& key) {
  return fmt::format("{:<28} {:<14} in={:<44} d={}", key.role, key.attribute, quoted_form(key.path), key.depth);
}

std::uint64_t fact_count(const Facts& facts) {
  std::uint64_t n = 0;
  for (const auto& [key, values] : facts) n += values.size();
  return n;
}

TreeSample take_sample(platform::AxApplication& app, const std::optional<std::string>& window_filter,
                       std::uint64_t max_nodes, const core::Clock& clock) {
  const auto start = clock.monotonic();
  TreeSample sample;
  auto windows = app.windows();
  if (!windows) {
    sample.walk_time = clock.monotonic() - start;
    return sample;
  }

  std::vector<Entry> stack;
  std::vector<Entry> selected;
  for (auto& window : *windows) {
    if (!window) continue;
    std::string title = ax_value_text(window->title()).value_or(std::string());
    sample.all_titles.push_back(title);
    const bool chosen = !window_filter || core::unicode_lower(title).find(*window_filter) != std::string::npos;
    if (!chosen) continue;
    sample.selected_titles.push_back(title);
    selected.push_back({std::move(window), 0, fmt::format("window {}", quoted_form(clip_text(title, kPathLimit)))});
  }
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) stack.push_back(std::move(*it));

  // Nodes are read ahead of the walk, a level of siblings at once (see read_many), but taken in
  // the walk's order; `ahead` of the stack's entries are read already. Reads are kept within the
  // node budget: what is read ahead is what the walk visits next unless a budget ends it first.
  std::uint64_t ahead = 0;
  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    if (entry.fetched) --ahead;
    // A node read ahead within the time budget is taken in even once the budget is spent; one
    // whose read did not come (perhaps cut short by the budget) is not.
    const bool in_hand = entry.fetched && entry.read;
    if (sample.nodes >= max_nodes || (!in_hand && clock.monotonic() - start > kWalkBudget)) {
      sample.truncated = true;
      break;  // the rest of the stack is released with it
    }
    ++sample.nodes;
    if (!entry.fetched) {
      const std::uint64_t used = sample.nodes - 1 + ahead;
      const std::uint64_t room = used < max_nodes ? max_nodes - used : 1;
      const auto time_left = std::max<std::chrono::nanoseconds>(kWalkBudget - (clock.monotonic() - start), {});
      ahead += read_ahead(stack, entry, room, app, time_left);
    }
    auto& read = entry.read;
    if (!read) continue;
    const auto& values = read->values;

    std::string role = value_text(values, kRole).value_or("?");
    if (auto subrole = value_text(values, kSubrole); subrole && !subrole->empty()) role = fmt::format("{}/{}", role, *subrole);

    std::optional<std::string> name;
    for (std::size_t i : {kIdentifier, kTitle, kDescription}) {
      if (auto text = value_text(values, i); text && !blank(*text)) {
        name = std::move(text);
        break;
      }
    }

    for (std::size_t i = kFirstFact; i <= kLastFact; ++i) {
      auto text = value_text(values, i);
      if (!text || blank(*text)) continue;
      FactKey key{role, entry.path, std::string(kProbeAttributes[i]), entry.depth};
      ++sample.facts[std::move(key)][clip_text(*text, kValueLimit)];
    }

    // The read always carries the first ten values; the children are the eleventh.
    if (entry.depth < kMaxDepth && read->children) {
      const std::string child_path =
          name ? fmt::format("{} {}", role, quoted_form(clip_text(*name, kPathLimit))) : entry.path;
      auto& children = *read->children;
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (*it) stack.push_back({std::move(*it), entry.depth + 1, child_path});
    }
  }
  sample.walk_time = clock.monotonic() - start;
  return sample;
}

}  // namespace orvalo::ax_probe
