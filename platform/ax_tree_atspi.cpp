// The probe's tree over libatspi. Every window list looks the application up among the desktop's
// children by pid; the node reads go through one NodeCache per tree, which remembers the nodes
// of one application and reads from the bus only those its events report changed (see
// atspi_node_cache.h). libatspi keeps roles, names, states, interfaces and attributes too, so a
// node read from the bus costs one call per attribute it has and none twice.
#include <atspi/atspi.h>

#include "platform/atspi_elements.h"
#include "platform/atspi_node_cache.h"
#include "platform/atspi_session.h"
#include "platform/ax_tree.h"

namespace orvalo::platform {
namespace {

using atspi::GRef;
using atspi::NodeCache;
using atspi::on_bus_thread;

constexpr int kTimeoutMs = static_cast<int>(kAxMessagingTimeout.count());
constexpr AtspiCache kProbeCache =
    static_cast<AtspiCache>(ATSPI_CACHE_ROLE | ATSPI_CACHE_NAME | ATSPI_CACHE_DESCRIPTION | ATSPI_CACHE_CHILDREN |
                            ATSPI_CACHE_STATES | ATSPI_CACHE_INTERFACES | ATSPI_CACHE_ATTRIBUTES);

class AtspiAxElement final : public AxElement {
 public:
  // Takes the reference.
  AtspiAxElement(AtspiAccessible* node, std::shared_ptr<NodeCache> cache) : node_(node), cache_(std::move(cache)) {}
  ~AtspiAxElement() override { atspi::unref_on_bus_thread(node_); }
  AtspiAxElement(const AtspiAxElement&) = delete;
  AtspiAxElement& operator=(const AtspiAxElement&) = delete;

  AxValue title() override { return on_bus_thread([&] { return cache_->title(node_); }).value_or(AxValue{}); }

  std::optional<AxNodeRead> read() override {
    auto raw = on_bus_thread([&] { return cache_->read(node_); }).value_or(std::nullopt);
    if (!raw) return std::nullopt;
    AxNodeRead out{std::move(raw->values), std::nullopt};
    if (raw->children) {
      std::vector<std::unique_ptr<AxElement>> children;
      children.reserve(raw->children->size());
      for (AtspiAccessible* child : *raw->children) children.push_back(std::make_unique<AtspiAxElement>(child, cache_));
      out.children = std::move(children);
    }
    return out;
  }

 private:
  AtspiAccessible* node_;  // owned reference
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

 private:
  std::optional<std::vector<std::unique_ptr<AxElement>>> windows_here() {
    if (pid_ <= 0 || !atspi::ready()) return std::nullopt;
    atspi_set_timeout(kTimeoutMs, kTimeoutMs);
    GRef<AtspiAccessible> app(atspi::application_by_pid(pid_));
    if (!app) return std::nullopt;
    atspi_accessible_set_cache_mask(app.get(), kProbeCache);
    const auto count = cache_->begin_sample(app.get());
    if (!count) return std::nullopt;
    atspi::GErrorHolder error;
    std::vector<std::unique_ptr<AxElement>> out;
    for (gint w = 0; w < *count; ++w) {
      AtspiAccessible* window = atspi_accessible_get_child_at_index(app.get(), w, error.out());
      if (!window) continue;
      const AtspiRole role = atspi_accessible_get_role(window, nullptr);
      if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG) out.push_back(std::make_unique<AtspiAxElement>(window, cache_));
      else g_object_unref(window);
    }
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
    const bool ready = on_bus_thread([] {
                         if (!atspi::ready()) return false;
                         atspi_set_timeout(kTimeoutMs, kTimeoutMs);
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
