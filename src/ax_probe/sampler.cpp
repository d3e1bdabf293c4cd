#include "ax_probe/sampler.h"

#include <fmt/format.h>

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
};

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

  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    if (sample.nodes >= max_nodes || clock.monotonic() - start > kWalkBudget) {
      sample.truncated = true;
      break;  // the rest of the stack is released with it
    }
    ++sample.nodes;
    auto read = entry.element->read();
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
