// A scripted AxTree for tests: applications by pid with their windows, each a tree of fake nodes
// (shared, so a large tree is cheap to build). It counts node reads, can call a hook before each
// read (a test moves its fake clock there) and records the switches it was asked to set and the
// batches nodes were read in (`read_many`: how many at once, with what time left).
// One thread at a time, as the real tree.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ax_tree.h"

namespace orvalo::platform {

struct FakeAxNode {
  std::vector<AxValue> values = std::vector<AxValue>(10);  // kAxAttributeNames[0..9]
  bool readable = true;                                     // false: read() answers none
  bool has_children = true;                                 // false: no children list at all
  std::vector<std::shared_ptr<FakeAxNode>> children;
  AxValue title;                                            // what title() answers

  FakeAxNode& set(std::string_view attribute, AxValue value);
  FakeAxNode& add(std::shared_ptr<FakeAxNode> child);
};

// A node with a role and, optionally, a title (both as attributes).
std::shared_ptr<FakeAxNode> fake_node(std::string role, std::optional<std::string> title = std::nullopt);
// A window titled `title` (its title() and its AXTitle).
std::shared_ptr<FakeAxNode> fake_window(std::string title);

class FakeAxTree final : public AxTree {
 public:
  bool trusted() override { return trusted_; }
  std::unique_ptr<AxApplication> application(std::int32_t pid) override;

  void set_trusted(bool trusted) { trusted_ = trusted; }
  // false: application() answers none (the tree cannot be reached).
  void set_reachable(bool reachable) { reachable_ = reachable; }
  // The windows of `pid`; none makes it absent from the tree.
  void set_windows(std::int32_t pid, std::optional<std::vector<std::shared_ptr<FakeAxNode>>> windows);
  // Called before every node read.
  void on_read(std::function<void()> hook) { on_read_ = std::move(hook); }
  // The time `read_many` keeps its time left by (a test's fake clock); without one it reads every
  // element it is given.
  void set_clock(std::function<std::chrono::steady_clock::time_point()> now) { *now_ = std::move(now); }

  struct Batch {
    std::size_t size = 0;
    std::chrono::nanoseconds time_left{0};
  };
  std::size_t reads() const { return *reads_; }
  const std::vector<Batch>& batches() const { return *batches_; }
  std::size_t window_lists() const { return *window_lists_; }
  const std::vector<std::pair<std::string, bool>>& switches() const { return *switches_; }

 private:
  bool trusted_ = true;
  bool reachable_ = true;
  std::shared_ptr<std::map<std::int32_t, std::optional<std::vector<std::shared_ptr<FakeAxNode>>>>> apps_ =
      std::make_shared<std::map<std::int32_t, std::optional<std::vector<std::shared_ptr<FakeAxNode>>>>>();
  std::function<void()> on_read_;
  std::shared_ptr<std::size_t> reads_ = std::make_shared<std::size_t>(0);
  std::shared_ptr<std::function<std::chrono::steady_clock::time_point()>> now_ =
      std::make_shared<std::function<std::chrono::steady_clock::time_point()>>();
  std::shared_ptr<std::vector<Batch>> batches_ = std::make_shared<std::vector<Batch>>();
  std::shared_ptr<std::size_t> window_lists_ = std::make_shared<std::size_t>(0);
  std::shared_ptr<std::vector<std::pair<std::string, bool>>> switches_ =
      std::make_shared<std::vector<std::pair<std::string, bool>>>();
};

}  // namespace orvalo::platform
