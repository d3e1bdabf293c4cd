// The probe's tree over the accessibility bus. Every window list looks the application up among
// the desktop's children by pid (libatspi); the node reads go through one NodeCache per tree,
// which remembers the nodes of one application, reads from the bus only those its events report
// changed, and reads those it has to together (see atspi_node_cache.h).
#include <atspi/atspi.h>

#include "platform/atspi_elements.h"
#include "platform/atspi_node_cache.h"
#include "platform/atspi_session.h"
#include "platform/ax_tree.h"

namespace orvalo::platform {
namespace {

using atspi::GRef;
using atspi::NodeCache;
using atspi::NodeRef;
using atspi::on_bus_thread;

constexpr int kTimeoutMs = static_cast<int>(kAxMessagingTimeout.count());

class AtspiAxElement final : public AxElement {
 public:
  AtspiAxElement(NodeRef node, std::shared_ptr<NodeCache> cache) : node_(std::move(node)), cache_(std::move(cache)) {}

  AxValue title() override { return on_bus_thread([&] { return cache_->title(node_); }).value_or(AxValue{}); }

  std::optional<AxNodeRead> read() override {
    AxElement* self = this;
    auto reads = read_together(std::span<AxElement* const>(&self, 1), kAxMessagingTimeout, cache_);
    return std::move(reads.front());
  }

  // The reads of `elements` (all of this layer) through `cache`, answered within `time_left`.
  static std::vector<std::optional<AxNodeRead>> read_together(std::span<AxElement* const> elements,
                                                              std::chrono::nanoseconds time_left,
                                                              const std::shared_ptr<NodeCache>& cache) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(time_left);
    std::vector<NodeRef> nodes;
    nodes.reserve(elements.size());
    for (AxElement* element : elements) nodes.push_back(static_cast<AtspiAxElement*>(element)->node_);
    auto raw = on_bus_thread([&] { return cache->read(nodes, deadline); })
                   .value_or(std::vector<std::optional<atspi::RawNodeRead>>(nodes.size()));
    std::vector<std::optional<AxNodeRead>> out(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (!raw[i]) continue;
      AxNodeRead read{std::move(raw[i]->values), std::nullopt};
      if (raw[i]->children) {
        std::vector<std::unique_ptr<AxElement>> children;
        children.reserve(raw[i]->children->size());
        for (auto& child : *raw[i]->children) children.push_back(std::make_unique<AtspiAxElement>(std::move(child), cache));
        read.children = std::move(children);
      }
      out[i] = std::move(read);
    }
    return out;
  }

 private:
  NodeRef node_;
  std::shared_ptr<NodeCache> cache_;
};

class AtspiAxApplication final : public AxApplication {
 public:
  AtspiAxApplication(std::int32_t pid, std::shared_ptr<NodeCache> cache) : pid_(pid), cache_(std::move(cache)) {}

  std::optional<std::vector<std::unique_ptr<AxElement>>> windows() override {
    return on_bus_thread([&] { return windows_here(); }).value_or(std::nullopt);
  }

  // AT-SPI has no per-application switches: toolkits export their tree once the bus is on.
  std::int32_t set_switch(std::string_view, bool) override { return kAxErrorUnsupported; }

  AxReadStats read_stats() override { return on_bus_thread([&] { return cache_->stats(); }).value_or(AxReadStats{}); }

  std::vector<std::optional<AxNodeRead>> read_many(std::span<AxElement* const> elements,
                                                   std::chrono::nanoseconds time_left) override {
    // Elements of another tree (none come here from the probe) are read one by one.
    for (AxElement* element : elements)
      if (!dynamic_cast<AtspiAxElement*>(element)) return AxApplication::read_many(elements, time_left);
    return AtspiAxElement::read_together(elements, time_left, cache_);
  }

 private:
  std::optional<std::vector<std::unique_ptr<AxElement>>> windows_here() {
    if (pid_ <= 0 || !atspi::ready()) return std::nullopt;
    atspi_set_timeout(kTimeoutMs, kTimeoutMs);
    GRef<AtspiAccessible> app(atspi::application_by_pid(pid_));
    if (!app) return std::nullopt;
    auto windows = cache_->begin_sample(app.get());
    if (!windows) return std::nullopt;
    std::vector<std::unique_ptr<AxElement>> out;
    out.reserve(windows->size());
    for (auto& window : *windows) out.push_back(std::make_unique<AtspiAxElement>(std::move(window), cache_));
    return out;
  }

  std::int32_t pid_;
  std::shared_ptr<NodeCache> cache_;
};

class AtspiAxTree final : public AxTree {
 public:
  explicit AtspiAxTree(std::size_t cache_limit) : cache_(std::make_shared<NodeCache>(cache_limit)) {}

  bool trusted() override { return atspi::bus_answers(); }

  std::unique_ptr<AxApplication> application(std::int32_t pid) override {
    const bool ready = on_bus_thread([&] {
                         if (!atspi::ready()) return false;
                         atspi_set_timeout(kTimeoutMs, kTimeoutMs);
                         GRef<AtspiAccessible> app(atspi::application_by_pid(pid));
                         cache_->prepare(app.get());
                         return true;
                       }).value_or(false);
    if (!ready) return nullptr;
    return std::make_unique<AtspiAxApplication>(pid, cache_);
  }

 private:
  std::shared_ptr<NodeCache> cache_;  // one application's nodes at a time, whichever asks
};

}  // namespace

std::shared_ptr<AxTree> make_atspi_ax_tree(std::size_t cache_limit) { return std::make_shared<AtspiAxTree>(cache_limit); }

}  // namespace orvalo::platform
