// One snapshot of an application's accessibility tree for the tree probe. `take_sample` lists
// the application's windows, keeps those the window filter selects and walks each depth-first
// under a node budget, a 3 s time budget and a depth of 60, turning every node into facts: for
// a key (role, anchor path, attribute, depth) the texts of that attribute, counted per text since
// several nodes can share a key. A key names a node by its role and its nearest named ancestor
// (or its window), never by its position among siblings, so keys stay put between samples.
// The nodes the walk takes next (a node's unread siblings) are read together in one
// `read_many`, within the node budget and the time left, so a tree's first sample costs about
// what the application needs to answer rather than a round trip per node; the walk's order, its
// facts and its budgets are those of reading one node at a time.
//
// Pure over the platform tree (platform/ax_tree.h) and a clock; keeps nothing between calls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "platform/ax_tree.h"

namespace orvalo::ax_probe {

// The eleven attributes read of every node, in request order.
inline constexpr const std::array<std::string_view, 11>& kProbeAttributes = platform::kAxAttributeNames;

inline constexpr std::uint64_t kMinNodes = 100;
inline constexpr std::uint64_t kDefaultMaxNodes = 6000;
inline constexpr std::chrono::seconds kWalkBudget{3};
inline constexpr std::uint64_t kMaxDepth = 60;
inline constexpr std::size_t kValueLimit = 100;
inline constexpr std::size_t kPathLimit = 40;

struct FactKey {
  std::string role;       // the role, or "role/subrole"
  std::string path;       // the anchor path
  std::string attribute;  // one of kProbeAttributes[2..9]
  std::uint64_t depth = 0;

  bool operator==(const FactKey&) const = default;
  // Role, then attribute, then path, then depth; texts byte by byte.
  bool operator<(const FactKey& other) const;
};

// "{:<28} {:<14} in={:<44} d={}" of role, attribute, the quoted path and the depth.
std::string display(const FactKey& key);

using FactValues = std::map<std::string, std::uint32_t>;  // value text -> nodes showing it
using Facts = std::map<FactKey, FactValues>;

struct TreeSample {
  Facts facts;
  std::uint64_t nodes = 0;
  bool truncated = false;
  std::vector<std::string> all_titles;       // every window, "" for one without a title
  std::vector<std::string> selected_titles;  // empty: no window was selected
  std::chrono::nanoseconds walk_time{0};
};

// Distinct (key, value) pairs of the facts.
std::uint64_t fact_count(const Facts& facts);

// One walk of the windows of `app` whose lower-cased title contains `window_filter` (every window
// without one), reading at most `max_nodes` nodes. Failed reads give fewer facts, never an error.
TreeSample take_sample(platform::AxApplication& app, const std::optional<std::string>& window_filter,
                       std::uint64_t max_nodes, const core::Clock& clock);

}  // namespace orvalo::ax_probe
