#include "platform/ax_tree_fake.h"

#include <algorithm>

namespace orvalo::platform {
namespace {

struct Counters {
  std::function<void()>* on_read;
  std::size_t* reads;
};

class FakeAxElement final : public AxElement {
 public:
  FakeAxElement(std::shared_ptr<FakeAxNode> node, Counters counters) : node_(std::move(node)), counters_(counters) {}

  AxValue title() override { return node_->title; }

  std::optional<AxNodeRead> read() override {
    if (*counters_.on_read) (*counters_.on_read)();
    ++*counters_.reads;
    if (!node_->readable) return std::nullopt;
    AxNodeRead out;
    out.values = node_->values;
    if (node_->has_children) {
      std::vector<std::unique_ptr<AxElement>> children;
      for (const auto& child : node_->children)
        if (child) children.push_back(std::make_unique<FakeAxElement>(child, counters_));
      out.children = std::move(children);
    }
    return out;
  }

 private:
  std::shared_ptr<FakeAxNode> node_;
  Counters counters_;
};

std::size_t slot_of(std::string_view attribute) {
  const auto* at = std::find(kAxAttributeNames.begin(), kAxAttributeNames.end(), attribute);
  return static_cast<std::size_t>(at - kAxAttributeNames.begin());
}

}  // namespace

FakeAxNode& FakeAxNode::set(std::string_view attribute, AxValue value) {
  const std::size_t slot = slot_of(attribute);
  if (slot >= values.size()) values.resize(slot + 1);
  values[slot] = std::move(value);
  return *this;
}

FakeAxNode& FakeAxNode::add(std::shared_ptr<FakeAxNode> child) {
  children.push_back(std::move(child));
  return *this;
}

std::shared_ptr<FakeAxNode> fake_node(std::string role, std::optional<std::string> title) {
  auto node = std::make_shared<FakeAxNode>();
  node->set("AXRole", std::move(role));
  if (title) node->set("AXTitle", *title);
  return node;
}

std::shared_ptr<FakeAxNode> fake_window(std::string title) {
  auto node = fake_node("frame", title);
  node->title = std::move(title);
  return node;
}

void FakeAxTree::set_windows(std::int32_t pid, std::optional<std::vector<std::shared_ptr<FakeAxNode>>> windows) {
  (*apps_)[pid] = std::move(windows);
}

std::unique_ptr<AxApplication> FakeAxTree::application(std::int32_t pid) {
  if (!reachable_) return nullptr;
  class App final : public AxApplication {
   public:
    App(FakeAxTree& tree, std::int32_t pid) : tree_(tree), pid_(pid) {}
    std::optional<std::vector<std::unique_ptr<AxElement>>> windows() override {
      ++*tree_.window_lists_;
      auto it = tree_.apps_->find(pid_);
      if (it == tree_.apps_->end() || !it->second) return std::nullopt;
      std::vector<std::unique_ptr<AxElement>> out;
      for (const auto& w : *it->second)
        out.push_back(std::make_unique<FakeAxElement>(w, Counters{&tree_.on_read_, tree_.reads_.get()}));
      return out;
    }
    std::vector<std::optional<AxNodeRead>> read_many(std::span<AxElement* const> elements,
                                                     std::chrono::nanoseconds time_left) override {
      tree_.batches_->push_back({elements.size(), time_left});
      const auto& now = *tree_.now_;
      const auto deadline = now ? now() + time_left : std::chrono::steady_clock::time_point::max();
      std::vector<std::optional<AxNodeRead>> out;
      for (AxElement* element : elements) {
        if (now && now() > deadline) out.emplace_back();  // no answer in time
        else out.push_back(element->read());
      }
      return out;
    }
    std::int32_t set_switch(std::string_view attribute, bool value) override {
      tree_.switches_->emplace_back(std::string(attribute), value);
      return kAxErrorUnsupported;
    }

   private:
    FakeAxTree& tree_;
    std::int32_t pid_;
  };
  return std::make_unique<App>(*this, pid);
}

}  // namespace orvalo::platform
